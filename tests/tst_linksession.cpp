// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/serialusbcommandhandler.h"
#include "module/linksession.h"
#include "sim/virtualmoduleserver.h"
#include "tests/support/messagecapture.h"
#include "tests/support/stallprobe.h"
#include "tests/support/stdoutcapture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using State = LinkSession::State;

// The link's life without any window: open, lost, waited for, back, and what stays unstored.
class TestLinkSession : public QObject
{
    Q_OBJECT

private slots:
    // Each test starts from a fresh message capture, a started module server, a handler and a
    // session built on that handler's pointer.
    void init();
    void cleanup();
    void openAndClose();
    void missingPortIsNoWait();
    void reconnectKeepsTheTruthAboutUnstored_data();
    void reconnectKeepsTheTruthAboutUnstored();
    void echoAndMotionAreNotCounted();
    void storeKeepsWhatFailed();
    void silentModuleNeverBlocks();
    void operationHoldsTheReconnection();

private:
    // Returns true once the session reaches state, or false after ms milliseconds; the default of
    // 5000 ms bounds every wait on the link.
    bool settle(State state, int ms = 5000);
    QString linkPath() const { return dir.filePath("module"); }
    // plugIn makes linkPath a symbolic link to a server's device path, and unplug removes it, so a
    // session opened on linkPath sees its port come and go.
    bool plugIn(VirtualModuleServer& module);
    void unplug();

    QTemporaryDir dir;
    std::unique_ptr<VirtualModuleServer> server;
    std::unique_ptr<SerialUSBCommandHandler> handler;
    std::unique_ptr<LinkSession> session;
    std::unique_ptr<MessageCapture> messages;
};

void TestLinkSession::init()
{
    messages = std::make_unique<MessageCapture>();
    server = std::make_unique<VirtualModuleServer>();
    QVERIFY(server->start());
    handler = std::make_unique<SerialUSBCommandHandler>();
    session = std::make_unique<LinkSession>(handler.get());
}

void TestLinkSession::cleanup()
{
    // The session goes first because it was built on the handler's pointer; removing the link also
    // covers a test that ended with the port plugged in.
    session.reset();
    handler.reset();
    server.reset();
    QFile::remove(linkPath());
    messages.reset();
}

bool TestLinkSession::settle(State state, int ms)
{
    // qWaitFor keeps processing events while it polls, so the session's own timers and signals run
    // during the wait.
    return QTest::qWaitFor([&] { return session->state() == state; }, ms);
}

bool TestLinkSession::plugIn(VirtualModuleServer& module)
{
    // QFile::link returns false when linkPath already exists, so a second plugIn without an unplug
    // fails its QVERIFY.
    return QFile::link(QString::fromStdString(module.devicePath()), linkPath());
}

void TestLinkSession::unplug()
{
    QFile::remove(linkPath());
}

void TestLinkSession::openAndClose()
{
    QSignalSpy states(session.get(), &LinkSession::stateChanged);
    QSignalSpy opened(session.get(), &LinkSession::opened);
    session->open(QString::fromStdString(server->devicePath()), 0);
    // open only starts the connection: right after it the state is Connecting, and Open comes
    // later from the event loop.
    QCOMPARE(session->state(), State::Connecting);
    QVERIFY(settle(State::Open));
    QCOMPARE(opened.size(), 1);
    // The opened argument is false on a first open and true after a reconnection, as checked at
    // the end of reconnectKeepsTheTruthAboutUnstored.
    QCOMPARE(opened.at(0).at(0).toBool(), false);
    QVERIFY(handler->isDeviceOpen());
    QCOMPARE(session->stateText(), "connected to " + QString::fromStdString(server->devicePath()));

    session->close();
    QCOMPARE(session->state(), State::Closed);
    QCOMPARE(session->stateText(), QString("not connected"));
    QVERIFY(!handler->isDeviceOpen());
    QList<State> seen;
    for (const auto& args : states)
        seen << args.at(0).value<State>();
    // Exactly three state changes are expected, in this order, with nothing repeated between them.
    QCOMPARE(seen, (QList<State>{State::Connecting, State::Open, State::Closed}));
}

void TestLinkSession::missingPortIsNoWait()
{
    StdoutCapture out;
    session->open("/dev/ttyVURE-none", 0);
    // A port that does not exist ends in Closed with a reason, not in Waiting for it to appear.
    QVERIFY(settle(State::Closed));
    QCOMPARE(session->stateText(), QString("cannot open /dev/ttyVURE-none: no such port"));
}

void TestLinkSession::reconnectKeepsTheTruthAboutUnstored_data()
{
    QTest::addColumn<bool>("restarted");
    QTest::addColumn<int>("countAfter");
    QTest::addColumn<QString>("notice");
    // With the same server plugged back in, the one unstored change still counts and no notice
    // comes; with a fresh server, the count drops to 0 and the notice names the lost change.
    QTest::newRow("the module kept its values") << false << 1 << QString();
    QTest::newRow("the module restarted")
        << true << 0
        << QString("the module restarted: 1 unstored change was lost: MaxRampVelocity (4)");
}

