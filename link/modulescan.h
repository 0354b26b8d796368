// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

class SerialUSBCommandHandler;

// Which addresses on the line a module answers: one read per address, its reply waited for
// replyWaitMs() only. A module that answers, even with a refusal, is there; one that answers
// late is heard during the next address's wait, and its reply, naming its own address, is not
// taken for that one's.
class ModuleScan
{
public:
    // done: addresses tried so far; false stops the scan.
    using Progress = std::function<bool(int done)>;

    // How long an address is listened to: 20 ms for the module to turn the request round, and
    // on a serial line two frames' time (request and reply, 10 bits a byte) on top. With the
    // quiet time after each silence (5 ms and two frames' time) an address nobody has costs
    // 63 ms at 9600 baud (255 addresses: 16 s), 32 ms at 115200 (8 s), about 26 ms on a USB
    // port (7 s).
    static int replyWaitMs(int baud);

    static std::vector<std::uint8_t> run(SerialUSBCommandHandler& handler,
                                         const std::vector<std::uint8_t>& addresses,
                                         const Progress& progress = {});
};
