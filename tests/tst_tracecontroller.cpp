// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/valuecheckerthread.h"
#include "tests/support/messagecapture.h"
#include "widgets/wtracecontroller.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QThread>

#include <algorithm>

// Tests the trace controller widget, which runs a ticker thread and emits requestTraceValues on
// each tick while polling and while the link is open. Each test drives the widget only through its
// Start and Stop buttons, its delay spin box and setLinkOpen, and observes it through signal spies
// and through the messages captured for that test. Start is enabled only after setLinkOpen(true),
// so most tests call it first. Ticks come from another thread and queue on the event loop, so a
// test must process events before counting requests; long minimum delays make the immediate tick
// the only one a test sees.
class TestTraceController : public QObject
{
    Q_OBJECT

private slots:
    // A fresh capture for each test, so the message counts in startAndStop see only that test's
    // start and stop.
    void init() { messages = std::make_unique<MessageCapture>(); }
    void cleanup() { messages.reset(); }

    void traceListStaysUniqueInOrder();
    void delayAfterMinimum();
    void startAndStop();
    void ticksFollowTheDelay();
    void startAfterStopPollsAgain();
    void shutdownWhilePolling();
    void closedLinkEndsPolling();
    void ticksDuringAPoll_data();
    void ticksDuringAPoll();
    void tickQueuedBeforeStopIsServed();

private:
    // findChild matches on the object name and returns nullptr when no child has it.
    static QPushButton* button(WTraceController& c, const char* name)
    {
        return c.findChild<QPushButton*>(name);
    }
    std::unique_ptr<MessageCapture> messages;
};

void TestTraceController::traceListStaysUniqueInOrder()
{
    WTraceController controller;
    QList<char> velocity{3, 13}, position{1, 0}, current{char(155), char(150)},
        more{1, char(150), 3, char(156)};
    // The lists are merged in order and a repeat keeps its first place: of more, only 156 is new,
    // so it goes last and 1, 150 and 3 are not added again.
    for (QList<char>* list : {&velocity, &position, &current, &more})
        controller.addTraceTypes(list);
    QCOMPARE(*controller.traceTypes(), (QList<char>{3, 13, 1, 0, char(155), char(150), char(156)}));
}

void TestTraceController::delayAfterMinimum()
{
    WTraceController controller;
    auto* delay = controller.findChild<QSpinBox*>("sbDelay");
    // The spin box shows 20 while the ticker runs at 100 before any minimum is set;
    // setMinimumDelay(200) then raises both to 200.
    QCOMPARE(delay->value(), 20);
    QCOMPARE(controller.ticker()->currentDelay(), 100);
    controller.setMinimumDelay(200);
    QCOMPARE(delay->value(), 200);
    QCOMPARE(delay->minimum(), 200);
    QCOMPARE(delay->maximum(), 100000);
    QCOMPARE(controller.ticker()->currentDelay(), 200);
    // A later change in the spin box reaches the ticker directly.
    delay->setValue(1234);
    QCOMPARE(controller.ticker()->currentDelay(), 1234);
}

