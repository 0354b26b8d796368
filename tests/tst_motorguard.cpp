// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/serialusbcommandhandler.h"
#include "link/serialusbdevice.h"
#include "module/linksession.h"
#include "module/motorguard.h"
#include "panel/vure.h"
#include "sim/virtualmoduleserver.h"
#include "tests/support/messagecapture.h"
#include "tests/support/stdoutcapture.h"
#include "widgets/wconnection.h"
#include "widgets/wvelocitycontrol.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>

// The motor stops when the tool is gone, however it goes; and a normal close asks first.
class TestMotorGuard : public QObject
{
    Q_OBJECT

private slots:
    void windowKilledStopsTheMotor();
    void closingWithTheMotorTurningAsks_data();
    void closingWithTheMotorTurningAsks();
    void commandLineStopsOnlyWhenAsked_data();
    void commandLineStopsOnlyWhenAsked();
    void commandLineKilledStopsTheMotor();
    void killedTuningIsPutBack_data();
    void killedTuningIsPutBack();
    void unstoppedMotorIsLeftToTheGuard();
    void turningFollowsEveryWrite();

private:
    // The writes the module received, as "type=value".
    static QStringList writes(const VirtualModuleServer& server)
    {
        QStringList result;
        for (const auto& frame : server.receivedFrames())
            if (frame[1] == 5)
                result << QString("%1=%2").arg(frame[2]).arg(zeva::valueOf(frame.data()));
        return result;
    }
    static bool stopped(const VirtualModuleServer& server)
    {
        const QStringList seen = writes(server);
        return seen.contains("2=0") && seen.contains("155=0");
    }
};

void TestMotorGuard::windowKilledStopsTheMotor()
{
    VirtualModuleServer server;
    QVERIFY(server.start());
    QProcess window;
    window.start(qEnvironmentVariable("VURE_MOTORHOST"),
                 {QString::fromStdString(server.devicePath())});
    QVERIFY(window.waitForStarted());
    QByteArray said;
    QElapsedTimer timer;
    timer.start();
    while (!said.contains("turning") && timer.elapsed() < 20000) {
        window.waitForReadyRead(200);
        said += window.readAllStandardError();
    }
    QVERIFY2(said.contains("turning guarded"), said.constData());
    QVERIFY(writes(server).contains("2=1000"));
    server.clearReceivedFrames();

    const auto killedAt = std::chrono::steady_clock::now();
    window.kill(); // SIGKILL: nothing of the window runs any more
    window.waitForFinished();
    // Braked by the velocity loop, then the torque released once the motor is at rest.
    QTRY_VERIFY_WITH_TIMEOUT(stopped(server), 8000);
    QCOMPARE(writes(server).join(' '), QString("2=0 155=0"));
    QVERIFY(std::abs(server.module().parameter(0, 3)) <= 10);
    const auto firstReply = server.replyTimes().front();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(firstReply - killedAt).count();
    // At once, not after some wait of its own (a loaded host may take a while to run it).
    QVERIFY2(ms < 1000, qPrintable(QString("the stop answered %1 ms after the kill").arg(ms)));
}

void TestMotorGuard::closingWithTheMotorTurningAsks_data()
{
    QTest::addColumn<int>("choice");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<bool>("linkStays");
    QTest::newRow("stop the motor")
        << int(VURE::MotorChoice::Stop) << QStringList{"2=0", "155=0"} << false;
    QTest::newRow("leave it running") << int(VURE::MotorChoice::Leave) << QStringList{} << false;
    QTest::newRow("cancel") << int(VURE::MotorChoice::Cancel) << QStringList{} << true;
}

