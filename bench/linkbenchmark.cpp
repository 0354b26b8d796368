#include "bench/linkbenchmark.h"

#include "bench/benchmodule.h"
#include "bench/latencystats.h"
#include "link/serialusbcommandhandler.h"

#include <QElapsedTimer>

#include <cstdio>

namespace {

LatencyStats measure(SerialUSBCommandHandler& handler, int exchanges)
{
    QVector<double> samples;
    samples.reserve(exchanges);
    int answered = 0;
    QObject::connect(&handler, &SerialUSBCommandHandler::requestedValue, &handler,
                     [&answered] { ++answered; });
    QElapsedTimer timer;
    for (int i = 0; i < exchanges; ++i) {
        timer.start();
        handler.requestValue(0, 3);
        samples << double(timer.nsecsElapsed()) / 1e6;
    }
    QObject::disconnect(&handler, &SerialUSBCommandHandler::requestedValue, &handler, nullptr);
    if (answered != exchanges)
        std::fprintf(stderr, "warning: %d of %d exchanges unanswered\n", exchanges - answered,
                     exchanges);
    return LatencyStats(samples);
}

// How far past its frame boundary each reply left: the module's own wake-up delay, which adds
// to every exchange on a USB line.
void printFrameOffsets(const VirtualModuleServer& server, int frameMs)
{
    QVector<double> offsets;
    const auto frame = std::chrono::milliseconds(frameMs);
    for (const auto& sent : server.replyTimes())
        offsets << double(std::chrono::duration_cast<std::chrono::nanoseconds>(
                              (sent - server.startTime()) % frame)
                              .count()) /
                       1e6;
    if (offsets.isEmpty())
        return;
    const LatencyStats stats(offsets);
    std::printf("reply past its frame boundary: median %.3f ms, p99 %.3f ms\n", stats.median(),
                stats.percentile(99));
}

} // namespace

int LinkBenchmark::run(QStringList arguments)
{
    BenchModule module;
    if (!module.takeLineTiming(arguments))
        return 2;
    const bool timed = module.lineLimitMs() > 0;
    const int exchanges = arguments.value(0, QString::fromLatin1(timed ? "200" : "5000")).toInt();
    const int blindExchanges = arguments.value(1, QString::fromLatin1(timed ? "0" : "200")).toInt();
    if (exchanges <= 0 || blindExchanges < 0) {
        std::fprintf(stderr, "usage: vure-bench link [EXCHANGES [BLIND_EXCHANGES]] [--baud N] "
                             "[--usb-frame-ms F] [--latency-ms L]\n");
        return 2;
    }
    if (!module.start())
        return 1;
    SerialUSBCommandHandler& handler = module.handler();

    handler.setWaitMode(SerialUSBCommandHandler::WaitMode::OnDescriptor);
    const LatencyStats built = measure(handler, exchanges);
    std::printf("%s\n", qPrintable(built.summary("waiting on the descriptor")));
    std::fflush(stdout);

    if (timed) {
        const auto& line = module.lineTiming();
        std::printf("line: %d baud, %d ms USB frames, %d ms adapter latency\n", line.baud,
                    line.usbFrameMs, line.latencyMs);
        std::printf("median exchange: %.3f ms, the line's limit: %.3f ms\n", built.median(),
                    module.lineLimitMs());
        std::printf("line efficiency: %.3f\n", module.lineLimitMs() / built.median());
        if (line.usbFrameMs > 0)
            printFrameOffsets(module.module(), line.usbFrameMs);
        return 0;
    }

    handler.setWaitMode(SerialUSBCommandHandler::WaitMode::BlindSleep);
    const LatencyStats blind = measure(handler, blindExchanges);
    std::printf("%s\n", qPrintable(blind.summary("blind 10 ms sleep per round")));

    const double rateRatio = (built.count() / built.total()) / (blind.count() / blind.total());
    std::printf("rate ratio: %.1f\n", rateRatio);
    std::printf("speedup: %.1f\n", blind.median() / built.median());
    return 0;
}
