// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/paintbenchmark.h"

#include "bench/latencystats.h"
#include "widgets/chart.h"
#include "widgets/drawer.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdio>

namespace {

// Three canvases repaint on this interval, so a median paint of 2 ms takes 3 × 2 / 100 × 100 = 6 %
// of it.
constexpr int RepaintIntervalMs = 100;
constexpr int Canvases = 3;

// Renders into an image made once, so the allocation is not timed; each sample is one render, in
// milliseconds.
LatencyStats measure(Drawer& drawer, int paints)
{
    QImage target(drawer.size(), QImage::Format_ARGB32_Premultiplied);
    QVector<double> samples;
    QElapsedTimer timer;
    for (int i = 0; i < paints; ++i) {
        timer.start();
        drawer.render(&target);
        samples << double(timer.nsecsElapsed()) / 1e6;
    }
    return LatencyStats(samples);
}

} // namespace

int PaintBenchmark::run(const QStringList& arguments)
{
    const int paints = arguments.value(0, QStringLiteral("300")).toInt();
    if (paints <= 0) {
        std::fprintf(stderr, "usage: vure-bench paint [PAINTS]\n");
        return 2;
    }
    Drawer drawer;
    drawer.setCapacity(10000);
    drawer.resize(1920, 300);
    drawer.setScrollWindow(1800, 9999, 9999);
    drawer.setYAxisCaption(QStringLiteral("Velocity"));
    const QColor colours[] = {Qt::blue, Qt::red};
    const char* names[] = {"actual [rpm]", "target [rpm]"};
    for (int c = 0; c < 2; ++c) {
        auto* chart = new Chart(0, char(c), QString::fromLatin1(names[c]));
        chart->setColor(colours[c]);
        drawer.addChart(chart);
        // A velocity profile: every dot lands somewhere else in the band.
        for (int i = 0; i < 10000; ++i)
            chart->addValue(1500.0 * std::sin(i / (300.0 + 40 * c)) + 30.0 * std::sin(i * 0.7));
    }

    double shareAtOne = 0;
    // Both resolutions paint the same charts; only the share at resolution 1 is kept for the
    // closing line.
    for (int resolution : {1, 20}) {
        drawer.setResolution(resolution);
        // Its five paints are not counted.
        measure(drawer, 5); // settle the bounds and warm the caches
        const LatencyStats stats = measure(drawer, paints);
        // The median, not the mean, so that a few slow paints do not move the share.
        const double share = Canvases * stats.median() / RepaintIntervalMs * 100.0;
        std::printf("resolution %d: %d paints of 1920 x 300, two charts of 10000 samples: "
                    "median %.3f ms, p99 %.3f ms per paint; three canvases %.2f%% of %d ms\n",
                    resolution, stats.count(), stats.median(), stats.percentile(99), share,
                    RepaintIntervalMs);
        if (resolution == 1)
            shareAtOne = share;
    }
    // A one-number line that a script can read without parsing the longer one above.
    std::printf("interval share: %.2f%%\n", shareAtOne);
    return 0;
}
