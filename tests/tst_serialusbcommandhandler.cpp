// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/serialusbcommandhandler.h"
#include "link/serialusbdevice.h"
#include "sim/virtualmoduleserver.h"
#include "tests/support/messagecapture.h"
#include "tests/support/stdoutcapture.h"
#include "tests/support/wire.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

using Faults = VirtualModuleServer::Faults;
// Registers the fault set as a metatype so that replyFaults_data can declare a Faults column and
// QFETCH can read it back.
Q_DECLARE_METATYPE(Faults)

class TestSerialUSBCommandHandler : public QObject
{
    Q_OBJECT

private slots:
    // Every test gets a fresh message capture, server and handler, so faults, received frames and
    // captured lines from one test never reach the next.
    void init();
    void cleanup();

    void readExchangeAndDiagnostics();
    void eachSlot_data();
    void eachSlot();
    void traceValues();
    void silentModuleDuringTrace();
    void noDevice();
    void closeWithoutDevice();
    void openAndCloseLines();
    void failedOpenFailsFast();
    void replyFaults_data();
    void replyFaults();
    void refusedTraceEntrySkipped();
    void lateAnswerNotTakenForTheNext();
    void staleBytesDiscarded();
    void hangUpClosesLink();
    void replacedDeviceReleased();
    void lateReplyIsNoValue();
    void corruptedReplyFailsEarly();
    void floodIsSummarised();

private:
    void connectHandler(const Faults& faults = {});
    QString port() const { return QString::fromStdString(server->devicePath()); }

    std::unique_ptr<VirtualModuleServer> server;
    std::unique_ptr<SerialUSBCommandHandler> handler;
    std::unique_ptr<MessageCapture> messages;
};

void TestSerialUSBCommandHandler::init()
{
    messages = std::make_unique<MessageCapture>();
    server = std::make_unique<VirtualModuleServer>();
    server->freezeMotor(true); // live values hold still while the link is examined
    // A server that fails to start fails the test in init, before the test slot runs.
    QVERIFY(server->start());
    handler = std::make_unique<SerialUSBCommandHandler>();
}

// Tears down in the reverse of init: the handler that uses the port goes first, then the server
// that provides it, and the capture goes last so it still catches any lines printed on the way.
void TestSerialUSBCommandHandler::cleanup()
{
    handler.reset();
    server.reset();
    messages.reset();
}

// Faults are set before the device is opened, so they apply from the first exchange. The capture
// is cleared last, so the open's own lines never appear in a test's expected messages. The device
// is created with new and handed to the handler; the test keeps no pointer to it.
void TestSerialUSBCommandHandler::connectHandler(const Faults& faults)
{
    server->setFaults(faults);
    handler->setDevice(new SerialUSBDevice(port()));
    handler->open();
    QVERIFY(handler->isDeviceOpen());
    messages->clear();
}

// A single read of parameter 3 on bank 0 puts exactly one nine-byte frame on the wire and emits
// requestedValue once, carrying the value set on the module. It also prints four debug lines: the
// request logged twice, then the reply logged twice, each once as a short list and once as a
// nine-field list.
void TestSerialUSBCommandHandler::readExchangeAndDiagnostics()
{
    connectHandler();
    server->module().setParameter(0, 3, 42);
    QSignalSpy values(handler.get(), &SerialUSBCommandHandler::requestedValue);

    handler->requestValue(0, 3);

    QCOMPARE(server->receivedFrames().size(), std::size_t(1));
    // hexOf renders the frame as space-separated hex bytes, so comparing the whole string pins
    // every byte, the last one included.
    QCOMPARE(hexOf(server->receivedFrames().at(0)), QString("01 06 03 00 00 00 00 00 0A"));
    QCOMPARE(values.size(), 1);
    // The signal's bank and type are chars, so the expected list wraps them as char QVariants to
    // match its argument types.
    QCOMPARE(values.at(0),
             (QVariantList{QVariant::fromValue(char(0)), QVariant::fromValue(char(3)), 42}));
    // Each line ends in a space and quotes the text because qDebug separates items with spaces and
    // quotes QStrings.
    QCOMPARE(messages->lines(),
             (QStringList{
                 "\"ZEVARequest[1, 6, 3, 0, 0, 10]\" ",
                 "\"ZEVARequest[0x001, 0x006, 0x003, 0x000, 0x000, 0x000, 0x000, 0x000, 0x010]\" ",
                 "\"ZEVAUSBReply[0x002, 0x001, 0x100, 0x006, 0x042, 0x000, 0x000, 0x000, 0x151]\" ",
                 "\"ZEVAUSBReply[2, 1, 100, 6, 42, 151]\" ",
             }));
}

