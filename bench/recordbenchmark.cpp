// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/recordbenchmark.h"

#include "bench/benchmodule.h"
#include "monitor/capture.h"
#include "monitor/capturerecord.h"

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

// For a line such as "VmRSS:    12345 kB", the text after the six-character label is trimmed and
// split at spaces, and the first word gives 12345; -1 when the file or the line is missing.
long residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

} // namespace

int RecordBenchmark::run(QStringList arguments)
{
    BenchModule module;
    // Line timing is handled before SECONDS is read, and a failure there exits as a usage error
    // (2).
    if (!module.takeLineTiming(arguments))
        return 2;
    const double seconds = arguments.value(0, QStringLiteral("120")).toDouble();
    // Text that is not a number reads as 0 and so also ends here.
    if (seconds <= 1) {
        std::fprintf(stderr, "usage: vure-bench record [SECONDS] [LINE]\n");
        return 2;
    }
    // The directory, with record.csv in it, is removed when it goes out of scope.
    QTemporaryDir dir;
    if (!dir.isValid() || !module.start())
        return 1;
    Capture::Settings settings;
    settings.types = {3, 13, 1, 0, 155, 150, 156};
    settings.seconds = seconds;
    settings.streamed = true;
    Capture capture(module.handler(), settings);
    CaptureRecord record(settings.types);
    record.writeTo(dir.filePath(QStringLiteral("record.csv")));
    // A run of 600 s or more settles for 60 s; shorter ones settle for a tenth, so 120 s settles
    // for 12 s.
    const double settleSeconds = seconds >= 600 ? 60 : seconds / 10;
    const auto started = std::chrono::steady_clock::now();
    long settled = -1;
    long peak = 0;
    Capture::End end = Capture::End::Stopped;
    QString error;
    // Called during the stream: the first call at or after the settling time fixes the baseline,
    // and from then on each call raises the peak, starting with that same value.
    const bool ok = record.stream(capture, &end, &error, [&] {
        // The virtual module's log of frames (up to a million) is not the capture's memory.
        module.module().clearReceivedFrames();
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const long now = residentKb();
        if (settled < 0 && elapsed >= settleSeconds)
            settled = now;
        if (settled >= 0)
            peak = std::max(peak, now);
    });
    record.close();
    // The stream's own error is reported when it failed; otherwise the capture's failure explains
    // why it did not complete.
    if (!ok || end != Capture::End::Completed) {
        std::fprintf(stderr, "the capture failed: %s\n",
                     qPrintable(ok ? capture.failure() : error));
        return 1;
    }
    const Capture::Timing timing = capture.timing();
    // Growth is the peak minus the settled value, so memory used while settling is not counted.
    std::printf("%lld rows of 7 values in %.0f s (%.1f sweeps/s); resident memory after %.0f s: "
                "%ld kB, largest after it: %ld kB, at the end: %ld kB; growth %+ld kB\n",
                static_cast<long long>(record.rows()), timing.seconds, timing.sweepsPerSecond,
                settleSeconds, settled, peak, residentKb(), peak - settled);
    return 0;
}
