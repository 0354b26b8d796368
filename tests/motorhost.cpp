// SPDX-License-Identifier: GPL-3.0-or-later
// The window as a process of its own, for tests that end it the hard way: connects to the port
// given, turns the motor the way the velocity panel does, says "turning" and goes on running;
// with "tune" after the port, starts a tuning from the tuning panel instead and says "tuning".
#include "app/mainwindow.h"
#include "module/motorguard.h"
#include "panel/tuningflow.h"
#include "panel/vure.h"
#include "widgets/wconnection.h"
#include "widgets/wtuning.h"
#include "widgets/wvelocitycontrol.h"

#include <QApplication>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const bool tune = argc > 2 && QByteArray(argv[2]) == "tune";
    MainWindow window;
    VURE* vure = window.centralPanel();
    // Queued: the panels' refresh after opening (and its write-backs) is over before the motor
    // turns, so that what the module receives after "turning" is the guard's alone.
    QObject::connect(
        vure, &VURE::linkStateChanged, &window,
        [&] {
            if (!vure->isLinkOpen())
                return;
            if (tune) {
                vure->tuningFlow()->setConfirm([](const QString&) { return true; });
                vure->tuningPanelWidget()
                    ->findChild<QPushButton*>(QStringLiteral("btnSuggest"))
                    ->click();
                std::fprintf(stderr, "tuning\n");
                std::fflush(stderr);
                return;
            }
            auto* velocity = vure->findChild<WVelocityControl*>();
            velocity->findChild<QSpinBox*>(QStringLiteral("sbTargetVelocity"))->setValue(1000);
            velocity->findChild<QPushButton*>(QStringLiteral("btnRight"))->click();
            std::fprintf(stderr, "turning %s\n",
                         vure->motorGuard()->isArmed() ? "guarded" : "unguarded");
            std::fflush(stderr);
        },
        Qt::QueuedConnection);
    vure->usbConnection()->connectToPort(QString::fromLocal8Bit(argv[1]));
    return app.exec();
}
