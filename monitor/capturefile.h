// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "monitor/capture.h"

#include <QList>
#include <QString>

// A capture saved as CSV (the window's or vure-cli's: "t_ms" and a column per value, named as
// the catalogue names them) read back, to be looked at without a module.
class CaptureFile
{
public:
    struct Contents
    {
        QList<int> types;
        QList<Capture::Sweep> sweeps; // each sweep's time in ns[0], from the first row's
    };
    // False, with the line and what is wrong with it, for a file that is no capture.
    static bool read(const QString& path, Contents* contents, QString* error);
};
