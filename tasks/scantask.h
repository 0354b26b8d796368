// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "link/modulescan.h"

#include <QString>

#include <cstdint>
#include <vector>

class SerialUSBCommandHandler;

// A scan of the line for modules, as the window's Scan and vure-cli scan run it, said the same
// way by both.
class ScanTask
{
public:
    struct Outcome
    {
        std::vector<std::uint8_t> found;
        int tried = 0;
        bool stopped = false; // ended before the last address (stop asked, or the link lost)
        // "found 3 modules: 1, 3, 7", "no module answered at 255 addresses", ...
        QString text;
    };

    static Outcome run(SerialUSBCommandHandler& handler, const std::vector<std::uint8_t>& addresses,
                       const ModuleScan::Progress& progress = {});
};
