// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/serialusbcommandhandler.h"
#include "link/serialusbdevice.h"
#include "sim/virtualmoduleserver.h"
#include "tests/support/messagecapture.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

using Timing = VirtualModuleServer::LineTiming;

// The virtual module with the timing of real lines: a slow serial line, USB frames, a USB-serial
// adapter's latency timer. The handler must behave there as at pseudo-terminal speed.
class TestLineTiming : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void exchangeTakesTheLinesTime_data();
    void exchangeTakesTheLinesTime();
    void repliesOnUsbFrames();
    void handlerAt9600Baud();

private:
    void connectAt(const Timing& timing, int baud);
    // The time of each of n reads of parameter 4, in milliseconds.
    QList<double> exchanges(int n);

    std::unique_ptr<MessageCapture> messages;
    std::unique_ptr<VirtualModuleServer> server;
    std::unique_ptr<SerialUSBCommandHandler> handler;
};

void TestLineTiming::init()
{
    messages = std::make_unique<MessageCapture>();
    server = std::make_unique<VirtualModuleServer>();
    server->freezeMotor(true);
    QVERIFY(server->start());
    handler = std::make_unique<SerialUSBCommandHandler>();
}

void TestLineTiming::cleanup()
{
    handler.reset();
    server.reset();
    messages.reset();
}

void TestLineTiming::connectAt(const Timing& timing, int baud)
{
    server->setLineTiming(timing);
    auto* device = new SerialUSBDevice(QString::fromStdString(server->devicePath()));
    if (baud > 0)
        device->setBaudRate(baud);
    handler->setDevice(device);
    handler->open();
    QVERIFY(handler->isDeviceOpen());
}

QList<double> TestLineTiming::exchanges(int n)
{
    QList<double> times;
    QSignalSpy values(handler.get(), &SerialUSBCommandHandler::requestedValue);
    QElapsedTimer timer;
    for (int i = 0; i < n; ++i) {
        timer.start();
        handler->requestValue(0, 4);
        times << double(timer.nsecsElapsed()) / 1e6;
    }
    if (values.size() != n)
        times.clear();
    return times;
}

void TestLineTiming::exchangeTakesTheLinesTime_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("latencyMs");
    QTest::addColumn<double>("shortestMs");
    // 18 bytes of 10 bits at 9600 baud take 18.75 ms; a short reply waits out the adapter's
    // latency timer.
    QTest::newRow("9600 baud") << 9600 << 0 << 18.75;
    QTest::newRow("16 ms adapter latency") << 0 << 16 << 16.0;
}

void TestLineTiming::exchangeTakesTheLinesTime()
{
    QFETCH(int, baud);
    QFETCH(int, latencyMs);
    QFETCH(double, shortestMs);
    Timing timing;
    timing.baud = baud;
    timing.latencyMs = latencyMs;
    connectAt(timing, baud);
    const QList<double> times = exchanges(5);
    QCOMPARE(times.size(), 5);
    // No exchange can be faster than the line. How little the handler adds is a figure of the
    // link benchmark; here it only must not wait out its limit.
    for (double time : times)
        QVERIFY2(time >= shortestMs && time < 500.0, qPrintable(QString::number(time)));
    QVERIFY(messages->lines().filter("communicationTimeouted").isEmpty());
}

void TestLineTiming::repliesOnUsbFrames()
{
    Timing timing;
    timing.usbFrameMs = 1;
    connectAt(timing, 0);
    QSignalSpy closed(handler.get(), &SerialUSBCommandHandler::deviceClosed);
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(exchanges(20).size(), 20);
    // Each request reaches the module after the previous reply's frame, so its reply waits for a
    // later frame: 20 exchanges span at least 19 frames (at pseudo-terminal speed, a fraction of
    // one). Where in a frame replies leave is a figure of the link benchmark.
    QVERIFY2(timer.nsecsElapsed() >= 19'000'000, qPrintable(QString::number(timer.nsecsElapsed())));
    QCOMPARE(closed.size(), 0);
    QVERIFY(messages->lines().filter("communicationTimeouted").isEmpty());
}

void TestLineTiming::handlerAt9600Baud()
{
    Timing timing;
    timing.baud = 9600;
    connectAt(timing, 9600);
    QSignalSpy closed(handler.get(), &SerialUSBCommandHandler::deviceClosed);
    // No spurious time-out over a run of exchanges.
    QCOMPARE(exchanges(20).size(), 20);
    QCOMPARE(closed.size(), 0);

    // A reply that ends after the limit: that exchange fails, the link stays, and the straggler
    // is not taken as the next answer.
    VirtualModuleServer::Faults late;
    late.lateReplyOn = int(server->receivedFrames().size()) + 1; // the next reply
    late.lateMs = 520;
    server->setFaults(late);
    server->module().setParameter(0, 6, 2222);
    QSignalSpy values(handler.get(), &SerialUSBCommandHandler::requestedValue);
    handler->requestValue(0, 4);
    QCOMPARE(values.size(), 0);
    QVERIFY(handler->isDeviceOpen());
    handler->requestValue(0, 6);
    QCOMPARE(values.size(), 1);
    QCOMPARE(values.at(0).at(2).toInt(), 2222);
    QCOMPARE(closed.size(), 0);
}

QTEST_GUILESS_MAIN(TestLineTiming)
#include "tst_linetiming.moc"