void TestTraceController::startAndStop()
{
    WTraceController controller;
    // With a 100 s delay only the tick given at once on Start falls inside the test.
    controller.setMinimumDelay(100000); // one tick per run: the one at once
    QSignalSpy start(&controller, &WTraceController::start);
    QSignalSpy stop(&controller, &WTraceController::stop);
    QSignalSpy requests(&controller,
                        qOverload<char, QList<char>*>(&WTraceController::requestTraceValues));
    // Without a link, Start is disabled and startPolling emits nothing.
    QVERIFY(!button(controller, "btnStart")->isEnabled()); // no link, nothing to poll
    controller.startPolling();
    QCOMPARE(start.size(), 0);
    controller.setLinkOpen(true);
    QVERIFY(button(controller, "btnStart")->isEnabled());
    QVERIFY(!button(controller, "btnStop")->isEnabled());

    button(controller, "btnStart")->click();
    QCOMPARE(start.size(), 1);
    QVERIFY(!button(controller, "btnStart")->isEnabled());
    QVERIFY(button(controller, "btnStop")->isEnabled());
    // The first request comes at once, with the controller's own (empty) list.
    QTRY_COMPARE_WITH_TIMEOUT(requests.size(), 1, 5000);
    QCOMPARE(requests.at(0).at(0).value<char>(), char(0));
    // The same pointer as traceTypes() is passed, not a list built for the signal.
    QCOMPARE(requests.at(0).at(1).value<QList<char>*>(), controller.traceTypes());

    button(controller, "btnStop")->click();
    QCOMPARE(stop.size(), 1);
    QVERIFY(button(controller, "btnStart")->isEnabled());
    QVERIFY(!button(controller, "btnStop")->isEnabled());
    // Wait for the ticker thread to end, then 50 ms more to show that no late request arrives.
    QTRY_VERIFY(controller.ticker()->isFinished());
    QTest::qWait(50);
    QCOMPARE(requests.size(), 1);
    // The log shows exactly one start and one stop of the checker thread.
    QVERIFY(messages->count("ValueCheckerThread::start ") == 1);
    QVERIFY(messages->count("ValueCheckerThread::stop ") == 1);
}

void TestTraceController::ticksFollowTheDelay()
{
    WTraceController controller;
    controller.setLinkOpen(true);
    controller.findChild<QSpinBox*>("sbDelay")->setValue(30);
    QSignalSpy requests(&controller,
                        qOverload<char, QList<char>*>(&WTraceController::requestTraceValues));
    button(controller, "btnStart")->click();
    // A 30 ms delay gives four requests well inside the 5 s limit.
    QTRY_VERIFY_WITH_TIMEOUT(requests.size() >= 4, 5000);
    button(controller, "btnStop")->click();
    QTRY_VERIFY(controller.ticker()->isFinished());
    QCoreApplication::processEvents(); // a tick queued before Stop still arrives
    const int after = int(requests.size());
    QTest::qWait(100);
    QCOMPARE(int(requests.size()), after); // no tick after Stop
}

void TestTraceController::startAfterStopPollsAgain()
{
    WTraceController controller;
    controller.setLinkOpen(true);
    controller.setMinimumDelay(100000);
    QSignalSpy requests(&controller,
                        qOverload<char, QList<char>*>(&WTraceController::requestTraceValues));
    button(controller, "btnStart")->click();
    QTRY_COMPARE_WITH_TIMEOUT(requests.size(), 1, 5000);
    // Stop and Start again while the ticker's 100 s sleep has just begun.
    QElapsedTimer timer;
    timer.start();
    button(controller, "btnStop")->click();
    button(controller, "btnStart")->click();
    // Stop must cut the 100 s sleep short; otherwise the second request would arrive only after
    // the timeout.
    QTRY_COMPARE_WITH_TIMEOUT(requests.size(), 2, 5000);
    // The whole Stop, Start and second request takes less than 5 s.
    QVERIFY(timer.elapsed() < 5000);
    QVERIFY(controller.ticker()->isRunning());
    button(controller, "btnStop")->click();
}

void TestTraceController::shutdownWhilePolling()
{
    auto controller = std::make_unique<WTraceController>();
    controller->setMinimumDelay(100000);
    controller->setLinkOpen(true);
    button(*controller, "btnStart")->click();
    QTRY_VERIFY(controller->ticker()->isRunning());
    QElapsedTimer timer;
    timer.start();
    controller.reset(); // stops and waits for the ticker instead of leaving it running
    QVERIFY(timer.elapsed() < 5000);
}

void TestTraceController::closedLinkEndsPolling()
{
    WTraceController controller;
    controller.setMinimumDelay(100000);
    controller.setLinkOpen(true);
    QSignalSpy stop(&controller, &WTraceController::stop);
    QSignalSpy polling(&controller, &WTraceController::pollingChanged);
    button(controller, "btnStart")->click();
    controller.setLinkOpen(false);
    // Losing the link stops polling by itself: one stop signal, and pollingChanged fires twice,
    // once for Start and once for the close.
    QCOMPARE(stop.size(), 1);
    QCOMPARE(polling.size(), 2);
    QVERIFY(!controller.isPolling());
    QVERIFY(!button(controller, "btnStart")->isEnabled());
    QVERIFY(!button(controller, "btnStop")->isEnabled());
    controller.setLinkOpen(true);
    QVERIFY(button(controller, "btnStart")->isEnabled());
}

