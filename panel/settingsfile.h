#pragma once

#include "panel/fileoutcome.h"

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

    // A value as the settings class returns it: an optional sign and decimal digits within the
    // signed 32-bit range, nothing else.
    static std::optional<std::int32_t> strictValue(const QString& text);
};
