// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QTemporaryDir>

// A sysfs tree as the kernel lays it out for a few ttys, in a temporary folder:
//   ttyACM0  a CDC ACM module, USB 2e8a:000a, "Vure Motion FOC Module"
//   ttyACM1  a device whose strings try to add a rule of their own
//   ttyACM2  a USB device whose numbers are not four hexadecimal digits
//   ttyUSB0  a USB serial converter (one level deeper), USB 0403:6001
//   ttyS0    a platform UART, not on USB
//   tty0     a virtual console, no device at all
class FakeSysfs
{
public:
    FakeSysfs();
    QString root() const { return dir.path(); }
    bool isValid() const { return valid; }

private:
    void usbDevice(const QString& device, const QString& vendor, const QString& product,
                   const QString& manufacturer, const QString& name);
    // The tty's own folder at path (under devices), its class link and its device link.
    void tty(const QString& name, const QString& path, const QString& deviceDir);
    void write(const QString& path, const QString& text);
    void link(const QString& target, const QString& path);

    QTemporaryDir dir;
    bool valid = true;
};
