// SPDX-License-Identifier: GPL-3.0-or-later
// Arbitrary bytes as what the module sends back to a run of requests, through the real command
// handler. Every value the handler reports must be the value of a well-formed answer to that
// very request (right checksum, module address 1, status 100, the request's command echoed)
// among the bytes the module sent for it; refused and foreign frames report nothing.
#include "fuzz/memorydevice.h"
#include "link/serialusbcommandhandler.h"

#include <QCoreApplication>

#include <cstdlib>
#include <vector>

namespace {

bool answers(const std::uint8_t* window, std::uint8_t command, std::int32_t value)
{
    return !(window[0] & 0x80u) && window[1] == zeva::ModuleAddress &&
           window[2] == zeva::StatusOk && window[3] == command &&
           zeva::checksum(window) == window[8] && zeva::valueOf(window) == value;
}

bool sentAsAnswer(const std::vector<std::uint8_t>& chunk, std::uint8_t command, std::int32_t value)
{
    for (std::size_t at = 0; at + zeva::FrameSize <= chunk.size(); ++at)
        if (answers(chunk.data() + at, command, value))
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    // The requests: a count, then one type byte each (odd: a write of the request's index).
    const std::size_t count = 1 + data[0] % 8;
    if (size < 1 + count)
        return 0;
    std::vector<std::uint8_t> types(data + 1, data + 1 + count);
    // The module's bytes for each request: a length, then that many bytes.
    std::vector<std::vector<std::uint8_t>> chunks;
    std::size_t at = 1 + count;
    while (at < size) {
        const std::size_t declared = data[at++];
        const std::size_t length = std::min<std::size_t>(declared, size - at);
        chunks.emplace_back(data + at, data + at + length);
        at += length;
    }

    std::size_t served = 0;
    auto* device = new MemoryDevice([&](const zeva::Frame&) {
        return served < chunks.size() ? chunks[served++] : std::vector<std::uint8_t>{};
    });
    SerialUSBCommandHandler handler;
    handler.setDevice(device);
    handler.setClock([device] { return device->clock(); });
    handler.open();

    for (std::size_t k = 0; k < count; ++k) {
        const char type = char(types[k]);
        const bool write = types[k] & 1u;
        const std::uint8_t command = write ? zeva::CommandSet : zeva::CommandGet;
        const std::size_t chunk = served;
        int reported = 0;
        auto check = [&](char bank, char reportedType, int value) {
            ++reported;
            if (bank != 0 || reportedType != type || chunk >= chunks.size() ||
                !sentAsAnswer(chunks[chunk], command, value))
                std::abort(); // a value the module never sent as this request's answer
        };
        const auto connection =
            QObject::connect(&handler, &SerialUSBCommandHandler::requestedValue, check);
        if (write)
            handler.changeValue(0, type, int(k));
        else
            handler.requestValue(0, type);
        QObject::disconnect(connection);
        if (reported > 1)
            std::abort();
    }
    return 0;
}