void TestLinkSession::reconnectKeepsTheTruthAboutUnstored()
{
    QFETCH(bool, restarted);
    QFETCH(int, countAfter);
    QFETCH(QString, notice);

    QVERIFY(plugIn(*server));
    session->open(linkPath(), 0);
    QVERIFY(settle(State::Open));
    QVERIFY(handler->write(0, 4, 3300).isAnswered());
    // Only the write of type 4 is counted: the write of type 2 leaves unstoredChanges at one
    // entry.
    handler->write(0, 2, 500); // a motion target: not a setting
    QCOMPARE(session->unstoredChanges(), QStringList{"MaxRampVelocity (4)"});

    QSignalSpy lost(session.get(), &LinkSession::lost);
    QSignalSpy notices(session.get(), &LinkSession::notice);
    QSignalSpy opened(session.get(), &LinkSession::opened);
    unplug();
    QVERIFY(settle(State::Waiting));
    QCOMPARE(lost.size(), 1);
    QCOMPARE(session->stateText(),
             QString("connection lost: the port went away; waiting for the port to come back"));
    // Lost is not forgotten: the count stays while the port is waited for.
    QCOMPARE(session->unstoredCount(), 1);

    // Declared outside the if so that a fresh server lives until the end of the test, after the
    // session reconnects to it.
    std::unique_ptr<VirtualModuleServer> fresh;
    if (restarted) {
        fresh = std::make_unique<VirtualModuleServer>();
        QVERIFY(fresh->start());
    }
    QVERIFY(plugIn(restarted ? *fresh : *server));
    QVERIFY(settle(State::Open));
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened.at(0).at(0).toBool(), true);
    QCOMPARE(session->unstoredCount(), countAfter);
    // An empty spy is compared as a null QString, which matches the empty notice of the first data
    // row.
    QCOMPARE(notices.isEmpty() ? QString() : notices.last().at(0).toString(), notice);
    session->close();
}

void TestLinkSession::echoAndMotionAreNotCounted()
{
    bool echoing = false;
    // While the echo test returns true, writes are not counted, so the first write of type 6 is
    // skipped.
    session->setEchoTest([&] { return echoing; });
    session->open(QString::fromStdString(server->devicePath()), 0);
    QVERIFY(settle(State::Open));
    echoing = true;
    handler->write(0, 6, 2000);
    echoing = false;
    handler->write(0, 155, 100);
    handler->write(1, 6, 1000); // another motor/bank
    // Neither type 155 nor motor/bank 1 adds to the count, so it is still 0 here.
    QCOMPARE(session->unstoredCount(), 0);
    handler->write(0, 6, 2100);
    // A change noted directly is listed like a handler write, in type order, with its name.
    session->noteWritten(177, 400); // an import's write
    QCOMPARE(session->unstoredChanges(), (QStringList{"MaxCurrent (6)", "StartCurrent (177)"}));
}

void TestLinkSession::storeKeepsWhatFailed()
{
    session->open(QString::fromStdString(server->devicePath()), 0);
    QVERIFY(settle(State::Open));
    for (int type : {4, 6, 253})
        session->noteWritten(type, 1);
    // Every noted type except those listed is taken as stored: 4 and 253 go, 6 stays, and 100 adds
    // nothing because it was never written.
    session->noteStoredExcept({6, 100});
    QCOMPARE(session->unstoredChanges(), QStringList{"MaxCurrent (6)"});
    session->noteStoredExcept({});
    QCOMPARE(session->unstoredCount(), 0);
}

void TestLinkSession::silentModuleNeverBlocks()
{
    VirtualModuleServer::Faults silent;
    silent.silent = true;
    // A silent module never answers, so the session moves to Waiting and keeps retrying rather
    // than opening.
    server->setFaults(silent);
    // How long this thread, the window's, ever keeps an event waiting.
    StallProbe probe;
    session->open(QString::fromStdString(server->devicePath()), 0);
    QVERIFY(settle(State::Waiting));
    QCOMPARE(session->stateText(), "no answer from the module on " +
                                       QString::fromStdString(server->devicePath()) +
                                       "; waiting for it to answer");
    // Several tries of half a second each go by, none of them on this thread.
    QTest::qWait(2500);
    // At most 20 ms of stall on this thread, while two or more received frames show that the
    // retries did go out.
    QVERIFY2(probe.longestMs() <= 20, qPrintable(QString("stalled %1 ms").arg(probe.longestMs())));
    QVERIFY(server->receivedFrames().size() >= 2);

    // Close ends the wait at once, also with a try under way.
    QElapsedTimer timer;
    timer.start();
    // close returns Closed at once; the timer shows that it does not wait out a retry already
    // under way.
    session->close();
    QCOMPARE(session->state(), State::Closed);
    // Not the rest of a half-second try.
    QVERIFY2(timer.elapsed() < 100, qPrintable(QString::number(timer.elapsed())));
}

void TestLinkSession::operationHoldsTheReconnection()
{
    QVERIFY(plugIn(*server));
    session->open(linkPath(), 0);
    QVERIFY(settle(State::Open));
    unplug();
    QVERIFY(settle(State::Waiting));
    // Between beginOperation and endOperation no reconnection happens: the port is back for 1.5 s
    // and the state stays Waiting.
    session->beginOperation();
    QVERIFY(plugIn(*server));
    QTest::qWait(1500);
    QCOMPARE(session->state(), State::Waiting);
    session->endOperation();
    // Once endOperation is called, the held reconnection goes ahead and the session reaches Open.
    QVERIFY(settle(State::Open));
}

QTEST_GUILESS_MAIN(TestLinkSession)
#include "tst_linksession.moc"
