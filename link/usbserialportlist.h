// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

// The serial ports served by the kernel's USB CDC-ACM driver, as "ttyACM0   [description]",
// found in sysfs: the interfaces bound to the driver, their tty names and their device's
// product string.
class UsbSerialPortList
{
public:
    // Each port, followed by its stable names under byIdDir (links that name the port), all with
    // the port's description.
    static QStringList entries(const QString& sysfsRoot = QStringLiteral("/sys"),
                               const QString& byIdDir = QStringLiteral("/dev/serial/by-id"));
    // The stable names in byIdDir that lead to the port (a name under /dev or a path).
    static QStringList stableNamesOf(const QString& port,
                                     const QString& byIdDir = QStringLiteral("/dev/serial/by-id"));
    static QString entry(const QString& portName, const QString& description);
    // The port name in a list entry or in what the user typed: the text before " [".
    static QString portNameOf(const QString& entry);
};
