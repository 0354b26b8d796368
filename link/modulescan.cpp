// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/modulescan.h"

#include "link/portdevice.h"
#include "link/serialusbcommandhandler.h"
#include "link/zevaframe.h"

#include <algorithm>

int ModuleScan::replyWaitMs(int baud)
{
    constexpr int TurnRoundMs = 20;
    if (baud <= 0)
        return TurnRoundMs;
    return TurnRoundMs + (2 * zeva::FrameSize * 10 * 1000 + baud - 1) / baud;
}

std::vector<std::uint8_t> ModuleScan::run(SerialUSBCommandHandler& handler,
                                          const std::vector<std::uint8_t>& addresses,
                                          const Progress& progress)
{
    std::vector<std::uint8_t> found;
    const PortDevice* device = handler.currentDevice();
    const int wait = replyWaitMs(device ? device->baudRate() : 0);
    auto note = [&](std::uint8_t address) {
        const bool asked =
            std::find(addresses.begin(), addresses.end(), address) != addresses.end();
        if (asked && std::find(found.begin(), found.end(), address) == found.end())
            found.push_back(address);
    };
    // Addresses where something came, but no answer that could be read: asked again at the end.
    std::vector<std::uint8_t> garbled;
    // One probe; a module slow to turn round is heard while the next one is asked.
    auto ask = [&](std::uint8_t address) {
        const ExchangeResult result = handler.probe(address, wait);
        for (const std::uint8_t late : handler.takeLateReplies())
            note(late);
        if (result.outcome() == ExchangeResult::Outcome::Answered ||
            result.outcome() == ExchangeResult::Outcome::Refused)
            note(address);
        else if (result.isGarbled())
            garbled.push_back(address);
        return result.outcome() != ExchangeResult::Outcome::Interrupted;
    };
    handler.takeLateReplies();
    int done = 0;
    for (const std::uint8_t address : addresses) {
        if (!handler.isDeviceOpen() || !ask(address))
            break;
        ++done;
        if (progress && !progress(done))
            break;
    }
    // The last one's answer may still be on its way: it is asked once more.
    const std::uint8_t last = done > 0 ? addresses[std::size_t(done - 1)] : 0;
    if (done > 0 && handler.isDeviceOpen() &&
        std::find(found.begin(), found.end(), last) == found.end())
        ask(last);
    const std::vector<std::uint8_t> again = std::move(garbled);
    for (const std::uint8_t address : again)
        if (handler.isDeviceOpen() && std::find(found.begin(), found.end(), address) == found.end())
            ask(address);
    // In the order asked.
    std::vector<std::uint8_t> ordered;
    for (const std::uint8_t address : addresses)
        if (std::find(found.begin(), found.end(), address) != found.end())
            ordered.push_back(address);
    return ordered;
}
