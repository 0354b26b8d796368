// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "module/axisparametercatalogue.h"
#include "module/fileoutcome.h"

#include <QList>
#include <QString>

#include <optional>

class SerialUSBCommandHandler;

// The settings file: the 20 parameters of the settings-file order as integer keys of an INI file,
// read from the module on export and written into it on import.
class SettingsFile
{
public:
    // Writes the file only when every value was read; otherwise it is left as it was.
    static FileOutcome exportTo(SerialUSBCommandHandler& handler, const QString& path);
    // A file with a malformed value is refused whole before anything is sent.
    static FileOutcome importFrom(SerialUSBCommandHandler& handler, const QString& path);

    struct Setting
    {
        const AxisParameterCatalogue::Entry* entry;
        std::int32_t value;
    };

    // The settings a file holds, checked: BadFile when it cannot serve, else Done with the keys
    // it lacks in skipped. Nothing is sent.
    static FileOutcome readFile(const QString& path, QList<Setting>* values);
    // Writes each value with its read-back, in the order given; a write or read-back that fails
    // is a failed step, named in the message. written, when given, receives what the module took.
    static FileOutcome write(SerialUSBCommandHandler& handler, const QList<Setting>& values,
                             const QStringList& skipped = {}, QList<Setting>* written = nullptr);

    // One setting as read from the module: its value, or why there is none.
    struct Reading
    {
        const AxisParameterCatalogue::Entry* entry;
        std::optional<std::int32_t> value;
        QString failure;
    };
    // Reads each of the 20 settings from the module, in file order, whatever the others did.
    static QList<Reading> readEach(SerialUSBCommandHandler& handler);
    // Reads the 20 settings from the module; Failed with the first problem when any is missing.
    static FileOutcome readModule(SerialUSBCommandHandler& handler, QList<Setting>* values);
    static QString keyPath(const AxisParameterCatalogue::Entry* entry);

    // A value as the settings class returns it: an optional sign and decimal digits within the
    // signed 32-bit range, nothing else.
    static std::optional<std::int32_t> strictValue(const QString& text);
};
