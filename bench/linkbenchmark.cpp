// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/linkbenchmark.h"

#include "bench/benchmodule.h"
#include "bench/latencystats.h"
#include "bench/referenceexchange.h"
#include "link/portdevice.h"
#include "link/portdevicefactory.h"
#include "link/serialusbcommandhandler.h"

#include <QElapsedTimer>

#include <cstdio>
#include <sched.h>
#include <sys/resource.h>

namespace {

// User plus system CPU time of the whole process, all threads together, so the work of the module
// thread running in this process is counted along with the host's.
double cpuSeconds()
{
    struct rusage usage = {};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs of the handler and of the reference take turns, so that whatever else the machine does
// falls on both alike.
struct Comparison
{
    QVector<double> handler, reference;
    double handlerCpu = 0, referenceCpu = 0;
    int failures = 0;
};

// Each round gives exchanges / rounds exchanges to each side, and the remainder is dropped: with
// 205 exchanges and 10 rounds, each side gets 20 per round, 200 in all.
Comparison compare(SerialUSBCommandHandler& handler, ReferenceExchange& reference, int exchanges,
                   int rounds)
{
    Comparison result;
    // The reference request is built once, outside the timed loop.
    const zeva::Frame request = zeva::assemble(zeva::ModuleAddress, zeva::CommandGet, 3, 0, 0);
    QElapsedTimer timer;
    for (int round = 0; round < rounds; ++round) {
        double began = cpuSeconds();
        for (int i = 0; i < exchanges / rounds; ++i) {
            timer.start();
            const auto outcome = handler.exchange(zeva::CommandGet, 3, 0, 0);
            // nsecsElapsed() divided by 1e6 gives milliseconds, the unit LatencyStats expects.
            result.handler << double(timer.nsecsElapsed()) / 1e6;
            result.failures += outcome.isAnswered() ? 0 : 1;
        }
        // The CPU time of each side is accumulated over all rounds, so the per-exchange figure
        // averages across the alternation.
        result.handlerCpu += cpuSeconds() - began;
        began = cpuSeconds();
        for (int i = 0; i < exchanges / rounds; ++i) {
            zeva::Frame reply;
            timer.start();
            const bool answered = reference.exchange(request, &reply);
            result.reference << double(timer.nsecsElapsed()) / 1e6;
            result.failures += answered ? 0 : 1;
        }
        result.referenceCpu += cpuSeconds() - began;
    }
    return result;
}

// Answers are counted through the requestedValue signal; the count is read right after the loop,
// so only emissions delivered while the loop runs are counted.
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
    // The lambda holds a reference to the local answered, so it must be disconnected before this
    // function returns. Passing nullptr removes every connection from this signal to the handler
    // as receiver.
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
    // Each offset is the time since start taken modulo the frame: with 16 ms frames, a reply sent
    // 35.2 ms after start lies 3.2 ms past its boundary.
    for (const auto& sent : server.replyTimes())
        offsets << double(std::chrono::duration_cast<std::chrono::nanoseconds>(
                              (sent - server.startTime()) % frame)
                              .count()) /
                       1e6;
    // Without any recorded reply times, nothing is printed.
    if (offsets.isEmpty())
        return;
    const LatencyStats stats(offsets);
    std::printf("reply past its frame boundary: median %.3f ms, p99 %.3f ms\n", stats.median(),
                stats.percentile(99));
}

// The same exchange on a port named by the user (a port server's address, say) and on the
// virtual module's pseudo-terminal, taking turns.
int compareWithPort(SerialUSBCommandHandler& local, const QString& portName, int exchanges)
{
    SerialUSBCommandHandler remote;
    // If the device fails to open it is deleted here; once it opens, it is handed to the remote
    // handler.
    PortDevice* device = PortDeviceFactory::create(portName, 0);
    if (!device->open(QIODevice::ReadWrite)) {
        std::fprintf(stderr, "cannot open %s: %s\n", qPrintable(portName),
                     qPrintable(device->openError()));
        delete device;
        return 1;
    }
    remote.setDevice(device);
    remote.open();
    QVector<double> there, here;
    int failures = 0;
    QElapsedTimer timer;
    const int rounds = 10;
    for (int round = 0; round < rounds; ++round) {
        // In each of the 10 rounds the named port runs its slice first, then the local
        // pseudo-terminal, so both sides see the same conditions.
        for (auto [handler, samples] : {std::pair{&remote, &there}, std::pair{&local, &here}}) {
            for (int i = 0; i < exchanges / rounds; ++i) {
                timer.start();
                const auto outcome = handler->exchange(zeva::CommandGet, 3, 0, 0);
                *samples << double(timer.nsecsElapsed()) / 1e6;
                failures += outcome.isAnswered() ? 0 : 1;
            }
        }
    }
    const LatencyStats thereStats(there), hereStats(here);
    std::printf("%s\n", qPrintable(thereStats.summary(qPrintable(portName))));
    std::printf("%s\n", qPrintable(hereStats.summary("local pseudo-terminal")));
    std::printf("median exchange: %s %.4f ms, local pseudo-terminal %.4f ms\n",
                qPrintable(portName), thereStats.median(), hereStats.median());
    // A ratio above 1 means the named port is slower than the local pseudo-terminal.
    std::printf("ratio to the local pseudo-terminal: %.2f\n",
                thereStats.median() / hereStats.median());
    if (failures > 0)
        std::fprintf(stderr, "warning: %d exchanges failed\n", failures);
    return failures > 0 ? 1 : 0;
}

} // namespace

