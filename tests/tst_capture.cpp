// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/exchangeresult.h"
#include "link/serialusbcommandhandler.h"
#include "link/serialusbdevice.h"
#include "monitor/capture.h"
#include "sim/virtualmoduleserver.h"
#include "tests/support/messagecapture.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

// Captures at line speed against the virtual module: what is kept, in what order, stamped how,
// when a trigger fires, and what a stop in the middle does.
class TestCapture : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void valuesInOrderAtTheLinesPace();
    void triggers_data();
    void triggers();
    void writesGoBetweenExchanges();
    void settingsChecked_data();
    void settingsChecked();
    void commandLine();
    void commandLineKeepsRowsWhenTheLinkFails();
    void commandLineRowsComeWhileItRuns();

private:
    void connectHandler();
    QString port() const { return QString::fromStdString(server->devicePath()); }
    struct Result
    {
        int code;
        QByteArray out;
        QString err;
    };
    Result cli(const QStringList& arguments);

    std::unique_ptr<VirtualModuleServer> server;
    std::unique_ptr<SerialUSBCommandHandler> handler;
    std::unique_ptr<MessageCapture> messages;
};

void TestCapture::init()
{
    messages = std::make_unique<MessageCapture>();
    server = std::make_unique<VirtualModuleServer>();
    QVERIFY(server->start());
    handler = std::make_unique<SerialUSBCommandHandler>();
}

void TestCapture::cleanup()
{
    handler.reset();
    server.reset();
    messages.reset();
}

void TestCapture::connectHandler()
{
    handler->setDevice(new SerialUSBDevice(port()));
    handler->open();
    QVERIFY(handler->isDeviceOpen());
}

TestCapture::Result TestCapture::cli(const QStringList& arguments)
{
    QProcess process;
    process.start(qEnvironmentVariable("VURE_CLI"), QStringList{"--port", port()} + arguments);
    if (!process.waitForFinished(30000))
        return {-1, {}, QStringLiteral("did not finish")};
    return {process.exitCode(), process.readAllStandardOutput(),
            QString::fromUtf8(process.readAllStandardError())};
}

void TestCapture::valuesInOrderAtTheLinesPace()
{
    // 1 ms USB frames: one exchange a millisecond at best, whatever the host does.
    VirtualModuleServer::LineTiming usb;
    usb.usbFrameMs = 1;
    server->setLineTiming(usb);
    server->module().setParameter(0, 146, 0);
    server->module().setParameter(0, 2, 1500); // the motor runs up: the values change
    connectHandler();
    server->clearReceivedFrames();
    Capture::Settings settings;
    settings.types = {3, 150};
    settings.seconds = 0.3;
    Capture capture(*handler, settings);
    QCOMPARE(capture.run(), Capture::End::Completed);
    const auto& sweeps = capture.sweeps();
    // Two exchanges a sweep, each at least a frame: at most 150 in 0.3 s. How close it comes
    // depends on the host's load; vure-bench prints that pace.
    QVERIFY2(sweeps.size() >= 10 && sweeps.size() <= 151,
             qPrintable(QString::number(sweeps.size())));
    // Every value is one the module sent, in the order it sent them (after the first read,
    // which only settles the line).
    // (The module notes a reply once it is written: the host may have read it before that.)
    QTRY_VERIFY(server->sentReplies().size() >= 2 * sweeps.size() + 1);
    const auto replies = server->sentReplies();
    std::size_t reply = 1;
    for (const auto& sweep : sweeps) {
        for (int i = 0; i < 2; ++i, ++reply)
            QCOMPARE(sweep.values[std::size_t(i)], zeva::valueOf(replies[reply].data()));
    }
    // Each reply stamped when it came: strictly later than the one before.
    std::int64_t last = -1;
    for (const auto& sweep : sweeps) {
        for (int i = 0; i < 2; ++i) {
            QVERIFY(sweep.ns[std::size_t(i)] > last);
            last = sweep.ns[std::size_t(i)];
        }
    }
    const Capture::Timing timing = capture.timing();
    QCOMPARE(timing.sweeps, qint64(sweeps.size()));
    // Never faster than the line: two frames a sweep. (How much slower depends on the host.)
    QVERIFY2(timing.medianIntervalMs >= 1.9, qPrintable(QString::number(timing.medianIntervalMs)));
    QVERIFY(timing.maxIntervalMs >= timing.medianIntervalMs);
}

void TestCapture::triggers_data()
{
    QTest::addColumn<QString>("trigger");
    QTest::addColumn<int>("type"); // what changes on the module while the capture waits
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("before"); // ... and what it was
    QTest::addColumn<bool>("fires");
    QTest::newRow("rising") << "ActualVelocity>500" << 2 << 1500 << 0 << true;
    QTest::newRow("falling") << "3<500" << 2 << 0 << 1500 << true;
    QTest::newRow("flag bit") << "StatusFlags:bit 11" << 155 << 200 << 0 << true; // torque mode
    QTest::newRow("never fires") << "ActualVelocity>5000" << 2 << 1500 << 0 << false;
}

