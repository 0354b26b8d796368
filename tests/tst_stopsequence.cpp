// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/stopsequence.h"

#include <QStringList>
#include <QTest>

#include <map>

// How a motor is brought to rest and what is put back, against modules that behave in ways the
// virtual module does not: one that stays in torque mode when given a velocity target, one that
// answers writes without keeping them, a port that goes away.
class TestStopSequence : public QObject
{
    Q_OBJECT

private slots:
    void endsAsTheModuleAllows_data();
    void endsAsTheModuleAllows();
};

namespace {

// A module as the sequence sees it: parameters, a mode, a motor the velocity loop brakes by
// 400 rpm between two reads, and failures for the next exchanges ('F' unanswered, 'L' the port
// gone, '.' answered).
struct ScriptedModule
{
    std::map<int, std::int32_t> held{{2, 1000}, {3, 1000}, {155, 300}, {156, 1 << 11}};
    bool leavesTorqueMode = true; // a velocity target takes it out of torque mode
    bool keepsWrites = true;
    QString failures;
    QStringList log;

    StopSequence::Reply exchange(std::uint8_t command, std::uint8_t type, std::int32_t value)
    {
        log << (command == 5 ? QString("w%1=%2").arg(type).arg(value) : QString("r%1").arg(type));
        StopSequence::Reply reply;
        const QChar next = failures.isEmpty() ? QChar('.') : failures.front();
        failures.remove(0, 1);
        if (next == 'L') {
            reply.kind = StopSequence::Reply::Kind::LinkLost;
            reply.failure = "connection lost";
            return reply;
        }
        if (next == 'F') {
            reply.failure = "no answer from the module";
            return reply;
        }
        reply.kind = StopSequence::Reply::Kind::Answered;
        if (command == 5) {
            if (keepsWrites)
                held[type] = value;
            if (type == 2 && keepsWrites && leavesTorqueMode)
                held[156] = 1 << 9;
            reply.value = value;
            return reply;
        }
        if (type == 3 && !(held[156] & (1 << 11)) && held[2] == 0)
            held[3] = std::max(0, held[3] - 400);
        reply.value = held[type];
        return reply;
    }
};

} // namespace

void TestStopSequence::endsAsTheModuleAllows_data()
{
    QTest::addColumn<bool>("leavesTorqueMode");
    QTest::addColumn<bool>("keepsWrites");
    QTest::addColumn<QString>("failures");
    QTest::addColumn<bool>("suspect"); // a trial's gains in the loop: released at once
    QTest::addColumn<QString>("log");
    QTest::addColumn<QString>("stopFailure");
    QTest::addColumn<QString>("notPutBack");

    QTest::newRow("braked, then released at rest")
        << true << true << "" << false << "w2=0 r2 r156 r3 r3 r3 r3 w155=0 r155 w146=1 r146"
        << ""
        << "";
    QTest::newRow("a module that stays in torque mode is released at once")
        << false << true << "" << false << "w2=0 r2 r156 w155=0 r155 w146=1 r146"
        << ""
        << "";
    QTest::newRow("a suspect loop: released at once, held again once all is back")
        << true << true << "" << true << "w2=0 r2 w155=0 r155 w146=1 r146 w2=0 r2"
        << ""
        << "";
    QTest::newRow("a lost reply is tried again")
        << true << true << "F" << true << "w2=0 w2=0 r2 w155=0 r155 w146=1 r146 w2=0 r2"
        << ""
        << "";
    QTest::newRow("a lost read-back is tried again")
        << true << true << ".F" << true << "w2=0 r2 w2=0 r2 w155=0 r155 w146=1 r146 w2=0 r2"
        << ""
        << "";
    QTest::newRow("writes answered, not kept: said with what the module holds")
        << true << false << "" << true
        << "w2=0 r2 w2=0 r2 w2=0 r2 w155=0 r155 w155=0 r155 w155=0 r155 w146=1 r146 w146=1 r146 "
           "w146=1 r146"
        << "writing parameter 2 = 0: the module holds 1000; writing parameter 155 = 0: the "
           "module holds 300"
        << "writing parameter 146 = 1: the module holds 0";
    QTest::newRow("the port gone: one try each, no waiting")
        << true << true << "LLLLLLLL" << false << "w2=0 w155=0 w146=1"
        << "writing parameter 2 = 0: connection lost; writing parameter 155 = 0: connection lost"
        << "writing parameter 146 = 1: connection lost";
    QTest::newRow("unanswered braking, answered release: stopped all the same")
        << true << true << "FFF" << false << "w2=0 w2=0 w2=0 w155=0 r155 w146=1 r146"
        << ""
        << "";
}

void TestStopSequence::endsAsTheModuleAllows()
{
    QFETCH(bool, leavesTorqueMode);
    QFETCH(bool, keepsWrites);
    QFETCH(QString, failures);
    QFETCH(bool, suspect);
    QFETCH(QString, log);
    QFETCH(QString, stopFailure);
    QFETCH(QString, notPutBack);
    ScriptedModule module;
    module.held[146] = 0;
    module.leavesTorqueMode = leavesTorqueMode;
    module.keepsWrites = keepsWrites;
    module.failures = failures;
    StopSequence::Options options;
    options.releaseAtOnce = suspect;
    options.reengage = suspect;
    options.putBack = {{146, 1}};
    StopSequence sequence(
        [&](std::uint8_t c, std::uint8_t t, std::int32_t v) { return module.exchange(c, t, v); },
        options);
    sequence.run();
    QVERIFY(sequence.isOver());
    QCOMPARE(module.log.join(' '), log);
    QCOMPARE(QString::fromStdString(sequence.stopFailure()), stopFailure);
    QCOMPARE(sequence.stopped(), stopFailure.isEmpty());
    QStringList left;
    for (const auto& [type, why] : sequence.notPutBack())
        left << QString::fromStdString(why);
    QCOMPARE(left.join("; "), notPutBack);
    QCOMPARE(sequence.cameToRest(), log.contains("r3"));
}

QTEST_GUILESS_MAIN(TestStopSequence)
#include "tst_stopsequence.moc"
