// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// Module addresses as the user names them: "3", "1,3,7", "1-8", "0-255", mixed ("1,4-6");
// in the order given, each once.
class AddressList
{
public:
    // None, with why in problem, when a part is not an address from 0 to 255 or a range runs
    // backwards.
    static std::optional<std::vector<std::uint8_t>> parse(const QString& text,
                                                          QString* problem = nullptr);
    // Every address a module can have.
    static std::vector<std::uint8_t> all();
};
