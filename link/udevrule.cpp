// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/udevrule.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace {

// Reads at most 256 bytes. A missing or unreadable attribute yields an empty string, which find
// takes as absent.
QString readAttribute(const QString& directory, const char* name)
{
    QFile file(directory + QLatin1Char('/') + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.read(256)).trimmed();
}

// The device's own strings go into a comment: nothing in them may end it or start a rule.
QString safeLine(const QString& text)
{
    // Newlines and other non-printable characters become spaces; simplified() then collapses runs
    // of spaces and trims, and the result is cut to 80 characters.
    QString line;
    for (const QChar c : text)
        line += c.isPrint() ? c : QLatin1Char(' ');
    return line.simplified().left(80);
}

bool isUsbNumber(const QString& text)
{
    // Only four hexadecimal digits may reach the rule text and the file name.
    static const QRegularExpression fourHexDigits(QStringLiteral("^[0-9a-fA-F]{4}$"));
    return fourHexDigits.match(text).hasMatch();
}

} // namespace

std::optional<UdevRule::Device> UdevRule::find(const QString& port, const QString& sysfsRoot,
                                               QString* problem)
{
    // A stable name under /dev/serial/by-id leads to the tty itself.
    const QFileInfo given(port);
    // An existing path is resolved through its links; a name that is not a path here, such as a
    // bare "ttyACM0", is used as given. Example: /dev/serial/by-id/usb-X-if00 resolves to
    // /dev/ttyACM0 and gives the name "ttyACM0".
    const QString resolved = given.exists() ? given.canonicalFilePath() : port;
    const QString name = QFileInfo(resolved).fileName();
    const QString classDir = sysfsRoot + QStringLiteral("/class/tty/") + name;
    if (name.isEmpty() || !QFileInfo::exists(classDir)) {
        *problem = QStringLiteral("%1: no such serial port").arg(port);
        return std::nullopt;
    }
    // A tty with no device link in sysfs has no hardware behind it, and canonicalFilePath returns
    // empty.
    const QString hardware = QFileInfo(classDir + QStringLiteral("/device")).canonicalFilePath();
    if (hardware.isEmpty()) {
        *problem = QStringLiteral("%1 is not a hardware serial port").arg(name);
        return std::nullopt;
    }
    // Up from the tty's device (the CDC ACM interface, or a USB serial converter's port) to the
    // USB device that carries the numbers.
    const QString devices = QFileInfo(sysfsRoot + QStringLiteral("/devices")).canonicalFilePath();
    // The walk climbs one directory at a time and stops on leaving the devices tree. The first
    // directory with either number decides the outcome: malformed or half-present numbers end the
    // search instead of climbing further.
    for (QString dir = hardware; dir.startsWith(devices + QLatin1Char('/'));
         dir = QFileInfo(dir).path()) {
        const QString vendor = readAttribute(dir, "idVendor");
        const QString product = readAttribute(dir, "idProduct");
        if (vendor.isEmpty() && product.isEmpty())
            continue;
        if (!isUsbNumber(vendor) || !isUsbNumber(product)) {
            *problem =
                QStringLiteral("%1: its USB device names no vendor and product numbers").arg(name);
            return std::nullopt;
        }
        Device device;
        device.port = name;
        // Lower case makes the rule and the file name spell the numbers one way, whatever case was
        // read.
        device.vendorId = vendor.toLower();
        device.productId = product.toLower();
        // With both strings missing this is a single space, which safeLine turns to empty, and
        // text() then falls back to "USB serial device".
        device.description = safeLine(readAttribute(dir, "manufacturer") + QLatin1Char(' ') +
                                      readAttribute(dir, "product"));
        return device;
    }
    *problem = QStringLiteral("%1 is not a USB port; a rule by USB vendor and product numbers "
                              "needs one")
                   .arg(name);
    return std::nullopt;
}

QStringList UdevRule::usbPorts(const QString& sysfsRoot)
{
    QStringList ports;
    const QDir ttys(sysfsRoot + QStringLiteral("/class/tty"));
    for (const QString& name : ttys.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
        QString ignored;
        // Each tty is tried as a bare name; find's reason for a port that is not on USB is
        // dropped.
        if (find(name, sysfsRoot, &ignored))
            ports << name;
    }
    std::sort(ports.begin(), ports.end(), [](const QString& a, const QString& b) {
        // Shorter names first, then by text: ttyACM2 (7 characters) sorts before ttyACM10 (8). As
        // a side effect, ttyUSB0 also sorts before ttyACM10.
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return ports;
}

QString UdevRule::text(const Device& device)
{
    const QString what =
        device.description.isEmpty() ? QStringLiteral("USB serial device") : device.description;
    // %2 and %3 each appear twice, and every occurrence is replaced.
    return QStringLiteral(
               "# %1 (USB %2:%3), found on %4.\n"
               "# Written by vure-cli udev-rule: the user logged in at the seat may open its "
               "serial port,\n"
               "# and ModemManager does not probe it.\n"
               "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"%2\", ATTRS{idProduct}==\"%3\", "
               "TAG+=\"uaccess\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n")
        .arg(what, device.vendorId, device.productId, device.port);
}

QString UdevRule::fileName(const Device& device)
{
    // Before 73-seat-late.rules, which turns the uaccess tag into the seat user's access.
    return QStringLiteral("70-vure-%1-%2.rules").arg(device.vendorId, device.productId);
}

bool UdevRule::isReadByUdev(const QString& directory)
{
    // cleanPath makes "/etc/udev/rules.d/" or "/etc/udev/../udev/rules.d" compare equal to
    // "/etc/udev/rules.d". Links are not resolved, so a link to one of these directories gives
    // false.
    const QString path = QDir::cleanPath(QFileInfo(directory).absoluteFilePath());
    for (const char* read : {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/lib/udev/rules.d",
                             "/lib/udev/rules.d", "/usr/local/lib/udev/rules.d"})
        if (path == QLatin1String(read))
            return true;
    return false;
}
