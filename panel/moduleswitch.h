// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "panel/filemenu.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

class LinkSession;
class MotorGuard;
class QWidget;
class SerialUSBCommandHandler;
class WSerialConnection;

// Several modules on one line, as the window shows them: Scan finds them, the list of those
// found switches the window between them (each module's values read afresh, its unstored
// changes its own), and the status bar names the one talked to.
class ModuleSwitch : public QObject
{
    Q_OBJECT

public:
    // The same hooks as the File menu's: busy, and polling held around the scan.
    using Hooks = FileMenu::Hooks;

    ModuleSwitch(SerialUSBCommandHandler* handler, LinkSession* session, WSerialConnection* serial,
                 MotorGuard* guard, FileMenu* files, QWidget* dialogs, Hooks hooks,
                 std::function<void()> readAll, QObject* parent = nullptr);

    void scan();
    // Every module found (or the one talked to) beside a settings file, in the Modules view:
    // the ticked modules are written through the comparison, each read back, each reported.
    void compareModules(const QString& path);
    // The same, the file asked for.
    void compareModulesWithFile();
    // Talks to the module at address from now on; refused (said) while the motor of the one
    // talked to may be turning, or while the link is busy.
    bool switchTo(std::uint8_t address);

private:
    // Said and true while the module talked to may have its motor turning.
    bool refusedWhileTurning(std::uint8_t address);

signals:
    void notice(const QString& text);

private:
    SerialUSBCommandHandler* handler;
    LinkSession* session;
    WSerialConnection* serial;
    MotorGuard* guard;
    FileMenu* files;
    QWidget* dialogs;
    Hooks hooks;
    std::function<void()> readAll;
};
