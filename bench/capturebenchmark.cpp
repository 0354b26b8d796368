// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/capturebenchmark.h"

#include "bench/benchmodule.h"
#include "monitor/capture.h"

#include <cstdio>

// The line options are taken out first, so the first word left is SECONDS, which defaults to 2.
int CaptureBenchmark::run(QStringList arguments)
{
    BenchModule module;
    if (!module.takeLineTiming(arguments))
        return 2;
    // A word that is not a number reads as 0 and gets the usage message with exit code 2; failing
    // to start or to capture gives 1.
    const double seconds = arguments.value(0, QStringLiteral("2")).toDouble();
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: vure-bench capture [SECONDS] [--baud N] [--usb-frame-ms F] "
                             "[--latency-ms L]\n");
        return 2;
    }
    if (!module.start())
        return 1;
    const auto& line = module.lineTiming();
    std::printf("line: %d baud, %d ms USB frames, %d ms adapter latency\n", line.baud,
                line.usbFrameMs, line.latencyMs);
    // Two captures are run in turn, each with a fresh Capture on the same handler: one for type 3
    // alone, then one for seven types.
    for (const QList<int>& types : {QList<int>{3}, QList<int>{3, 13, 1, 0, 155, 150, 156}}) {
        Capture::Settings settings;
        settings.types = types;
        settings.seconds = seconds;
        Capture capture(module.handler(), settings);
        if (capture.run() != Capture::End::Completed) {
            std::fprintf(stderr, "the capture failed: %s\n", qPrintable(capture.failure()));
            return 1;
        }
        const Capture::Timing timing = capture.timing();
        const double limitMs = module.lineLimitMs();
        std::printf("%d type%s: %.1f sweeps/s, interval median %.3f ms, max %.3f ms",
                    int(types.size()), types.size() == 1 ? "" : "s", timing.sweepsPerSecond,
                    timing.medianIntervalMs, timing.maxIntervalMs);
        if (limitMs > 0) {
            // Each type in a sweep costs one exchange at the line's limit. With a 16 ms limit, one
            // type allows 1000 / 16 = 62.5 sweeps/s and seven types allow 1000 / 112 ≈ 8.9.
            const double allowed = 1000.0 / (limitMs * double(types.size()));
            // Efficiency is the measured rate over that bound, so 1.0 means the capture runs as
            // fast as the line permits.
            std::printf("; the line allows %.1f sweeps/s; line efficiency: %.3f", allowed,
                        timing.sweepsPerSecond / allowed);
        }
        std::printf("\n");
    }
    return 0;
}
