// SPDX-License-Identifier: GPL-3.0-or-later
// vure-screenshots: the window on every tab, connected to a virtual module, grabbed to PNG files
// in the directory given (default: screenshots/). Run with QT_QPA_PLATFORM=offscreen.
#include "app/mainwindow.h"
#include "panel/vure.h"
#include "sim/virtualmoduleserver.h"
#include "widgets/wcapture.h"
#include "widgets/wconnection.h"
#include "widgets/wtracecontroller.h"
#include "widgets/wvelocitycontrol.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>

#include <cstdio>

// Runs the event loop for ms milliseconds in slices of at most 20 ms, so timers, repaints and port
// traffic move on in between. A plain sleep would freeze all of them.
static void settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // The first argument names the directory, for example "vure-screenshots out". mkpath creates
    // missing parents and also succeeds if the directory is already there.
    const QString directory = app.arguments().value(1, QStringLiteral("screenshots"));
    QDir().mkpath(directory);

    VirtualModuleServer server;
    std::string error;
    // Without the virtual module there is nothing to connect to; the program ends with code 1 and
    // the reason on stderr.
    if (!server.start(&error)) {
        std::fprintf(stderr, "cannot start the virtual module: %s\n", error.c_str());
        return 1;
    }

    MainWindow window;
    // Sized to fullSize so that every chart fits in the grabs.
    window.resize(window.fullSize());
    window.show();
    settle(100);
    // Connects through the panel's USB connection widget, the way a user would, to the device path
    // the server opened.
    window.centralPanel()->usbConnection()->connectToPort(
        QString::fromStdString(server.devicePath()));
    settle(100);

    QTabWidget* tabs = nullptr;
    // The main tab widget is recognised by having exactly six tabs; if several do, the last one
    // found is used.
    for (QTabWidget* candidate : window.findChildren<QTabWidget*>())
        if (candidate->count() == 6)
            tabs = candidate;
    if (!tabs)
        return 1;
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        settle(100);
        // A tab "Velocity Mode" at index 2 is saved as "screenshots/tab-3-velocity-mode.png".
        const QString name = tabs->tabText(i).toLower().replace(QLatin1Char(' '), QLatin1Char('-'));
        const QString file = QStringLiteral("%1/tab-%2-%3.png").arg(directory).arg(i + 1).arg(name);
        // Any grab that cannot be saved ends the run with code 1.
        if (!window.grab().save(file))
            return 1;
        std::printf("%s\n", qPrintable(file));
    }

    // Polling the virtual motor through a velocity move: up, down and back.
    tabs->setCurrentIndex(3);
    auto* velocity = window.findChild<WVelocityControl*>();
    auto* trace = window.findChild<WTraceController*>();
    // Polls every 200 ms. The target is set to 1500 before the Right button, and the move runs 4 s
    // right, 5 s left, then 3 s after Stop.
    trace->findChild<QSpinBox*>(QStringLiteral("sbDelay"))->setValue(200);
    trace->findChild<QPushButton*>(QStringLiteral("btnStart"))->click();
    velocity->findChild<QSpinBox*>(QStringLiteral("sbTargetVelocity"))->setValue(1500);
    velocity->findChild<QPushButton*>(QStringLiteral("btnRight"))->click();
    settle(4000);
    velocity->findChild<QPushButton*>(QStringLiteral("btnLeft"))->click();
    settle(5000);
    velocity->findChild<QPushButton*>(QStringLiteral("btnStop"))->click();
    settle(3000);
    const QString file = directory + QStringLiteral("/polling-velocity-move.png");
    if (!window.grab().save(file))
        return 1;
    trace->findChild<QPushButton*>(QStringLiteral("btnStop"))->click();
    std::printf("%s\n", qPrintable(file));

    // The window at the sizes of common screens, charts and all.
    for (const QSize& size : {QSize(800, 600), QSize(1366, 768), QSize(1920, 1080)}) {
        window.resize(size);
        settle(300);
        const QString sized = QStringLiteral("%1/window-%2x%3.png")
                                  .arg(directory)
                                  .arg(size.width())
                                  .arg(size.height());
        if (!window.grab().save(sized))
            return 1;
        std::printf("%s\n", qPrintable(sized));
    }

    // A capture of a velocity step: the motor is told to turn while the capture runs.
    window.resize(1366, 768);
    // The chart tabs are found by object name; index 1 is the page where WCapture is shown.
    auto* charts = window.findChild<QTabWidget*>(QStringLiteral("tabCharts"));
    charts->setCurrentIndex(1);
    auto* capture = window.findChild<WCapture*>();
    for (const char* name : {"cbValue3", "cbValue150"})
        capture->findChild<QCheckBox*>(QLatin1String(name))->setChecked(true);
    capture->findChild<QDoubleSpinBox*>(QStringLiteral("sbDuration"))->setValue(0.3);
    // These writes go to the virtual module directly, not through the window. The second one, 50
    // ms after the capture starts, is the step the capture records.
    server.module().setParameter(0, 146, 0);
    capture->findChild<QPushButton*>(QStringLiteral("btnStart"))->click();
    settle(50);
    server.module().setParameter(0, 2, 1000);
    QElapsedTimer waited;
    waited.start();
    // Waits until the capture finishes, but at most 5 s.
    while (capture->isRunning() && waited.elapsed() < 5000)
        settle(50);
    settle(300);
    capture->setCursors(45.0, 80.0);
    settle(100);
    const QString captured = directory + QStringLiteral("/capture-velocity-step.png");
    if (!window.grab().save(captured))
        return 1;
    std::printf("%s\n", qPrintable(captured));
    // The last write puts the same parameter back to 0 before the program ends.
    server.module().setParameter(0, 2, 0);
    return 0;
}
