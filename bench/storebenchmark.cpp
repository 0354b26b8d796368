// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/storebenchmark.h"

#include "bench/benchmodule.h"
#include "bench/latencystats.h"
#include "link/serialusbcommandhandler.h"
#include "module/storerestore.h"

#include <QElapsedTimer>

#include <cstdio>

int StoreBenchmark::run(QStringList arguments)
{
    BenchModule module;
    if (!module.takeLineTiming(arguments))
        return 2;
    // On a timed line one run is the default instead of 20, since a single store and restore then
    // takes much longer.
    const bool timed = module.lineLimitMs() > 0;
    const int runs = arguments.value(0, QString::fromLatin1(timed ? "1" : "20")).toInt();
    if (runs <= 0) {
        std::fprintf(stderr, "usage: vure-bench store [RUNS] [--baud N] [--usb-frame-ms F] "
                             "[--latency-ms L]\n");
        return 2;
    }
    if (!module.start())
        return 1;
    SerialUSBCommandHandler& handler = module.handler();

    QVector<double> stores, restores;
    QElapsedTimer timer;
    // Each run times a store and then a restore, so each restore follows a store.
    for (int i = 0; i < runs; ++i) {
        timer.start();
        StoreRestore::store(handler);
        stores << double(timer.nsecsElapsed()) / 1e6;
        timer.start();
        StoreRestore::restore(handler);
        restores << double(timer.nsecsElapsed()) / 1e6;
    }
    // Store and restore are summarised separately, each with its own median and p99.
    const LatencyStats store(stores), restore(restores);
    std::printf("store (256 exchanges): median %.2f ms, p99 %.2f ms over %d runs\n", store.median(),
                store.percentile(99), runs);
    std::printf("restore (512 exchanges): median %.2f ms, p99 %.2f ms over %d runs\n",
                restore.median(), restore.percentile(99), runs);
    // Short lines that a script can read.
    std::printf("store ms: %.2f\n", store.median());
    std::printf("restore ms: %.2f\n", restore.median());
    // The exit status shows whether the device was still open after all the runs.
    return handler.isDeviceOpen() ? 0 : 1;
}