void TestCapture::triggers()
{
    QFETCH(QString, trigger);
    QFETCH(int, type);
    QFETCH(int, value);
    QFETCH(int, before);
    QFETCH(bool, fires);
    server->module().setParameter(0, 146, 0);
    server->module().setParameter(0, 2, before);
    if (before != 0)
        QTest::qWait(300); // up to speed
    connectHandler();
    QString why;
    const auto parsed = Capture::Trigger::parse(trigger, &why);
    QVERIFY2(parsed, qPrintable(why));
    Capture::Settings settings;
    settings.types = {3, 156};
    settings.seconds = 0.4;
    settings.trigger = *parsed;
    settings.preSweeps = 50;
    Capture capture(*handler, settings);
    // The change comes once the sweeps to keep from before it are there, however slow the host.
    const int repliesBefore = server->replyCount();
    std::thread change([&] {
        for (int waited = 0; waited < 5000 && server->replyCount() < repliesBefore + 2 * 60;
             waited += 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        server->module().setParameter(0, type, value);
    });
    const Capture::End end = capture.run();
    change.join();
    if (!fires) {
        QCOMPARE(end, Capture::End::TriggerNotFired);
        QVERIFY(capture.sweeps().empty());
        return;
    }
    QCOMPARE(end, Capture::End::Completed);
    const auto& sweeps = capture.sweeps();
    // The sweeps from before the trigger, then the one it fired on.
    QVERIFY(sweeps.size() > 51);
    const int column = parsed->type == 156 ? 1 : 0;
    const auto at = [&](std::size_t i) { return sweeps[i].values[std::size_t(column)]; };
    QVERIFY2(!parsed->fires(at(48), at(49)), qPrintable(QString("%1 %2").arg(at(48)).arg(at(49))));
    QVERIFY2(parsed->fires(at(49), at(50)), qPrintable(QString("%1 %2").arg(at(49)).arg(at(50))));
    // The duration counts from the trigger on.
    const double afterTrigger = double(sweeps.back().ns[0] - sweeps[50].ns[0]) / 1e9;
    QVERIFY2(afterTrigger > 0.35, qPrintable(QString::number(afterTrigger)));
}

void TestCapture::writesGoBetweenExchanges()
{
    // A motor stop asked for while a capture runs goes out between two of its exchanges.
    connectHandler();
    server->module().setParameter(0, 2, 800);
    Capture::Settings settings;
    settings.types = {3, 13, 1};
    settings.seconds = 0.5;
    Capture capture(*handler, settings);
    QList<QPair<int, int>> reported;
    // (Every write on the link is told by the handler, whoever makes it.)
    QObject::connect(handler.get(), &SerialUSBCommandHandler::written,
                     [&](char, char type, int value) {
                         reported << QPair<int, int>{quint8(type), value};
                     });
    QObject::connect(handler.get(), &SerialUSBCommandHandler::writeUnanswered,
                     [&](char, char type, int) {
                         reported << QPair<int, int>{quint8(type), -1};
                     });
    server->clearReceivedFrames();
    std::thread stop([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        capture.requestWrites({{2, 0}, {155, 0}});
    });
    QCOMPARE(capture.run(), Capture::End::Completed);
    stop.join();
    QCOMPARE(reported, (QList<QPair<int, int>>{{2, 0}, {155, 0}}));
    QCOMPARE(server->module().parameter(0, 2), 0);
    // Reads before and after, each request whole: the stop did not wait for the end.
    const auto frames = server->receivedFrames();
    int writeAt = -1;
    for (int i = 0; i < int(frames.size()); ++i)
        if (frames[std::size_t(i)][1] == 5 && writeAt < 0)
            writeAt = i;
    QVERIFY(writeAt > 10);
    QCOMPARE(int(frames[std::size_t(writeAt + 1)][1]), 5);
    QVERIFY(int(frames.size()) > writeAt + 10);
    QCOMPARE(int(frames[std::size_t(writeAt + 2)][1]), 6);
}

void TestCapture::settingsChecked_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("no types") << QStringList{"capture", "--seconds", "1"}
                              << "capture needs --types";
    QTest::newRow("eight types") << QStringList{"capture", "--types", "1,2,3,4,6,7,10,11",
                                                "--count", "5"}
                                 << "a capture reads 1 to 7 parameters";
    QTest::newRow("no end") << QStringList{"capture", "--types", "3"}
                            << "capture needs --seconds S or --count N";
    QTest::newRow("bad trigger") << QStringList{"capture", "--types",   "3",  "--seconds",
                                                "1",       "--trigger", "3=5"}
                                 << "a trigger is";
    QTest::newRow("trigger on a type not captured")
        << QStringList{"capture", "--types", "3", "--seconds", "1", "--trigger", "150>5"}
        << "the trigger's parameter 150 is not captured";
    QTest::newRow("option of another command")
        << QStringList{"capture", "--types", "3", "--seconds", "1", "--delay", "5"}
        << "--delay belongs to trace";
}

