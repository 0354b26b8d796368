// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "module/fileoutcome.h"

#include <QString>

#include <functional>

class SerialUSBCommandHandler;
class SettingsComparison;

// The settings file and the command script as the window's File menu and vure-cli's export-ini,
// import-ini, diff and export-script run them, said the same way by both.
class SettingsFileTask
{
public:
    struct Outcome
    {
        FileOutcome file;
        // "exported the settings to F", "imported 3 of 20 settings from F", "export failed: …",
        // "import refused: …" (the file cannot serve, nothing was sent) and so on.
        QString text;
        explicit operator bool() const { return file.result == FileOutcome::Done; }
    };

    enum class Export
    {
        Settings,
        Script
    };
    static Outcome exportTo(SerialUSBCommandHandler& handler, Export what, const QString& path);

    // Shows the comparison to the user; true lets the ticked rows be written (applying says
    // whether writing is offered at all).
    using Review =
        std::function<bool(SettingsComparison& comparison, const QString& path, bool applying)>;
    // With a review, the file is set beside the module first and only what the user ticks is
    // written; without one (nobody to ask), every value of the file is written. Either way each
    // write is read back.
    static Outcome importFrom(SerialUSBCommandHandler& handler, const QString& path,
                              const Review& review = {});

    // The module beside the file, into comparison: "5 of 20 values differ from F".
    static Outcome compare(SerialUSBCommandHandler& handler, const QString& path,
                           SettingsComparison& comparison);

    // "not in F, skipped: group/key, …" or empty.
    static QString skippedText(const QString& path, const QStringList& skipped);
};
