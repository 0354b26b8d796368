// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/addresslist.h"

#include <QStringList>

#include <algorithm>

namespace {

// Accepts a decimal integer with surrounding whitespace, such as " 7 ". An empty text, any other
// text, or a number outside 0..255 gives none.
std::optional<int> addressOf(const QString& text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok || value < 0 || value > 255)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<std::vector<std::uint8_t>> AddressList::parse(const QString& text, QString* problem)
{
    std::vector<std::uint8_t> addresses;
    // Only the first occurrence of an address is kept, so "3,1-4" gives 3, 1, 2, 4.
    auto add = [&](int address) {
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
            addresses.push_back(std::uint8_t(address));
    };
    const QStringList parts = text.split(QLatin1Char(','));
    for (const QString& part : parts) {
        const QStringList ends = part.split(QLatin1Char('-'));
        const std::optional<int> low = addressOf(ends.first());
        // A part without '-' is a range of one address. "5-" splits into "5" and "", so high
        // fails. "1-2-3" has three ends and is rejected by the size test.
        const std::optional<int> high = ends.size() == 2 ? addressOf(ends.last()) : low;
        if (ends.size() > 2 || !low || !high || *high < *low) {
            if (problem)
                *problem = QStringLiteral("not a module address from 0 to 255, nor a range of "
                                          "them: \"%1\"")
                               .arg(part);
            // One bad part rejects the whole text, and the addresses collected from earlier parts
            // are dropped with it.
            return std::nullopt;
        }
        for (int address = *low; address <= *high; ++address)
            add(address);
    }
    return addresses;
}

std::vector<std::uint8_t> AddressList::all()
{
    std::vector<std::uint8_t> addresses(256);
    for (int address = 0; address < 256; ++address)
        addresses[std::size_t(address)] = std::uint8_t(address);
    return addresses;
}