void TestMotorGuard::closingWithTheMotorTurningAsks()
{
    QFETCH(int, choice);
    QFETCH(QStringList, sent);
    QFETCH(bool, linkStays);
    VirtualModuleServer server;
    QVERIFY(server.start());
    StdoutCapture out;
    MessageCapture messages;
    VURE vure;
    int asked = 0;
    vure.setMotorPrompt([&] {
        ++asked;
        return VURE::MotorChoice(choice);
    });
    vure.usbConnection()->connectToPort(QString::fromStdString(server.devicePath()));
    QTRY_VERIFY(vure.isLinkOpen());
    auto* velocity = vure.findChild<WVelocityControl*>();
    velocity->findChild<QSpinBox*>("sbTargetVelocity")->setValue(800);
    velocity->findChild<QPushButton*>("btnLeft")->click();
    QVERIFY(vure.motorGuard()->isArmed());
    server.clearReceivedFrames();

    vure.closeHandler(); // Disconnect
    QCOMPARE(asked, 1);
    QCOMPARE(writes(server), sent);
    QCOMPARE(vure.isLinkOpen(), linkStays);
    // Whatever was chosen, no guard is left to stop the motor behind the user's back.
    QCOMPARE(vure.motorGuard()->isArmed(), linkStays);

    // With the motor at rest nothing is asked.
    if (linkStays) {
        velocity->findChild<QPushButton*>("btnStop")->click();
        QVERIFY(!vure.motorGuard()->isArmed());
        vure.closeHandler();
        QCOMPARE(asked, 1);
        QVERIFY(!vure.isLinkOpen());
    }
}

void TestMotorGuard::commandLineStopsOnlyWhenAsked_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("sent");
    QTest::newRow("scripts may leave a motor running") << QStringList{} << QStringList{"2=1000"};
    QTest::newRow("--stop-on-exit")
        << QStringList{"--stop-on-exit"} << QStringList{"2=1000", "2=0", "155=0"};
}

void TestMotorGuard::commandLineStopsOnlyWhenAsked()
{
    QFETCH(QStringList, options);
    QFETCH(QStringList, sent);
    VirtualModuleServer server;
    QVERIFY(server.start());
    QProcess cli;
    cli.start(qEnvironmentVariable("VURE_CLI"),
              options + QStringList{"--port", QString::fromStdString(server.devicePath()), "set",
                                    "TargetVelocity", "1000"});
    QVERIFY(cli.waitForFinished(10000));
    QCOMPARE(cli.exitCode(), 0);
    QTest::qWait(100); // a guard would have spoken by now
    QCOMPARE(writes(server), sent);
}

void TestMotorGuard::commandLineKilledStopsTheMotor()
{
    VirtualModuleServer server;
    QVERIFY(server.start());
    VirtualModuleServer::Faults slow;
    slow.delayMs = 30;
    server.setFaults(slow);
    QTemporaryDir dir;
    const QString script = dir.filePath("long.zev");
    QFile file(script);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("SAP 2, 0, 1500\n");
    for (int i = 0; i < 200; ++i)
        file.write("SAP 4, 0, 2000\n");
    file.close();
    QProcess cli;
    cli.start(qEnvironmentVariable("VURE_CLI"),
              {"--stop-on-exit", "--port", QString::fromStdString(server.devicePath()),
               "run-script", script});
    QVERIFY(cli.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(writes(server).contains("2=1500"), 10000);
    QTest::qWait(100);
    cli.kill();
    cli.waitForFinished();
    QTRY_VERIFY_WITH_TIMEOUT(stopped(server), 2000);
    QCOMPARE(writes(server).mid(writes(server).size() - 2), (QStringList{"2=0", "155=0"}));
}

void TestMotorGuard::killedTuningIsPutBack_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("vure-cli") << "VURE_CLI" << QStringList{"--port",   "PORT",        "tune",
                                                           "velocity", "--overshoot", "10"};
    QTest::newRow("the window") << "VURE_MOTORHOST" << QStringList{"PORT", "tune"};
}

