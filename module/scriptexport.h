// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "module/fileoutcome.h"

#include <QByteArray>
#include <QString>

#include <optional>

class SerialUSBCommandHandler;

// The command script: for each parameter of the script order, a SAP line setting its value as read
// from the module and a STAP line storing it, under seven group headers.
class ScriptExport
{
public:
    // Writes the file only when every value was read; otherwise it is left as it was.
    static FileOutcome exportTo(SerialUSBCommandHandler& handler, const QString& path);
    // The script text as it is written, or none (with the reason) when a value is missing.
    static std::optional<QByteArray> scriptText(SerialUSBCommandHandler& handler,
                                                QString* problem = nullptr);
};
