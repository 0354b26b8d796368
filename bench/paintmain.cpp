// SPDX-License-Identifier: GPL-3.0-or-later
// vure-bench-paint: the measurements of vure-bench that draw ("vure-bench paint" and "vure-bench
// plot").
#include "bench/paintbenchmark.h"
#include "bench/plotbenchmark.h"

#include <QApplication>

int main(int argc, char** argv)
{
    // Painting needs no display: draw offscreen unless told otherwise.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    QStringList arguments = app.arguments().mid(1);
    if (arguments.value(0) == QLatin1String("plot"))
        return PlotBenchmark::run(arguments.mid(1));
    if (arguments.value(0) == QLatin1String("paint"))
        arguments.removeFirst();
    return PaintBenchmark::run(arguments);
}