// Each row names a handler call as text, the exact frame it must send, and what it must produce.
// That outcome is a signal rendered as text, or for doMove the last captured message line.
void TestSerialUSBCommandHandler::eachSlot_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("wire");
    QTest::addColumn<QString>("outcome");

    QTest::newRow("changeValue") << "changeValue(0, 4, 1000)"
                                 << "01 05 04 00 00 00 03 E8 F5"
                                 << "requestedValue(0, 4, 1000)";
    // The signal carries the module's answer, not the value requested.
    QTest::newRow("changeValue clamped by module") << "changeValue(0, 146, 5)"
                                                   << "01 05 92 00 00 00 00 05 9D"
                                                   << "requestedValue(0, 146, 1)";
    // A type of 253 does not fit a signed char. The row checks that it still goes out as the byte
    // FD and is reported back as 253.
    QTest::newRow("changeValue 253") << "changeValue(0, 253, 8)"
                                     << "01 05 FD 00 00 00 00 08 0B"
                                     << "requestedValue(0, 253, 8)";
    // doMove emits neither value signal; its only visible outcome is the debug line echoing the
    // value.
    QTest::newRow("doMove") << "doMove(0, 4, 0, 5000)"
                            << "01 04 00 00 00 00 13 88 A0"
                            << "reply:  \"5000\" ";
    // The reported status and value come from the module's reply: the 500 sent comes back as 0
    // with status 2.
    QTest::newRow("doRequest unknown command") << "doRequest(1, 2, 0, 500)"
                                               << "01 01 02 00 00 00 01 F4 F9"
                                               << "requestResult(0, 1, 2, 0)";
    // The bank of 200 survives the char round trip in both directions, on the wire as C8 and in
    // the signal as 200.
    QTest::newRow("doRequest bank 200") << "doRequest(6, 253, 200, 0)"
                                        << "01 06 FD C8 00 00 00 00 CC"
                                        << "requestResult(200, 6, 100, 8)";
}

// Parses the call string from the row, invokes the matching slot once, then checks the single
// frame the server received against the row's outcome.
void TestSerialUSBCommandHandler::eachSlot()
{
    QFETCH(QString, call);
    QFETCH(QString, wire);
    QFETCH(QString, outcome);

    connectHandler();
    QStringList emitted;
    // Casting through quint8 prints a char as 0 to 255, so a type of 253 reads "253" rather than
    // "-3".
    auto byte = [](char c) { return QString::number(quint8(c)); };
    // Handler and test live in one thread, so these connections are direct and emitted is filled
    // before the handler call returns.
    connect(
        handler.get(), &SerialUSBCommandHandler::requestedValue, this,
        [&](char bank, char type, int value) {
            emitted << QString("requestedValue(%1, %2, %3)").arg(byte(bank), byte(type)).arg(value);
        });
    connect(handler.get(), &SerialUSBCommandHandler::requestResult, this,
            [&](char bank, char command, char status, int value) {
                emitted << QString("requestResult(%1, %2, %3, %4)")
                               .arg(byte(bank), byte(command), byte(status))
                               .arg(value);
            });

    // Example: "doMove(0, 4, 0, 5000)" gives "0, 4, 0, 5000)" after the first '(', then chopped(1)
    // drops the ")" and split yields ["0", "4", "0", "5000"].
    const QStringList args = call.section('(', 1).chopped(1).split(", ");
    auto arg = [&](int i) { return args.at(i).toInt(); };
    // Any name other than changeValue or doMove falls through to doRequest.
    const QString name = call.section('(', 0, 0);
    if (name == "changeValue")
        handler->changeValue(char(arg(0)), char(arg(1)), arg(2));
    else if (name == "doMove")
        handler->doMove(char(arg(0)), char(arg(1)), char(arg(2)), arg(3));
    else
        handler->doRequest(char(arg(0)), char(arg(1)), char(arg(2)), arg(3));

    // Exactly one frame per call proves the handler sent no retry or extra request.
    QCOMPARE(server->receivedFrames().size(), std::size_t(1));
    QCOMPARE(hexOf(server->receivedFrames().at(0)), wire);
    if (name == "doMove") {
        QVERIFY(emitted.isEmpty());
        QCOMPARE(messages->lines().last(), outcome);
    } else {
        QCOMPARE(emitted, QStringList{outcome});
    }
}