void TestMotorGuard::killedTuningIsPutBack()
{
    // Killed in the middle of a tuning, with trial gains in the module and its ramp off: the
    // guard stops the motor (the torque at once: those gains are not trusted to brake) and puts
    // back the gains and the ramp, each read back; then the module's own gains hold the motor
    // again.
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    VirtualModuleServer server;
    QVERIFY(server.start());
    QProcess cli;
    cli.start(qEnvironmentVariable(program.toLatin1()),
              arguments.replaceInStrings("PORT", QString::fromStdString(server.devicePath())));
    QVERIFY(cli.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(
        server.module().parameter(0, 235) != 200 && server.module().parameter(0, 146) == 0, 20000);
    server.clearReceivedFrames();
    cli.kill();
    cli.waitForFinished();
    const QStringList guarded{"2=0", "155=0", "146=1", "234=500", "235=200", "2=0"};
    QTRY_VERIFY_WITH_TIMEOUT(writes(server).mid(writes(server).size() - 6) == guarded, 10000);
    QCOMPARE(server.module().parameter(0, 234), 500);
    QCOMPARE(server.module().parameter(0, 235), 200);
    QCOMPARE(server.module().parameter(0, 146), 1);
    QCOMPARE(server.module().parameter(0, 2), 0);
}

void TestMotorGuard::unstoppedMotorIsLeftToTheGuard()
{
    // --stop-on-exit with a module that falls silent after the target was set: vure-cli cannot
    // stop the motor and says so; its normal exit leaves the stop to the guard, which keeps
    // trying, and stops it once the module answers again.
    VirtualModuleServer server;
    QVERIFY(server.start());
    VirtualModuleServer::Faults silent;
    silent.silentAfter = 1;
    server.setFaults(silent);
    QProcess cli;
    cli.start(qEnvironmentVariable("VURE_CLI"),
              {"--stop-on-exit", "--port", QString::fromStdString(server.devicePath()), "set",
               "TargetVelocity", "1000"});
    QVERIFY(cli.waitForFinished(20000));
    QCOMPARE(cli.exitCode(), 1);
    const QString err = QString::fromUtf8(cli.readAllStandardError());
    QVERIFY2(err.contains("the motor could not be stopped (writing parameter 2 = 0: "),
             qPrintable(err));
    server.clearReceivedFrames();
    server.setFaults({});
    QTRY_VERIFY_WITH_TIMEOUT(stopped(server), 10000);
    QCOMPARE(server.module().parameter(0, 2), 0);
}

void TestMotorGuard::turningFollowsEveryWrite()
{
    // Whoever writes, the guard knows: a target other than 0 counts from before it goes out, a
    // 0 once the module took it; a target write left without an answer leaves the motor counted
    // as turning until one is answered. A refusal is an answer: nothing was taken.
    VirtualModuleServer server;
    QVERIFY(server.start());
    SerialUSBCommandHandler handler;
    handler.setSilenceLimit(SerialUSBCommandHandler::TolerantSilences);
    handler.setDevice(new SerialUSBDevice(QString::fromStdString(server.devicePath())));
    handler.open();
    QVERIFY(handler.isDeviceOpen());
    MotorGuard guard;
    guard.watch(&handler);
    const auto write = [&](int type, int value) {
        return handler.exchange(5, std::uint8_t(type), 0, value).isAnswered();
    };
    struct Step
    {
        const char* what;
        int type;
        int value;
        VirtualModuleServer::Faults faults;
        bool answered;
        bool turning;
    };
    VirtualModuleServer::Faults silent;
    silent.silent = true;
    VirtualModuleServer::Faults refusing;
    refusing.refuseStatus = 4;
    const Step steps[] = {
        {"a target taken", 2, 1000, {}, true, true},
        {"back to 0", 2, 0, {}, true, false},
        {"a setting unanswered", 4, 500, silent, false, false},
        {"a target unanswered", 155, 300, silent, false, true},
        {"its 0 taken", 155, 0, {}, true, false},
        {"a 0 unanswered", 2, 0, silent, false, true},
        {"a 0 refused", 2, 0, refusing, false, true},
        {"a 0 taken at last", 2, 0, {}, true, false},
        {"a target refused", 2, 800, refusing, false, true},
    };
    for (const Step& step : steps) {
        server.setFaults(step.faults);
        QVERIFY2(write(step.type, step.value) == step.answered, step.what);
        QVERIFY2(guard.isMotorTurning() == step.turning, step.what);
    }
}

QTEST_MAIN(TestMotorGuard)
#include "tst_motorguard.moc"