void TestCapture::settingsChecked()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const Result result = cli(arguments);
    QCOMPARE(result.code, 2);
    QVERIFY2(result.err.contains(message), qPrintable(result.err));
    QVERIFY(server->receivedFrames().empty());
}

void TestCapture::commandLine()
{
    QTemporaryDir dir;
    const QString csv = dir.filePath("capture.csv");
    const Result result =
        cli({"capture", "--types", "3,StatusFlags", "--count", "200", "--csv", csv});
    QCOMPARE(result.code, 0);
    const QStringList said = result.err.trimmed().split('\n');
    QVERIFY2(QRegularExpression("^captured 200 sweeps in \\d+\\.\\d{3} s: \\d+\\.\\d sweeps/s, "
                                "interval median \\d+\\.\\d{3} ms, max \\d+\\.\\d{3} ms$")
                 .match(said.last())
                 .hasMatch(),
             qPrintable(said.last()));
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 201);
    QCOMPARE(lines.first(), QString("t_ms,ActualVelocity,StatusFlags"));
    QCOMPARE(lines[1], QString("0.000,0,%1").arg((1 << 15) | (1 << 9)));
    double last = -1;
    for (const QString& line : lines.mid(1)) {
        const double t = line.section(',', 0, 0).toDouble();
        QVERIFY2(t > last || line == lines[1], qPrintable(line));
        QCOMPARE(line.section(',', 0, 0).section('.', 1).size(), 3);
        last = t;
    }
    // Without --csv the rows go to standard output.
    const Result toStdout = cli({"capture", "--types", "3", "--count", "3"});
    QCOMPARE(toStdout.code, 0);
    QCOMPARE(toStdout.out.count('\n'), 4);
    QVERIFY(toStdout.out.startsWith("t_ms,ActualVelocity\n0.000,"));
    // A trigger that never fires: no rows, exit 1.
    const QString none = dir.filePath("none.csv");
    const Result never =
        cli({"capture", "--types", "3", "--seconds", "0.3", "--trigger", "3>99999", "--csv", none});
    QCOMPARE(never.code, 1);
    QVERIFY2(never.err.contains("the trigger never fired"), qPrintable(never.err));
    QVERIFY(!QFile::exists(none));
}

void TestCapture::commandLineKeepsRowsWhenTheLinkFails()
{
    VirtualModuleServer::Faults silent;
    silent.silentAfter = 51; // the first read settles the line, then 50 sweeps of one
    server->setFaults(silent);
    QTemporaryDir dir;
    const QString csv = dir.filePath("capture.csv");
    const Result result = cli({"capture", "--types", "3", "--seconds", "5", "--csv", csv});
    QCOMPARE(result.code, 1);
    // Said as the window says it.
    QVERIFY2(
        result.err.startsWith("vure-cli: capture ended early: reading parameter 3: no answer "),
        qPrintable(result.err));
    QVERIFY2(result.err.contains("; captured 50 sweeps in "), qPrintable(result.err));
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll().count('\n'), 51);
}

void TestCapture::commandLineRowsComeWhileItRuns()
{
    // The rows are in the file while the capture still runs, and to the last one as many as the
    // closing line counts: nothing waits for the end.
    QTemporaryDir dir;
    const QString csv = dir.filePath("capture.csv");
    QProcess process;
    process.start(qEnvironmentVariable("VURE_CLI"),
                  {"--port", port(), "capture", "--types", "3", "--seconds", "4", "--csv", csv});
    QVERIFY(process.waitForStarted());
    const auto rowsNow = [&] {
        QFile file(csv);
        return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') - 1 : -1;
    };
    QTRY_VERIFY_WITH_TIMEOUT(rowsNow() > 0, 3000);
    QCOMPARE(process.state(), QProcess::Running);
    const int early = rowsNow();
    QTRY_VERIFY_WITH_TIMEOUT(rowsNow() > early, 3000);
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitCode(), 0);
    const QString said = QString::fromUtf8(process.readAllStandardError()).trimmed();
    const auto counted = QRegularExpression("^captured (\\d+) sweeps").match(said);
    QVERIFY2(counted.hasMatch(), qPrintable(said));
    QCOMPARE(rowsNow(), counted.captured(1).toInt());
}

QTEST_GUILESS_MAIN(TestCapture)
#include "tst_capture.moc"
