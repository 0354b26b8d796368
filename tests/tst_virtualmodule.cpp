// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/virtualmodule.h"
#include "tests/support/wire.h"

#include <QTest>

#include <cstdlib>
#include <vector>

// Frames go straight into VirtualModule::handle, without a serial port. The optional second
// argument of handle is a time on the module's own clock.
class TestVirtualModule : public QObject
{
    Q_OBJECT

private slots:
    void replies_data();
    void replies();
    void storeAndRestore();
    void banksAreSeparate();
    void velocityRampReachesTarget();
    void positioningMoveEnds();
    void torqueModeAndClear();
    void motorIgnoresHowOftenItIsAsked();
};

// Each row is one request frame as hex, with the status and value the reply must carry. Writes
// reply with the value as the module stored it, after any clamping.
void TestVirtualModule::replies_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("value");

    // Builds a frame for address 1. The argument order of assemble is address, command, type,
    // bank, value; this helper takes the command first and the bank third.
    const auto request = [](int command, int type, int bank, int value) {
        return hexOf(zeva::assemble(1, std::uint8_t(command), std::uint8_t(type),
                                    std::uint8_t(bank), value));
    };
    QTest::newRow("read motor poles") << request(6, 253, 0, 0) << 100 << 8;
    // An idle module reports bits 15 and 9 in its status word, the same word the velocity ramp
    // test reads back.
    QTest::newRow("read status flags") << request(6, 156, 0, 0) << 100 << ((1 << 15) | (1 << 9));
    QTest::newRow("write max velocity") << request(5, 4, 0, 3000) << 100 << 3000;
    // 5 becomes 1 and 0 becomes 1: the switch holds 0 or 1, and the acceleration is at least 1.
    QTest::newRow("ramp enable clamped to 1") << request(5, 146, 0, 5) << 100 << 1;
    QTest::newRow("acceleration clamped to 1") << request(5, 11, 0, 0) << 100 << 1;
    QTest::newRow("gain clamped") << request(5, 172, 0, 600000) << 100 << 500000;
    QTest::newRow("target velocity negative") << request(5, 2, 0, -1500) << 100 << -1500;
    // Type 77 has no limits here, so it holds any value written, negative ones included.
    QTest::newRow("unused parameter holds value") << request(5, 77, 0, -9) << 100 << -9;
    QTest::newRow("move absolute") << request(4, 0, 0, 51200) << 100 << 51200;
    QTest::newRow("move relative") << request(4, 1, 0, -100) << 100 << -100;
    // A move of type 2 is refused with status 3, and a value of 0 is returned.
    QTest::newRow("move bad type") << request(4, 2, 0, 1) << 3 << 0;
    QTest::newRow("unknown command") << request(1, 2, 0, 500) << 2 << 0;
    // A frame whose final byte does not match its checksum: the reply carries status 1.
    QTest::newRow("wrong checksum") << QString("01 06 03 00 00 00 00 00 0B") << 1 << 0;
}

// Every reply has the same layout: byte 0 is 2, byte 1 is 1, then the status and the request's
// command echoed. The value is in the middle bytes and the checksum in byte 8.
void TestVirtualModule::replies()
{
    QFETCH(QString, request);
    QFETCH(int, status);
    QFETCH(int, value);

    VirtualModule module;
    const zeva::Frame in = frameOf(request);
    const zeva::Frame out = module.handle(in);
    QCOMPARE(int(out[0]), 2);
    QCOMPARE(int(out[1]), 1);
    QCOMPARE(int(out[2]), status);
    QCOMPARE(out[3], in[1]);
    QCOMPARE(zeva::valueOf(out.data()), value);
    QCOMPARE(out[8], zeva::checksum(out.data()));
}

// Command 5 writes, command 7 stores and command 8 restores. The store's reply carries the stored
// value, and the restore puts it back over the later write of 100.
void TestVirtualModule::storeAndRestore()
{
    VirtualModule module;
    module.handle(zeva::assemble(1, 5, 4, 0, 2500));
    QCOMPARE(zeva::valueOf(module.handle(zeva::assemble(1, 7, 4, 0, 0)).data()), 2500);
    QCOMPARE(module.storedParameter(0, 4), 2500);
    module.handle(zeva::assemble(1, 5, 4, 0, 100));
    const zeva::Frame restored = module.handle(zeva::assemble(1, 8, 4, 0, 0));
    QCOMPARE(zeva::valueOf(restored.data()), 2500);
    QCOMPARE(module.parameter(0, 4), 2500);
}

// A write to bank 1 leaves bank 0 at its default value.
void TestVirtualModule::banksAreSeparate()
{
    VirtualModule module;
    module.handle(zeva::assemble(1, 5, 6, 1, 700));
    QCOMPARE(module.parameter(1, 6), 700);
    QCOMPARE(module.parameter(0, 6), VirtualModule::defaultValue(6));
}

// Requests at given times on the module's clock; the motor moves in between.
struct Timeline
{
    VirtualModule module;
    std::int32_t read(int type, double at)
    {
        return zeva::valueOf(
            module.handle(zeva::assemble(1, 6, std::uint8_t(type), 0, 0), at).data());
    }
    void write(int type, std::int32_t value, double at)
    {
        module.handle(zeva::assemble(1, 5, std::uint8_t(type), 0, value), at);
    }
    void move(int type, std::int32_t value, double at)
    {
        module.handle(zeva::assemble(1, 4, std::uint8_t(type), 0, value), at);
    }
};

