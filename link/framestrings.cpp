// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/framestrings.h"

#include "link/zevaframe.h"

#include <QByteArray>
#include <QStringList>

namespace framestrings {

QString fields(const char* prefix, std::uint8_t b0, std::uint8_t b1, std::uint8_t b2,
               std::uint8_t b3, std::int32_t value, std::uint8_t checksum)
{
    // Only the value's low byte is shown. 300 shows as 44, and -1 shows as 255, because the cast
    // to uint32 keeps the two's-complement bits.
    const unsigned lowByte = static_cast<std::uint32_t>(value) & 0xffu;
    return QStringLiteral("%1[%2, %3, %4, %5, %6, %7]")
        .arg(QLatin1String(prefix))
        .arg(unsigned(b0))
        .arg(unsigned(b1))
        .arg(unsigned(b2))
        .arg(unsigned(b3))
        .arg(lowByte)
        .arg(unsigned(checksum));
}

QString bytes(const char* prefix, std::uint8_t b0, std::uint8_t b1, std::uint8_t b2,
              std::uint8_t b3, std::int32_t value, std::uint8_t checksum)
{
    const auto v = zeva::valueBytes(value);
    // The four value positions are filled from v[3] down to v[0]. By the header's format, that
    // puts the value's least significant byte first.
    const std::uint8_t inMemory[] = {b0, b1, b2, b3, v[3], v[2], v[1], v[0], checksum};
    QStringList items;
    for (std::uint8_t byte : inMemory)
        items << QStringLiteral("0x%1").arg(unsigned(byte), 3, 10, QLatin1Char('0'));
    return QLatin1String(prefix) + QLatin1Char('[') + items.join(QStringLiteral(", ")) +
           QLatin1Char(']');
}

QString hex(const std::uint8_t* bytes, int count)
{
    // toHex(' ') puts one space between bytes, and toUpper turns the letters to capitals, so
    // {0x01, 0xab} gives "01 AB". count must not run past the buffer.
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), count).toHex(' '))
        .toUpper();
}

} // namespace framestrings