// A trace of four types sends one request per type, in order, and answers each through
// requestedTraceValue; requestedValue stays silent throughout.
void TestSerialUSBCommandHandler::traceValues()
{
    connectHandler();
    server->module().setParameter(0, 1, -5);
    // char(156) is negative where char is signed. The test checks that it still goes out as 9C and
    // comes back as 156.
    QList<char> types{3, 13, 1, char(156)};
    QSignalSpy trace(handler.get(), &SerialUSBCommandHandler::requestedTraceValue);
    QSignalSpy values(handler.get(), &SerialUSBCommandHandler::requestedValue);

    handler->requestTraceValues(0, &types);

    QCOMPARE(trace.size(), 4);
    QCOMPARE(values.size(), 0);
    // Entry 2 is type 1, whose value was set to -5 above, so a negative value must survive the
    // reply decoding.
    QCOMPARE(trace.at(2).at(1).value<char>(), char(1));
    QCOMPARE(trace.at(2).at(2).toInt(), -5);
    QCOMPARE(trace.at(3).at(1).value<char>(), char(156));
    QCOMPARE(trace.at(3).at(2).toInt(), (1 << 15) | (1 << 9));
    // The fourth frame sent is the request for type 156.
    QCOMPARE(hexOf(server->receivedFrames().at(3)), QString("01 06 9C 00 00 00 00 00 A3"));
}

// With a silent module, the first trace entry waits out the reply limit and the link is closed.
// The remaining two entries then find the device closed and fail without sending. Each of the
// three entries emits deviceClosed, but only one frame ever reaches the server and only one
// timeout line is logged.
void TestSerialUSBCommandHandler::silentModuleDuringTrace()
{
    Faults faults;
    faults.silent = true;
    connectHandler(faults);
    QList<char> types{3, 13, 1};
    QSignalSpy trace(handler.get(), &SerialUSBCommandHandler::requestedTraceValue);
    QList<qint64> closedAt;
    QElapsedTimer timer;
    connect(handler.get(), &SerialUSBCommandHandler::deviceClosed, this,
            [&] { closedAt << timer.elapsed(); });

    timer.start();
    handler->requestTraceValues(0, &types);

    QCOMPARE(closedAt.size(), 3);
    // The lower bound shows the first entry really waited for a reply; the upper bound leaves room
    // for a loaded machine.
    QVERIFY2(closedAt[0] >= 450 && closedAt[0] < 1500, qPrintable(QString::number(closedAt[0])));
    // the others fail at once, not after a wait of their own
    QVERIFY2(closedAt[2] - closedAt[0] < 450,
             qPrintable(QString::number(closedAt[2] - closedAt[0])));
    QCOMPARE(trace.size(), 0);
    QCOMPARE(server->receivedFrames().size(), std::size_t(1));
    QCOMPARE(messages->count("SerialUSBCommandHandler: communicationTimeouted! "), 1);
    QCOMPARE(messages->count("could not send data: is device opened? "), 2);
    QVERIFY(!handler->isDeviceOpen());
}