void TestTraceController::ticksDuringAPoll_data()
{
    QTest::addColumn<int>("pollMs");
    QTest::addColumn<int>("delayMs");
    // A tick that comes while a poll runs is served right after it: slow polls follow one
    // another at once instead of waiting for the next tick.
    QTest::newRow("poll a little slower than the delay") << 100 << 90;
    // Many ticks during one poll: still only one waits, the polls do not pile up.
    QTest::newRow("poll ten times the delay") << 100 << 10;
}

// The slot sleeps pollMs on the event loop's thread, so ticks arrive while it is busy. With a 100
// ms poll and a 10 ms delay about ten ticks come during one poll, yet the next poll starts about
// 100 ms later, not ten times in a row.
void TestTraceController::ticksDuringAPoll()
{
    QFETCH(int, pollMs);
    QFETCH(int, delayMs);
    WTraceController controller;
    controller.setLinkOpen(true);
    auto* delay = controller.findChild<QSpinBox*>("sbDelay");
    delay->setMinimum(10);
    delay->setValue(delayMs);
    QElapsedTimer clock;
    clock.start();
    QList<qint64> starts;
    connect(&controller, qOverload<char, QList<char>*>(&WTraceController::requestTraceValues), this,
            [&] {
                starts << clock.elapsed();
                QThread::msleep(ulong(pollMs));
            });
    button(controller, "btnStart")->click();
    // Keep the event loop running for 1.2 s, which is room for at most twelve 100 ms polls; at
    // least five are required.
    while (clock.elapsed() < 1200)
        QCoreApplication::processEvents();
    button(controller, "btnStop")->click();
    const int atStop = int(starts.size());
    QVERIFY2(atStop >= 5, qPrintable(QString::number(atStop)));
    QList<qint64> gaps;
    for (int i = 1; i < atStop; ++i)
        gaps << starts[i] - starts[i - 1];
    std::sort(gaps.begin(), gaps.end());
    // Back to back: the gap is the poll itself, not the poll plus most of a delay.
    QVERIFY2(gaps[gaps.size() / 2] < pollMs + 40,
             qPrintable(QString("median gap %1 ms").arg(gaps[gaps.size() / 2])));
    // No two polls overlap: each gap is at least one whole poll.
    QVERIFY2(gaps.first() >= pollMs, qPrintable(QString::number(gaps.first())));
    // After Stop at most the one tick that was waiting is served.
    clock.restart();
    while (clock.elapsed() < 300)
        QCoreApplication::processEvents();
    // After Stop the one tick that was waiting may still be served.
    QVERIFY2(starts.size() <= atStop + 1, qPrintable(QString::number(starts.size() - atStop)));
}

void TestTraceController::tickQueuedBeforeStopIsServed()
{
    WTraceController controller;
    controller.setLinkOpen(true);
    controller.setMinimumDelay(100000);
    QSignalSpy requests(&controller,
                        qOverload<char, QList<char>*>(&WTraceController::requestTraceValues));
    button(controller, "btnStart")->click();
    // The ticker's first tick is queued; Stop comes before it is handled.
    QTRY_VERIFY(controller.ticker()->isRunning());
    // No events are processed during this sleep, so the first tick stays queued until after Stop.
    QThread::msleep(50);
    button(controller, "btnStop")->click();
    QCOMPARE(requests.size(), 0);
    QCoreApplication::processEvents();
    QCOMPARE(requests.size(), 1);
    // A tick that finds the link closed asks for nothing.
    button(controller, "btnStart")->click();
    controller.setLinkOpen(false);
    QTest::qWait(50);
    QCOMPARE(requests.size(), 1);
}

QTEST_MAIN(TestTraceController)
#include "tst_tracecontroller.moc"
