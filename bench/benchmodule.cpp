// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/benchmodule.h"

#include "link/serialusbdevice.h"

#include <cstdio>
#include <string>

// Each option that is present is read from the word after it, and both words are then removed, so
// that only the positional words are left for the caller to read. An option that is absent leaves
// its timing field as it was. Only the first occurrence of an option is taken.
bool BenchModule::takeLineTiming(QStringList& arguments)
{
    const std::pair<const char*, int*> options[] = {{"--baud", &timing.baud},
                                                    {"--usb-frame-ms", &timing.usbFrameMs},
                                                    {"--latency-ms", &timing.latencyMs}};
    for (const auto& option : options) {
        const qsizetype at = arguments.indexOf(QLatin1String(option.first));
        if (at < 0)
            continue;
        bool ok = false;
        *option.second = arguments.value(at + 1).toInt(&ok);
        if (!ok || *option.second <= 0) {
            std::fprintf(stderr, "%s needs a positive number\n", option.first);
            return false;
        }
        // The value parsed, so the word at at + 1 exists and removing two words stays in range.
        arguments.remove(at, 2);
    }
    return true;
}

// Adapter latency adds to the wire time, while the USB frame acts only as a floor. With wire time
// plus latency of 3 ms and 16 ms frames the limit is 16 ms; with 20 ms and 16 ms frames it stays
// 20 ms.
double BenchModule::lineLimitMs() const
{
    // Two frames on the line, then what the adapter holds back at least.
    double limit = timing.baud > 0 ? 2.0 * zeva::FrameSize * 10.0 * 1000.0 / timing.baud : 0.0;
    limit += timing.latencyMs;
    if (timing.usbFrameMs > 0)
        limit = qMax(limit, double(timing.usbFrameMs));
    return limit;
}

bool BenchModule::start()
{
    // The timing is given to the server before it starts.
    server.setLineTiming(timing);
    std::string error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "cannot start the virtual module: %s\n", error.c_str());
        return false;
    }
    // The handler reaches the virtual module through the pseudo-terminal path that the server
    // reports once it has started.
    auto* device = new SerialUSBDevice(QString::fromStdString(server.devicePath()));
    if (timing.baud > 0)
        device->setBaudRate(timing.baud);
    commandHandler.setDevice(device);
    commandHandler.open();
    // Success means the handler actually opened the device, not merely that open() was called.
    return commandHandler.isDeviceOpen();
}
