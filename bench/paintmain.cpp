// SPDX-License-Identifier: GPL-3.0-or-later
// vure-bench-paint: the chart painting measurement of vure-bench ("vure-bench paint").
#include "bench/paintbenchmark.h"

#include <QApplication>

int main(int argc, char** argv)
{
    // Painting needs no display: draw offscreen unless told otherwise.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return PaintBenchmark::run(app.arguments().mid(1));
}
