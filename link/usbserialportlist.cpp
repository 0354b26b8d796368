// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/usbserialportlist.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

QString readAttribute(const QString& directory, const QString& name)
{
    QFile file(directory + QLatin1Char('/') + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Reads the whole attribute; a missing file gives an empty string, which triggers the next
    // fallback.
    return QString::fromUtf8(file.readAll()).trimmed();
}

} // namespace

QString UsbSerialPortList::entry(const QString& portName, const QString& description)
{
    // Example: entry("ttyACM0", "Widget") gives "ttyACM0   [Widget]", and portNameOf takes
    // "ttyACM0" back from the part before " [".
    return portName + QStringLiteral("   [") + description + QLatin1Char(']');
}

QString UsbSerialPortList::portNameOf(const QString& entry)
{
    const qsizetype bracket = entry.indexOf(QStringLiteral(" ["));
    // Text without " [" is taken whole, so a plain port name passes through, trimmed.
    return (bracket < 0 ? entry : entry.left(bracket)).trimmed();
}

QStringList UsbSerialPortList::stableNamesOf(const QString& port, const QString& byIdDir)
{
    // A link names the port when it leads to the same file name under /dev.
    const QString target = QFileInfo(port).fileName();
    QStringList names;
    const QDir folder(byIdDir);
    // Links are listed in name order; a missing directory gives no names.
    for (const QFileInfo& link : folder.entryInfoList(QDir::System | QDir::Files, QDir::Name)) {
        if (!link.isSymLink())
            continue;
        const QString resolved = link.symLinkTarget();
        // Only the file names are compared, so the target may be relative or absolute. A link with
        // the same name as the port is left out.
        if (QFileInfo(resolved).fileName() == target &&
            QFileInfo(port).fileName() != link.fileName())
            names << link.absoluteFilePath();
    }
    return names;
}

QStringList UsbSerialPortList::entries(const QString& sysfsRoot, const QString& byIdDir)
{
    // Only ports bound to the cdc_acm driver are listed; ports of other USB serial drivers do not
    // appear.
    const QDir driver(sysfsRoot + QStringLiteral("/bus/usb/drivers/cdc_acm"));
    QList<QPair<QString, QString>> found;
    // Interfaces are named bus-port:config.interface; the other entries (bind, new_id...) are
    // the driver's own.
    for (const QString& name : driver.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (!name.contains(QLatin1Char(':')))
            continue;
        // The driver's entry links to the interface directory. Its parent is the USB device that
        // holds the product and manufacturer strings.
        const QString interface = QFileInfo(driver.filePath(name)).canonicalFilePath();
        if (interface.isEmpty())
            continue;
        const QStringList ttys =
            QDir(interface + QStringLiteral("/tty")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        const QString usbDevice = QFileInfo(interface).path();
        QString description = readAttribute(usbDevice, QStringLiteral("product"));
        // Falls back from product to manufacturer, then to "USB", so each entry carries some
        // description.
        if (description.isEmpty())
            description = readAttribute(usbDevice, QStringLiteral("manufacturer"));
        if (description.isEmpty())
            description = QStringLiteral("USB");
        // One interface may have several ttys; each shares the device's description.
        for (const QString& tty : ttys)
            found.append({tty, description});
    }
    // ttyACM2 before ttyACM10.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.first.size() != b.first.size() ? a.first.size() < b.first.size()
                                                : a.first < b.first;
    });
    QStringList result;
    // Each bare port is followed by its stable names, all with the same description.
    for (const auto& port : found) {
        result << entry(port.first, port.second);
        for (const QString& stable : stableNamesOf(port.first, byIdDir))
            result << entry(stable, port.second);
    }
    return result;
}
