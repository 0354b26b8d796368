// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/plotbenchmark.h"

#include "bench/latencystats.h"
#include "widgets/wcapture.h"

#include <QElapsedTimer>
#include <qcustomplot.h>

#include <cmath>
#include <cstdio>

namespace {

// A capture of velocity-like values at the pseudo-terminal's rate (a sweep every 0.4 ms): every
// pixel column holds many samples, and they do not line up.
QList<Capture::Sweep> sweeps(int count, int curves)
{
    // Sweep i of curve c is stamped i × 400 000 + c × 50 000 ns, so for i = 10 and c = 2 that is 4
    // 100 000 ns; the curves' stamps never coincide.
    QList<Capture::Sweep> result;
    result.reserve(count);
    for (int i = 0; i < count; ++i) {
        Capture::Sweep sweep;
        for (int c = 0; c < curves; ++c) {
            sweep.ns[std::size_t(c)] = std::int64_t(i) * 400'000 + c * 50'000;
            // A slow swing of ±1500, slower for each later curve, with a faster ripple of ±40 on
            // top.
            sweep.values[std::size_t(c)] = std::int32_t(1500.0 * std::sin(i / (3000.0 + 400 * c)) +
                                                        40.0 * std::sin(i * 0.77 + c));
        }
        result << sweep;
    }
    return result;
}

} // namespace

int PlotBenchmark::run(const QStringList& arguments)
{
    const int redraws = arguments.value(0, QStringLiteral("10")).toInt();
    if (redraws <= 0) {
        std::fprintf(stderr, "usage: vure-bench plot [REDRAWS]\n");
        return 2;
    }
    // The tab is offered all seven types; the capture uses the first one or all seven.
    const QList<int> types{3, 2, 150, 151, 141, 153, 200};
    for (int curves : {1, 7}) {
        for (int points : {10'000, 100'000, 1'000'000}) {
            // A new tab for each of the six cases, shown so that its plot has a real size when it
            // draws.
            WCapture tab;
            tab.resize(1200, 800);
            tab.show();
            tab.setOfferedTypes(types);
            Capture::Settings settings;
            settings.types = types.mid(0, curves);
            settings.seconds = 1;
            tab.begin(settings);
            tab.addSweeps(sweeps(points, curves));
            // The sweeps are added before finish(), so the plot holds all of them when it is
            // timed.
            tab.finish(Capture::Timing{}, QString());
            QCustomPlot* plot = tab.plot();
            // This first replot is not timed.
            plot->replot(QCustomPlot::rpImmediateRefresh); // bounds and caches settle
            QVector<double> samples;
            QElapsedTimer timer;
            for (int i = 0; i < redraws; ++i) {
                timer.start();
                plot->replot(QCustomPlot::rpImmediateRefresh);
                samples << double(timer.nsecsElapsed()) / 1e6;
            }
            const LatencyStats stats(samples);
            // percentile(100) is the slowest redraw.
            std::printf("%d curve%s of %d points, %d x %d: median %.1f ms, max %.1f ms a redraw\n",
                        curves, curves == 1 ? "" : "s", points, plot->width(), plot->height(),
                        stats.median(), stats.percentile(100));
            // Each line is flushed as it is printed, so results appear while the larger cases are
            // still running.
            std::fflush(stdout);
        }
    }
    return 0;
}