// Options are taken in this order: --pin, --port, then the line timing; what is left is read as
// EXCHANGES and BLIND_EXCHANGES.
int LinkBenchmark::run(QStringList arguments)
{
    // Pinned, the module's thread and the host share one core, as on a busy machine; the
    // threads started later inherit it.
    const qsizetype pinAt = arguments.indexOf(QLatin1String("--pin"));
    if (pinAt >= 0) {
        // --pin takes no value, so only the flag itself is removed.
        arguments.remove(pinAt);
        cpu_set_t one;
        CPU_ZERO(&one);
        // Pid 0 selects the calling thread, which is pinned to CPU 0. This has to happen before
        // module.start() so that the module's thread inherits the pin.
        CPU_SET(0, &one);
        if (::sched_setaffinity(0, sizeof one, &one) != 0)
            std::perror("sched_setaffinity");
    }
    QString portName;
    const qsizetype portAt = arguments.indexOf(QLatin1String("--port"));
    if (portAt >= 0) {
        portName = arguments.value(portAt + 1);
        // Two words are removed, or just one when --port is the last word; a missing name then
        // shows up as an empty name and exits with 2.
        arguments.remove(portAt, qMin<qsizetype>(2, arguments.size() - portAt));
        if (portName.isEmpty()) {
            std::fprintf(stderr, "--port needs a port name\n");
            return 2;
        }
    }
    BenchModule module;
    if (!module.takeLineTiming(arguments))
        return 2;
    // A limited line changes the defaults to 200 exchanges and no blind run; an unlimited line
    // uses 5000 and 200.
    const bool timed = module.lineLimitMs() > 0;
    const int exchanges = arguments.value(0, QString::fromLatin1(timed ? "200" : "5000")).toInt();
    const int blindExchanges = arguments.value(1, QString::fromLatin1(timed ? "0" : "200")).toInt();
    if (exchanges <= 0 || blindExchanges < 0) {
        std::fprintf(stderr, "usage: vure-bench link [EXCHANGES [BLIND_EXCHANGES]] [--baud N] "
                             "[--usb-frame-ms F] [--latency-ms L] [--port NAME]\n");
        return 2;
    }
    if (!module.start())
        return 1;
    SerialUSBCommandHandler& handler = module.handler();
    // With --port, only the port comparison runs, and its failures decide the exit code.
    if (!portName.isEmpty())
        return compareWithPort(handler, portName, exchanges);

    handler.setWaitMode(SerialUSBCommandHandler::WaitMode::OnDescriptor);
    const LatencyStats built = measure(handler, exchanges);
    std::printf("%s\n", qPrintable(built.summary("waiting on the descriptor")));
    // The buffer is flushed so this result appears before the longer runs that follow.
    std::fflush(stdout);

    if (timed) {
        const auto& line = module.lineTiming();
        std::printf("line: %d baud, %d ms USB frames, %d ms adapter latency\n", line.baud,
                    line.usbFrameMs, line.latencyMs);
        std::printf("median exchange: %.3f ms, the line's limit: %.3f ms\n", built.median(),
                    module.lineLimitMs());
        // The limit over the median: a 16 ms limit against a 20 ms median gives 0.8.
        std::printf("line efficiency: %.3f\n", module.lineLimitMs() / built.median());
        if (line.usbFrameMs > 0)
            printFrameOffsets(module.module(), line.usbFrameMs);
        // A timed run stops here, without the reference comparison or the blind run.
        return 0;
    }

    // The same exchange by the least a host can do, on a module of its own.
    VirtualModuleServer referenceModule;
    ReferenceExchange reference;
    // The reference module is started without any line timing set; if either step fails, the exit
    // code is 1 with no message of its own.
    if (!referenceModule.start() || !reference.open(referenceModule.devicePath()))
        return 1;
    const Comparison turns = compare(handler, reference, exchanges, 10);
    const LatencyStats handlerStats(turns.handler), referenceStats(turns.reference);
    std::printf("%s\n", qPrintable(handlerStats.summary("handler, taking turns")));
    std::printf("%s\n", qPrintable(referenceStats.summary("reference write/poll/read")));
    // Accumulated CPU seconds divided by the number of exchanges, scaled by 1e6 to microseconds
    // per exchange.
    std::printf("cpu per exchange: handler %.2f us, reference %.2f us, ratio %.2f\n",
                turns.handlerCpu / handlerStats.count() * 1e6,
                turns.referenceCpu / referenceStats.count() * 1e6,
                turns.handlerCpu / turns.referenceCpu);
    std::printf("median exchange: handler %.4f ms, reference %.4f ms\n", handlerStats.median(),
                referenceStats.median());
    std::printf("ratio to reference: %.2f\n", handlerStats.median() / referenceStats.median());
    if (turns.failures > 0)
        std::fprintf(stderr, "warning: %d exchanges failed\n", turns.failures);

    handler.setWaitMode(SerialUSBCommandHandler::WaitMode::BlindSleep);
    const LatencyStats blind = measure(handler, blindExchanges);
    std::printf("%s\n", qPrintable(blind.summary("blind 10 ms sleep per round")));

    // Exchanges per millisecond in each mode: 5000 in 500 ms is 10/ms and 200 in 2000 ms is
    // 0.1/ms, which gives a ratio of 100.
    const double rateRatio = (built.count() / built.total()) / (blind.count() / blind.total());
    std::printf("rate ratio: %.1f\n", rateRatio);
    // Unlike the rate ratio, this compares typical exchanges, so a few slow outliers do not move
    // it.
    std::printf("speedup: %.1f\n", blind.median() / built.median());
    return 0;
}