void TestVirtualModule::velocityRampReachesTarget()
{
    Timeline t; // acceleration 1000 rpm/s, maximum 2000 rpm, ramp on
    t.write(2, 1500, 0.0);
    QCOMPARE(t.read(13, 0.5), 500); // the ramp's target climbs at the acceleration
    const int halfway = t.read(3, 0.5);
    QVERIFY2(halfway > 450 && halfway <= 500, qPrintable(QString::number(halfway)));
    QCOMPARE(t.read(13, 2.0), 1500);
    QVERIFY(qAbs(t.read(3, 2.5) - 1500) <= 1);
    // Running forwards has moved the position (1) above 0 by 2.5 s.
    QVERIFY(t.read(1, 2.5) > 0);
    QCOMPARE(t.read(156, 2.5), (1 << 15) | (1 << 9));
    // Above the maximum velocity the ramp stops at the maximum.
    t.write(2, 5000, 3.0);
    QCOMPARE(t.read(13, 10.0), 2000);
    // Without the ramp the target is taken at once.
    t.write(146, 0, 10.0);
    t.write(2, -300, 10.0);
    QCOMPARE(t.read(13, 10.001), -300);
}

// A move sets the target position (0) at once. Bit 10 is set from the start; bit 14 is clear while
// the move runs and set once it has ended. At that point the position equals the target and the
// velocity is 0.
void TestVirtualModule::positioningMoveEnds()
{
    Timeline t;
    t.move(0, 8000, 0.0); // two turns of a 4000-step encoder
    QCOMPARE(t.read(0, 0.0), 8000);
    QCOMPARE(t.read(156, 0.1) & (1 << 14), 0);
    QCOMPARE(t.read(156, 0.1) & (1 << 10), 1 << 10);
    const int moving = t.read(1, 0.5);
    QVERIFY(moving > 0 && moving < 8000);
    QCOMPARE(t.read(1, 6.0), 8000);
    QCOMPARE(t.read(3, 6.0), 0);
    QCOMPARE(t.read(156, 6.0), (1 << 15) | (1 << 10) | (1 << 14));
    // A relative move of -2000 counts from the target of 8000, giving 6000.
    t.move(1, -2000, 6.0); // relative
    QCOMPARE(t.read(0, 6.0), 6000);
    QCOMPARE(t.read(1, 12.0), 6000);
}

// A target current (155) of 500 brings the actual current (150) to within 1 of it and spins the
// motor up. Bits 15 and 11 show in the status word. Writing 0 to the position afterwards clears
// it.
void TestVirtualModule::torqueModeAndClear()
{
    Timeline t;
    t.write(155, 500, 0.0);
    QVERIFY(qAbs(t.read(150, 0.1) - 500) <= 1);
    QVERIFY(t.read(3, 1.0) > 0);
    QCOMPARE(t.read(156, 1.0), (1 << 15) | (1 << 11));
    t.write(155, 0, 1.0);
    t.write(1, 0, 1.0); // "Clear"
    QCOMPARE(t.read(1, 1.0), 0);
}

// The same 12 ms run is repeated with extra velocity reads between the millisecond marks. Each
// read at a millisecond mark must stay within 3 rpm of the run without them.
void TestVirtualModule::motorIgnoresHowOftenItIsAsked()
{
    // A light, rough plant with stiff gains: a response that shows it when the loops' periods
    // follow the requests' timing instead of the module's own clock.
    auto velocityAt = [](double every) {
        Timeline t;
        // setPlant replaces the simulated motor's parameters for this run only. Ramp off, the
        // gains 234 and 235, and then the velocity target follow.
        t.module.setPlant({0.1, 10, 1});
        t.write(146, 0, 0.0); // ramp off
        t.write(234, 1000, 0.0);
        t.write(235, 25600, 0.0);
        t.write(2, 1000, 0.0);
        std::vector<std::int32_t> seen;
        double at = 0;
        // Extra reads are made every `every` seconds strictly before each millisecond mark, and
        // only the read at the mark is kept. Times only ever increase.
        for (int ms = 1; ms <= 12; ++ms) {
            while (at + every < ms / 1000.0)
                t.read(3, at += every);
            seen.push_back(t.read(3, ms / 1000.0));
        }
        return seen;
    };
    // The reference run: at this spacing the inner loop adds at most about one extra read per
    // millisecond.
    const auto rarely = velocityAt(1e-3);
    for (double every : {37e-6, 95e-6, 160e-6}) {
        const auto often = velocityAt(every);
        for (std::size_t i = 0; i < rarely.size(); ++i)
            QVERIFY2(std::abs(often[i] - rarely[i]) <= 3,
                     qPrintable(QStringLiteral("at %1 ms, asked every %2 us: %3 rpm, not %4")
                                    .arg(i + 1)
                                    .arg(every * 1e6)
                                    .arg(often[i])
                                    .arg(rarely[i])));
    }
}

QTEST_GUILESS_MAIN(TestVirtualModule)
#include "tst_virtualmodule.moc"
