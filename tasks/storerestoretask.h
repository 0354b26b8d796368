// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "module/storerestore.h"

#include <QString>

class SerialUSBCommandHandler;

// Store or restore of every parameter, as the window's buttons and vure-cli's store and restore
// run it, said the same way by both.
class StoreRestoreTask
{
public:
    struct Outcome
    {
        StoreRestore::Report report;
        // "stored 256 parameters", "store cancelled after 12 parameters", or what failed.
        QString text;
        bool complete() const { return report.complete(); }
    };

    static Outcome run(SerialUSBCommandHandler& handler, bool restoring,
                       const StoreRestore::Progress& progress);
    static QString name(bool restoring);
};
