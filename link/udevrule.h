// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// A udev rule for one kind of USB serial device, the module that is plugged in: found from its
// tty in sysfs and matched by the device's USB vendor and product numbers, so that it gives the
// user at the seat that port alone and keeps ModemManager away from it alone.
class UdevRule
{
public:
    // Where udev reads the rules an administrator adds.
    static constexpr const char* SystemDirectory = "/etc/udev/rules.d";

    struct Device
    {
        QString port;        // its tty: "ttyACM0"
        QString vendorId;    // four hexadecimal digits, lower case
        QString productId;   // the same
        QString description; // manufacturer and product as the device names itself, one line
    };

    // The USB device behind a port ("ttyACM0", "/dev/ttyACM0" or a link such as
    // /dev/serial/by-id/...); none, with the reason in problem, when it is not a USB port.
    static std::optional<Device> find(const QString& port, const QString& sysfsRoot,
                                      QString* problem);
    // The ttys in sysfs whose device is on USB, ttyACM2 before ttyACM10.
    static QStringList usbPorts(const QString& sysfsRoot);
    static QString text(const Device& device);
    static QString fileName(const Device& device);
    // Whether udev reads rules from directory (so that it is told to reload them).
    static bool isReadByUdev(const QString& directory);
};
