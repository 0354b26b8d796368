// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/fakesysfs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

// Builds six ttys on one fake USB bus, writing each usbDevice before the tty whose device link
// points into its folder; the first failed write or link clears valid for good, so isValid()
// reports on the whole tree at once.
FakeSysfs::FakeSysfs()
{
    const QString bus = QStringLiteral("devices/pci0000:00/0000:00:14.0/usb1");
    usbDevice(bus + "/1-1", "2e8a", "000a", "Vure Motion", "FOC Module");
    tty("ttyACM0", bus + "/1-1/1-1:1.0/tty/ttyACM0", bus + "/1-1/1-1:1.0");
    // These manufacturer and product strings hold newlines, quotes, a carriage return, a tab and
    // an escape sequence, so whatever reads them meets text that spans several lines.
    usbDevice(bus + "/1-3", "1209", "beef", "Evil\n# ",
              "x\nSUBSYSTEM==\"tty\", MODE=\"0666\"\r\t\x1b[2J");
    tty("ttyACM1", bus + "/1-3/1-3:1.0/tty/ttyACM1", bus + "/1-3/1-3:1.0");
    // The vendor has five digits and the product a 0x prefix, so neither is four hexadecimal
    // digits.
    usbDevice(bus + "/1-4", "12345", "0x01", "Odd", "Numbers");
    tty("ttyACM2", bus + "/1-4/1-4:1.0/tty/ttyACM2", bus + "/1-4/1-4:1.0");
    usbDevice(bus + "/1-2", "0403", "6001", "FTDI", "FT232R USB UART");
    // The converter's tty sits one folder deeper, under ttyUSB0, and its device link points to
    // that folder rather than to the USB interface.
    tty("ttyUSB0", bus + "/1-2/1-2:1.0/ttyUSB0/tty/ttyUSB0", bus + "/1-2/1-2:1.0/ttyUSB0");
    tty("ttyS0", "devices/platform/serial8250/tty/ttyS0", "devices/platform/serial8250");
    // The empty device folder makes tty() skip the device link.
    tty("tty0", "devices/virtual/tty/tty0", QString());
}

void FakeSysfs::write(const QString& path, const QString& text)
{
    const QString full = dir.filePath(path);
    QDir().mkpath(QFileInfo(full).path());
    QFile file(full);
    // Adds a trailing newline, so even an empty text writes one byte; once valid is false, later
    // files are not opened at all.
    valid = valid && file.open(QIODevice::WriteOnly) && file.write(text.toUtf8() + '\n') > 0;
}

void FakeSysfs::link(const QString& target, const QString& path)
{
    const QString full = dir.filePath(path);
    QDir().mkpath(QFileInfo(full).path());
    // Relative, as sysfs's own links are.
    const QString relative = QFileInfo(full).dir().relativeFilePath(dir.filePath(target));
    valid = valid && QFile::link(relative, full);
}

void FakeSysfs::usbDevice(const QString& device, const QString& vendor, const QString& product,
                          const QString& manufacturer, const QString& name)
{
    write(device + "/idVendor", vendor);
    write(device + "/idProduct", product);
    write(device + "/manufacturer", manufacturer);
    write(device + "/product", name);
}

void FakeSysfs::tty(const QString& name, const QString& path, const QString& deviceDir)
{
    write(path + "/dev", QStringLiteral("166:0"));
    link(path, "class/tty/" + name);
    if (!deviceDir.isEmpty())
        link(deviceDir, path + "/device");
}