// With no device ever set, a request fails at once: deviceClosed is emitted once, no value arrives
// and the "could not send" line is logged.
void TestSerialUSBCommandHandler::noDevice()
{
    QSignalSpy closed(handler.get(), &SerialUSBCommandHandler::deviceClosed);
    QSignalSpy values(handler.get(), &SerialUSBCommandHandler::requestedValue);
    QElapsedTimer timer;
    timer.start();
    handler->requestValue(0, 3);
    // 450 ms lies below the reply wait seen in silentModuleDuringTrace, so staying under it shows
    // that nothing was awaited.
    QVERIFY2(timer.elapsed() < 450, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(closed.size(), 1);
    QCOMPARE(values.size(), 0);
    QCOMPARE(messages->lines().last(), QString("could not send data: is device opened? "));
    QVERIFY(!handler->isDeviceOpen());
}

// Closing with no device set logs exactly one line and nothing more.
void TestSerialUSBCommandHandler::closeWithoutDevice()
{
    handler->close();
    QCOMPARE(messages->lines(), QStringList{"could not close usb device! "});
}

// Open and close each log one line naming the port, and after close the handler reports the device
// as not open.
void TestSerialUSBCommandHandler::openAndCloseLines()
{
    handler->setDevice(new SerialUSBDevice(port()));
    handler->open();
    handler->close();
    QCOMPARE(messages->lines(), (QStringList{"opening usb device:  \"" + port() + "\" ",
                                             "closing usb device:  \"" + port() + "\" "}));
    QVERIFY(!handler->isDeviceOpen());

    // A closed device answers at once: nothing sent, no wait.
    QSignalSpy closed(handler.get(), &SerialUSBCommandHandler::deviceClosed);
    QElapsedTimer timer;
    timer.start();
    handler->requestValue(0, 3);
    QVERIFY2(timer.elapsed() < 450, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(closed.size(), 1);
    QVERIFY(server->receivedFrames().empty());
}

// The port name does not exist, so the open fails. StdoutCapture absorbs the "could not open" line
// that SerialUSBDevice prints to stdout. The following request must neither wait nor log a
// timeout.
void TestSerialUSBCommandHandler::failedOpenFailsFast()
{
    StdoutCapture out;
    handler->setDevice(new SerialUSBDevice("ttyVURE98"));
    handler->open();
    QSignalSpy closed(handler.get(), &SerialUSBCommandHandler::deviceClosed);
    QElapsedTimer timer;
    timer.start();
    handler->requestValue(0, 3);
    QVERIFY2(timer.elapsed() < 450, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(closed.size(), 1); // for the request that could not be sent; nothing was awaited
    QVERIFY(!messages->contains("communicationTimeouted!"));
}

// Each row sets one reply fault and gives the values requestedValue must carry for parameter 4
// (empty when the exchange fails) and whether the link stays open. It also gives a fragment for
// each expected warning line, in order.
void TestSerialUSBCommandHandler::replyFaults_data()
{
    QTest::addColumn<Faults>("faults");
    QTest::addColumn<QList<int>>("values"); // what requestedValue carried for parameter 4
    QTest::addColumn<bool>("linkStays");
    QTest::addColumn<QStringList>("warnings"); // a fragment of each warning line

    // The common prefix of rejection warnings; rows append the rejected bytes where they are
    // checked exactly.
    const QString rejected = "frame rejected, not the answer to command 6";
    Faults f;
    QTest::newRow("clean") << f << QList<int>{1500} << true << QStringList{};
    // Resetting f before each row keeps faults from piling up across rows.
    f = {};
    f.strayBeforeReply = 1;
    // One stray byte misaligns the first nine bytes read, which are rejected and shown in the
    // warning. The reply that follows is still found.
    QTest::newRow("one stray byte: hunted past")
        << f << QList<int>{1500} << true
        << QStringList{rejected + " : \"5A 02 01 64 06 00 00 05 DC\""};
    f = {};
    f.strayBytes = 9;
    QTest::newRow("a frame of noise: hunted past")
        << f << QList<int>{1500} << true << QStringList{rejected};
    f = {};
    // A reply with a bad checksum is rejected, and with nothing valid after it the exchange fails
    // with a second warning. The link stays open.
    f.corruptChecksumOn = 1;
    QTest::newRow("wrong checksum: fails, link stays")
        << f << QList<int>{} << true
        << QStringList{rejected + " : \"02 01 64 06 00 00 05 DC 4F\"",
                       "no valid reply to command 6"};
    f = {};
    f.invalidReplyEvery = 1;
    QTest::newRow("bit 7 set: fails, link stays")
        << f << QList<int>{} << true << QStringList{rejected, "no valid reply"};
    f = {};
    f.wrongCommandEvery = 1;
    QTest::newRow("another command echoed")
        << f << QList<int>{} << true
        << QStringList{rejected + " : \"02 01 64 07 00 00 05 DC 4F\"", "no valid reply"};
    f = {};
    f.refuseStatus = 2;
    f.refuseType = 4;
    QTest::newRow("refused: no value")
        << f << QList<int>{} << true
        << QStringList{"the module refused command 6 type 4 with status 2"};
    // The refusal is tied to type 6, so the read of type 4 is unaffected and gives no warning.
    f = {};
    f.refuseStatus = 2;
    f.refuseType = 6;
    QTest::newRow("refusal of another parameter") << f << QList<int>{1500} << true << QStringList{};
    f = {};
    // 150 ms late is still inside the handler's reply limit; the row at 318 uses 700 ms, past it,
    // and the reply is incomplete when the wait ends.
    f.lateReplyOn = 1;
    f.lateMs = 150;
    QTest::newRow("late but within the limit") << f << QList<int>{1500} << true << QStringList{};
    f = {};
    f.lateReplyOn = 1;
    f.lateMs = 700;
    QTest::newRow("late past the limit: fails, link stays")
        << f << QList<int>{} << true << QStringList{"incomplete reply to command 6"};
    f = {};
    // Silence logs no warning; it closes the link and logs the timeout line instead, checked in
    // replyFaults.
    f.silent = true;
    QTest::newRow("silent line closes the link") << f << QList<int>{} << false << QStringList{};
}

// Runs one read of parameter 4 under the row's fault. Where the link survives, it then clears the
// faults and reads parameter 6, which must yield 2000 rather than anything the fault left on the
// line.
void TestSerialUSBCommandHandler::replyFaults()
{
    QFETCH(Faults, faults);
    QFETCH(QList<int>, values);
    QFETCH(bool, linkStays);
    QFETCH(QStringList, warnings);

    connectHandler(faults);
    server->module().setParameter(0, 4, 1500);
    QSignalSpy emitted(handler.get(), &SerialUSBCommandHandler::requestedValue);
    QSignalSpy closed(handler.get(), &SerialUSBCommandHandler::deviceClosed);
    handler->requestValue(0, 4);
    QList<int> got;
    // The third signal argument is the value; the collected list is compared whole, so an extra or
    // missing emission fails.
    for (const auto& args : emitted)
        got << args.at(2).toInt();
    QCOMPARE(got, values);
    QCOMPARE(handler->isDeviceOpen(), linkStays);
    QCOMPARE(closed.size(), linkStays ? 0 : 1);
    // Only warning-level lines are counted, and the count must match, so any unexpected warning
    // fails the row.
    const QStringList lines = messages->lines(QtWarningMsg);
    QCOMPARE(lines.size(), warnings.size());
    for (int i = 0; i < lines.size(); ++i)
        QVERIFY2(lines[i].contains(warnings[i]), qPrintable(lines[i]));
    if (!linkStays)
        QVERIFY(messages->contains("communicationTimeouted!"));
    if (!linkStays)
        return;

    // The next exchange gets its own answer, whatever the fault left on the line.
    server->setFaults({});
    emitted.clear();
    handler->requestValue(0, 6);
    QCOMPARE(emitted.size(), 1);
    QCOMPARE(emitted.at(0).at(1).value<char>(), char(6));
    QCOMPARE(emitted.at(0).at(2).toInt(), 2000);
    QCOMPARE(closed.size(), 0);
}

// The module refuses type 13, so it is left out of the trace: two values come instead of three,
// and refused carries a readable sentence. The entry after it, type 1, still arrives at index 1.
void TestSerialUSBCommandHandler::refusedTraceEntrySkipped()
{
    Faults faults;
    faults.refuseStatus = 4;
    faults.refuseType = 13;
    connectHandler(faults);
    QList<char> types{3, 13, 1};
    QSignalSpy trace(handler.get(), &SerialUSBCommandHandler::requestedTraceValue);
    QSignalSpy results(handler.get(), &SerialUSBCommandHandler::requestResult);
    QSignalSpy refusals(handler.get(), &SerialUSBCommandHandler::refused);
    handler->requestTraceValues(0, &types);
    QCOMPARE(trace.size(), 2);
    QCOMPARE(refusals.size(), 1);
    QCOMPARE(refusals.at(0).at(0).toString(),
             QString("the module refused reading parameter 13 (status 4)"));
    QCOMPARE(trace.at(1).at(1).value<char>(), char(1));
    // The direct command still shows a refusal as it came.
    handler->doRequest(6, 13, 0, 0);
    QCOMPARE(results.size(), 1);
    QCOMPARE(results.at(0).at(2).value<char>(), char(4));
}

// After a checksum failure, a well-formed reply carrying 999 is pushed onto the line before the
// next request. The handler must discard it, log "discarding" and emit the module's own 2000.
void TestSerialUSBCommandHandler::lateAnswerNotTakenForTheNext()
{
    // The answer to a failed exchange straggles in: it must not become the next answer.
    Faults faults;
    faults.corruptChecksumOn = 1;
    connectHandler(faults);
    server->module().setParameter(0, 4, 1500);
    QSignalSpy emitted(handler.get(), &SerialUSBCommandHandler::requestedValue);
    handler->requestValue(0, 4); // rejected: the exchange fails, the link stays
    QCOMPARE(emitted.size(), 0);
    // The fields match those of the module replies logged in readExchangeAndDiagnostics, with 999
    // as the value.
    const zeva::Frame late = zeva::assemble(2, 1, 100, 6, 999);
    server->sendRaw(std::vector<std::uint8_t>(late.begin(), late.end()));
    handler->requestValue(0, 6);
    QCOMPARE(emitted.size(), 1);
    QCOMPARE(emitted.at(0).at(2).toInt(), 2000);
    QVERIFY(messages->contains("discarding"));
}

// Nine bytes of a valid-looking reply wait in the input queue before the request. The handler must
// drop exactly those 9 bytes with one log line, then deliver the real 1500.
void TestSerialUSBCommandHandler::staleBytesDiscarded()
{
    connectHandler();
    server->module().setParameter(0, 4, 1500);
    // A well-formed reply carrying 999, left over from nobody knows what.
    const zeva::Frame stale = zeva::assemble(2, 1, 100, 6, 999);
    server->sendRaw(std::vector<std::uint8_t>(stale.begin(), stale.end()));
    // QTRY_COMPARE retries until all nine bytes are queued, so they sit on the line before the
    // exchange starts rather than arriving during it.
    QTRY_COMPARE(static_cast<SerialUSBDevice*>(handler->currentDevice())->bytesWaiting(),
                 qint64(9));

    QSignalSpy values(handler.get(), &SerialUSBCommandHandler::requestedValue);
    handler->requestValue(0, 4);
    QCOMPARE(values.size(), 1);
    QCOMPARE(values.at(0).at(2).toInt(), 1500);
    QCOMPARE(messages->count("SerialUSBCommandHandler: discarding stale bytes: 9 "), 1);
}

// The server hangs up after one exchange, which succeeds. The next request detects the lost
// connection without waiting, closes the link and logs it. A third request then finds the device
// closed and emits deviceClosed again.
void TestSerialUSBCommandHandler::hangUpClosesLink()
{
    Faults faults;
    faults.hangUpAfter = 1;
    connectHandler(faults);
    QSignalSpy values(handler.get(), &SerialUSBCommandHandler::requestedValue);
    QSignalSpy closed(handler.get(), &SerialUSBCommandHandler::deviceClosed);
    handler->requestValue(0, 4);
    QCOMPARE(values.size(), 1);
    QTRY_VERIFY(server->hungUp());

    QElapsedTimer timer;
    timer.start();
    handler->requestValue(0, 4);
    QVERIFY2(timer.elapsed() < 450, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(closed.size(), 1);
    QVERIFY(!handler->isDeviceOpen());
    QVERIFY(messages->contains("SerialUSBCommandHandler: connection lost on \"" + port() + "\""));

    handler->requestValue(0, 4);
    QCOMPARE(closed.size(), 2);
    QCOMPARE(messages->lines().last(), QString("could not send data: is device opened? "));
}

// While the handler holds the port, nobody else can open it. Setting a new device releases the old
// one, so the port becomes openable before the new device opens, and the new device then answers
// normally.
void TestSerialUSBCommandHandler::replacedDeviceReleased()
{
    connectHandler();
    QVERIFY(!SerialUSBDevice::canOpen(port()));
    handler->setDevice(new SerialUSBDevice(port()));
    QVERIFY(SerialUSBDevice::canOpen(port()));
    handler->open();
    QVERIFY(handler->isDeviceOpen());
    QSignalSpy values(handler.get(), &SerialUSBCommandHandler::requestedValue);
    handler->requestValue(0, 6);
    QCOMPARE(values.size(), 1);
}

void TestSerialUSBCommandHandler::lateReplyIsNoValue()
{
    // The module holds back its answer to a read of parameter 6 until the next request
    // comes, then sends it, and the right answer 5 ms later: a reply does not name its
    // parameter, but two answers to one request show that the first was not its own.
    Faults faults;
    faults.withholdOn = 1;
    connectHandler(faults);
    handler->requestValue(0, 6);
    // A second handler can open the same port only because this close released it.
    QVERIFY(!handler->isDeviceOpen()); // nothing came: the link is given up, as by vure-cli

    auto second = std::make_unique<SerialUSBCommandHandler>();
    second->setDevice(new SerialUSBDevice(port()));
    second->open();
    QSignalSpy values(second.get(), &SerialUSBCommandHandler::requestedValue);
    // This exchange receives the withheld answer for 6 and then its own answer. Two answers to one
    // request make it return NoAnswer and log both, with the stray one in full hex, while leaving
    // the link open.
    const ExchangeResult taken = second->exchange(zeva::CommandGet, 253, 0, 0);
    QCOMPARE(taken.outcome(), ExchangeResult::Outcome::NoAnswer);
    QVERIFY(messages->contains("two answers to command 6"));
    QVERIFY(messages->contains("02 01 64 06 00 00 07 D0 44"));
    QVERIFY(second->isDeviceOpen());
    // The next request waits for the line to settle and gets its own answer.
    second->requestValue(0, char(253));
    QCOMPARE(values.size(), 1);
    QCOMPARE(values.at(0).at(2).toInt(), 8);
    // Outside those moments, nothing is listened past: a clean exchange takes no guard time.
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < 20; ++i)
        QVERIFY(second->exchange(zeva::CommandGet, 4, 0, 0).isAnswered());
    // Twenty exchanges taking less than twenty guard times shows that clean exchanges do not each
    // wait out a guard period.
    QVERIFY2(timer.elapsed() < 20 * second->guardTimeMs(),
             qPrintable(QString::number(timer.elapsed())));
}

// Every reply has a bad checksum. The exchange must end as NoAnswer within 250 ms, well before the
// full reply limit, and the link stays open.
void TestSerialUSBCommandHandler::corruptedReplyFailsEarly()
{
    Faults faults;
    faults.corruptChecksumEvery = 1;
    connectHandler(faults);
    QElapsedTimer timer;
    timer.start();
    const ExchangeResult result = handler->exchange(zeva::CommandGet, 4, 0, 0);
    const qint64 ms = timer.elapsed();
    QCOMPARE(result.outcome(), ExchangeResult::Outcome::NoAnswer);
    QVERIFY(handler->isDeviceOpen());
    // The complete frame failed and nothing followed: no need to wait out the half second.
    QVERIFY2(ms < 250, qPrintable(QString("%1 ms").arg(ms)));
}

// Forty stray bytes come before every reply, so each exchange rejects several frames before
// finding its answer. For 1.5 s the exchanges must keep succeeding (over 20 answered) while
// warnings stay at five or fewer: the first rejection is told in full, later ones are counted in
// per-second summaries.
void TestSerialUSBCommandHandler::floodIsSummarised()
{
    Faults faults;
    faults.strayBytes = 40; // several rejected frames before every reply
    connectHandler(faults);
    QElapsedTimer timer;
    timer.start();
    int answered = 0;
    while (timer.elapsed() < 1500)
        answered += handler->exchange(zeva::CommandGet, 4, 0, 0).isAnswered() ? 1 : 0;
    // One more exchange runs after the faults are cleared, before the warnings are read.
    server->setFaults({});
    handler->exchange(zeva::CommandGet, 4, 0, 0);
    QVERIFY(answered > 20);
    const QStringList warnings = messages->lines(QtWarningMsg);
    // One frame told in full each second, the others counted.
    QVERIFY2(warnings.size() <= 5, qPrintable(warnings.join('\n')));
    QVERIFY(warnings.first().contains("frame rejected"));
    QVERIFY(warnings.join('\n').contains("frames rejected in the last second"));
}

// QTEST_GUILESS_MAIN runs the slots without a GUI application. The .moc include is needed because
// the Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestSerialUSBCommandHandler)
#include "tst_serialusbcommandhandler.moc"
