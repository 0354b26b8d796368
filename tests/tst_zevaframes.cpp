// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/zevarequest.h"
#include "link/zevausbreply.h"
#include "tests/support/wire.h"

#include <QTest>

class TestZevaFrames : public QObject
{
    Q_OBJECT

private slots:
    void request_data();
    void request();
    void requestByteForm();
    void reply_data();
    void reply();
    void replyTextForms();
};

// Each row gives command, type, motor/bank and value, then the nine expected wire bytes and the
// field string; the last wire byte is the sum of the eight before it modulo 256, e.g. 01 + 06 + 03
// = 0x0A.
void TestZevaFrames::request_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("motorBank");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("wire");
    QTest::addColumn<QString>("fields");

    QTest::newRow("get 3") << 6 << 3 << 0 << 0 << "01 06 03 00 00 00 00 00 0A"
                           << "ZEVARequest[1, 6, 3, 0, 0, 10]";
    // 1000 is 0x000003E8 and goes out most significant byte first; the checksum is 1 + 5 + 4 + 3 +
    // 232 = 245 (F5), and the field form keeps only the low value byte, 232.
    QTest::newRow("set 4 to 1000") << 5 << 4 << 0 << 1000 << "01 05 04 00 00 00 03 E8 F5"
                                   << "ZEVARequest[1, 5, 4, 0, 232, 245]";
    // Four FF bytes bring the sum to 10 + 1020 = 1030, which leaves 6 once multiples of 256 are
    // dropped.
    QTest::newRow("set 4 to -1, checksum wraps")
        << 5 << 4 << 0 << -1 << "01 05 04 00 FF FF FF FF 06"
        << "ZEVARequest[1, 5, 4, 0, 255, 6]";
    QTest::newRow("motor poles 253") << 5 << 253 << 0 << 8 << "01 05 FD 00 00 00 00 08 0B"
                                     << "ZEVARequest[1, 5, 253, 0, 8, 11]";
    QTest::newRow("256 shows low byte 0") << 5 << 4 << 0 << 256 << "01 05 04 00 00 00 01 00 0B"
                                          << "ZEVARequest[1, 5, 4, 0, 0, 11]";
    // INT_MIN is written as an expression because 2147483648 alone does not fit an int; its bytes
    // are 80 00 00 00, so the sum is 1 + 5 + 2 + 128 = 136 (0x88).
    QTest::newRow("most negative")
        << 5 << 0 << 2 << int(-2147483647 - 1) << "01 05 00 02 80 00 00 00 88"
        << "ZEVARequest[1, 5, 0, 2, 0, 136]";
}

void TestZevaFrames::request()
{
    QFETCH(int, command);
    QFETCH(int, type);
    QFETCH(int, motorBank);
    QFETCH(int, value);
    QFETCH(QString, wire);
    QFETCH(QString, fields);

    // Numbers above 127 travel through the system as negative chars: the 8-bit pattern counts.
    const ZEVARequest request(1, std::uint8_t(char(command)), std::uint8_t(char(type)),
                              std::uint8_t(motorBank), value);
    QCOMPARE(hexOf(request.toWire()), wire);
    // The checksum accessor must agree with the ninth byte that goes on the wire.
    QCOMPARE(request.checksum(), request.toWire()[8]);
    QCOMPARE(request.toFieldString(), fields);
}

void TestZevaFrames::requestByteForm()
{
    // The byte form prints each byte as three decimal digits behind 0x, so the checksum 10 shows
    // as 0x010.
    QCOMPARE(ZEVARequest(1, 6, 3, 0, 0).toByteString(),
             QStringLiteral("ZEVARequest[0x001, 0x006, 0x003, 0x000, 0x000, 0x000, 0x000, "
                            "0x000, 0x010]"));
    // Value bytes in memory order (least significant first), decimal digits after "0x".
    QCOMPARE(ZEVARequest(1, 5, 255, 0, 1000).toByteString(),
             QStringLiteral("ZEVARequest[0x001, 0x005, 0x255, 0x000, 0x232, 0x003, 0x000, "
                            "0x000, 0x240]"));
}

void TestZevaFrames::reply_data()
{
    QTest::addColumn<QString>("wire");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("checksumValid");

    // Rows read as first byte, second byte, status, command, four value bytes most significant
    // first, then checksum: 2 + 1 + 0 + 6 + 42 = 51 (0x33).
    QTest::newRow("value 42") << "02 01 00 06 00 00 00 2A 33" << true << 0 << 6 << 42 << true;
    QTest::newRow("value -2") << "02 01 64 06 FF FF FF FE 68" << true << 100 << 6 << -2 << true;
    QTest::newRow("first byte 0x7F accepted")
        << "7F 01 64 06 00 00 00 01 EB" << true << 100 << 6 << 1 << true;
    // A first byte of 0x80 makes fromWire return no reply, while 0x7F in the row above still
    // parses.
    QTest::newRow("first byte 0x80 rejected")
        << "80 01 64 06 00 00 00 01 EC" << false << 0 << 0 << 0 << false;
    // A bad checksum does not stop parsing: the fields are kept and only checksumValid reports the
    // mismatch.
    QTest::newRow("wrong checksum still parsed")
        << "02 01 00 06 00 00 00 2A 34" << true << 0 << 6 << 42 << false;
}

void TestZevaFrames::reply()
{
    QFETCH(QString, wire);
    QFETCH(bool, accepted);

    const zeva::Frame frame = frameOf(wire);
    const auto reply = ZEVAUSBReply::fromWire(frame.data());
    QCOMPARE(reply.has_value(), accepted);
    // A rejected frame has no fields to compare, so the remaining columns are not fetched.
    if (!accepted)
        return;
    QFETCH(int, status);
    QFETCH(int, command);
    QFETCH(int, value);
    QFETCH(bool, checksumValid);
    QCOMPARE(int(reply->status()), status);
    QCOMPARE(int(reply->command()), command);
    QCOMPARE(reply->value(), value);
    QCOMPARE(reply->checksum(), frame[8]);
    QCOMPARE(reply->checksumValid(), checksumValid);
}

void TestZevaFrames::replyTextForms()
{
    // The value bytes 0x012C are 300, stored in memory as 44 then 1, which both text forms show;
    // the checksum is 2 + 1 + 100 + 6 + 1 + 44 = 154 (0x9A).
    const zeva::Frame frame = frameOf("02 01 64 06 00 00 01 2C 9A");
    const auto reply = ZEVAUSBReply::fromWire(frame.data());
    QVERIFY(reply);
    QCOMPARE(reply->value(), 300);
    QCOMPARE(reply->toByteString(),
             QStringLiteral("ZEVAUSBReply[0x002, 0x001, 0x100, 0x006, 0x044, 0x001, 0x000, "
                            "0x000, 0x154]"));
    QCOMPARE(reply->toFieldString(), QStringLiteral("ZEVAUSBReply[2, 1, 100, 6, 44, 154]"));
}

QTEST_GUILESS_MAIN(TestZevaFrames)
#include "tst_zevaframes.moc"
