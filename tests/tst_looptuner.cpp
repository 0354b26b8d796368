// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/serialusbcommandhandler.h"
#include "link/serialusbdevice.h"
#include "monitor/looptuner.h"
#include "sim/virtualmoduleserver.h"
#include "tasks/steptask.h"
#include "tasks/tunetask.h"
#include "tests/support/moduleonline.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <thread>
#include <tuple>

Q_DECLARE_METATYPE(VirtualModule::Plant)

// The tuning assistant against the virtual motor: what it leaves on the module, measured and
// honest, on plants it knows nothing about, and what every way of ending it leaves behind.
class TestLoopTuner : public QObject, private ModuleOnLine
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void velocityOnPlants_data();
    void velocityOnPlants();
    void position();
    void unstableModuleAbortsAndRestores();
    void stopRestores();
    void slowLineRefusesBeforeAnyGain();
    void pauseOfTheLineRepeatsTheStep();
    void garbledReplyRepeatsTheStep();
    void failedReadOnTheWayToRestIsSaid();
    void noStepWithoutTheCurrentLimit();
    void stepOnTheCommandLine();
    void rampShapedStepIsSaidAndMadeWithoutIt();
    void stepReadsTheCurrentWhereTheLineAllows_data();
    void stepReadsTheCurrentWhereTheLineAllows();
    void failedStepIsSaidAndLeavesTheCsv();
    void silentModuleIsNotSaidToBeAsItWas();
    void linkFaultsEndWithStopAndPutBack_data();
    void linkFaultsEndWithStopAndPutBack();
    void failedTuningSaysWhatToTryNext_data();
    void failedTuningSaysWhatToTryNext();

private:
    std::tuple<int, QString, QString> cli(const QStringList& arguments) const
    {
        QProcess process;
        process.start(qEnvironmentVariable("VURE_CLI"), QStringList{"--port", port()} + arguments);
        process.waitForFinished(30000);
        return std::make_tuple(process.exitCode(),
                               QString::fromUtf8(process.readAllStandardOutput()),
                               QString::fromUtf8(process.readAllStandardError()));
    }
    // The module takes these faults (made from the number of the reply to come) once a request
    // satisfies seen.
    void once(std::function<bool(const zeva::Frame&)> seen,
              std::function<VirtualModuleServer::Faults(int reply)> faults)
    {
        server->setFaultsOnRequest(std::move(seen), std::move(faults));
    }
    // ... once it is asked for a step to 1000.
    void onceStepped(std::function<VirtualModuleServer::Faults(int reply)> faults)
    {
        once(
            [](const zeva::Frame& f) {
                return f[1] == 5 && f[2] == 2 && zeva::valueOf(f.data()) == 1000;
            },
            std::move(faults));
    }
    // What a tuning must leave as it found it: VelocityP, VelocityI, the ramp, the target.
    QList<int> gainsRampTarget() const
    {
        QList<int> values;
        for (int type : {234, 235, 146, 2})
            values << server->module().parameter(0, type);
        return values;
    }
};

void TestLoopTuner::init()
{
    startModule();
}

void TestLoopTuner::cleanup()
{
    stopModule();
}

void TestLoopTuner::velocityOnPlants_data()
{
    QTest::addColumn<VirtualModule::Plant>("plant");
    QTest::addColumn<int>("startP"); // the module's own gains
    QTest::addColumn<int>("startI");
    QTest::addColumn<int>("step");
    // The first step's current says that far stiffer gains fit: the search starts there.
    QTest::addColumn<bool>("startsStiffer");
    QTest::newRow("as it comes") << VirtualModule::Plant{} << 500 << 200 << 1000 << false;
    QTest::newRow("three times the inertia, a third of the gain")
        << VirtualModule::Plant{3.0, 1.0, 0.3} << 500 << 200 << 1000 << false;
    // Already as fast as its current limit allows: twice the gain makes it oscillate and trip.
    QTest::newRow("light, rough, ten times the gain")
        << VirtualModule::Plant{0.3, 3.0, 10.0} << 500 << 200 << 1000 << false;
    // Its integrator sums the error whatever VelocityI is: steps without an integral would leave
    // it holding their error, and the motor would run off when VelocityI came back.
    QTest::newRow("rough, an integrator that sums")
        << VirtualModule::Plant{1.0, 10.0, 1.0, true} << 500 << 200 << 1000 << false;
    // The module's own gains take the first step past 1.5 times itself: lower gains next, not
    // the end.
    QTest::newRow("its own gains past the bound")
        << VirtualModule::Plant{} << 50 << 1000 << 200 << false;
    // Each reading off by 1 % of the step (standard deviation): settling is judged against it.
    VirtualModule::Plant noisy;
    noisy.readNoise = 10;
    QTest::newRow("a noisy reading") << noisy << 500 << 200 << 1000 << false;
    // A load behind a spring with 10 degrees of play: a stiff loop hunts from flank to flank,
    // and a response that keeps swinging is never taken for settled.
    VirtualModule::Plant play;
    play.loadRatio = 1;
    play.loadHz = 30;
    play.loadDamping = 0.05;
    play.backlashDeg = 10;
    QTest::newRow("a load through play") << play << 500 << 200 << 1000 << false;
    // Gains a fiftieth of the module's own: the loop asks a small part of MaxCurrent for the
    // step's error, and the search starts that much stiffer, without the slowest steps between.
    QTest::newRow("its own gains far too soft")
        << VirtualModule::Plant{} << 10 << 4 << 1000 << true;
}

void TestLoopTuner::velocityOnPlants()
{
    QFETCH(VirtualModule::Plant, plant);
    QFETCH(int, startP);
    QFETCH(int, startI);
    QFETCH(int, step);
    QFETCH(bool, startsStiffer);
    server->module().setPlant(plant);
    server->module().setParameter(0, 234, startP);
    server->module().setParameter(0, 235, startI);
    connectHandler();
    LoopTuner::Request request;
    request.overshootPct = 10;
    request.step = step;
    request.apply = true;
    QStringList lines;
    LoopTuner::Outcome outcome;
    // A busy host slows the line for a while: the tuner refuses it before anything changes, and
    // is asked again as a user would ask.
    for (int attempt = 0; attempt < 3; ++attempt) {
        lines.clear();
        LoopTuner tuner(*handler, request);
        tuner.setReport([&](const QString& line) { lines << line; });
        outcome = tuner.run();
        if (outcome.kind != LoopTuner::Outcome::Kind::Refused ||
            !outcome.reason.contains("this line is too slow"))
            break;
        QTest::qWait(1000);
    }
    // The whole search, when it ends otherwise: a failure message would be cut short.
    if (outcome.kind != LoopTuner::Outcome::Kind::Applied)
        std::fprintf(stderr, "%s\n%s\n", qPrintable(outcome.reason), qPrintable(lines.join('\n')));
    QVERIFY2(outcome.kind == LoopTuner::Outcome::Kind::Applied, qPrintable(outcome.reason));
    QVERIFY(outcome.experiments - outcome.repeated <= LoopTuner::MaxExperiments);
    // What it measured once more with the gains it left: within the overshoot asked for (the
    // next step may differ from the last by a point), settled; and as fast as any response
    // within it that the tuning saw, give or take what two steps differ by. Never hunting.
    QVERIFY(outcome.verification);
    QVERIFY2(outcome.verification->overshootPct <= 11,
             qPrintable(QString::number(outcome.verification->overshootPct)));
    QVERIFY(outcome.verification->settled);
    double fastest = 1e9;
    for (const LoopTuner::Outcome::Tried& t : outcome.tried)
        if (t.figures.valid && t.figures.settled && !t.unstable && t.figures.overshootPct <= 10)
            fastest = std::min(fastest, t.figures.settlingMs);
    // (Settling times of a few milliseconds are as uncertain as the line's pauses: 10 ms more.)
    QVERIFY2(outcome.verification->settlingMs <= 1.5 * fastest + 10,
             qPrintable(QString("%1 ms against %2 ms\n%3")
                            .arg(outcome.verification->settlingMs)
                            .arg(fastest)
                            .arg(lines.join('\n'))));
    // On the module: the gains found, read back; the ramp as it was, the motor at rest.
    QCOMPARE(server->module().parameter(0, 234), outcome.suggested.p);
    QCOMPARE(server->module().parameter(0, 235), outcome.suggested.i);
    QCOMPARE(server->module().parameter(0, 146), 1);
    QCOMPARE(server->module().parameter(0, 2), 0);
    // Never a step beyond the one asked for, and never a kick from gains written to a motor at
    // rest.
    for (const QString& write : writes())
        if (write.startsWith("5:2="))
            QVERIFY2(write == "5:2=0" || write == QString("5:2=%1").arg(step), qPrintable(write));
    QVERIFY2(server->module().kickAfterGains() < 100,
             qPrintable(QString::number(server->module().kickAfterGains())));
    // Soft gains: the first step after the module's own is at least four times as stiff.
    if (startsStiffer) {
        QVERIFY2(lines.filter("the search starts at").size() == 1, qPrintable(lines.join('\n')));
        // (The module's own step may have been made again after a pause of the line.)
        const auto next =
            std::find_if(outcome.tried.begin(), outcome.tried.end(),
                         [&](const LoopTuner::Outcome::Tried& t) { return t.gains.p != startP; });
        QVERIFY(next != outcome.tried.end());
        QVERIFY2(next->gains.p >= 4 * startP, qPrintable(lines.join('\n')));
    }
}

void TestLoopTuner::position()
{
    connectHandler();
    LoopTuner::Request request;
    request.loop = LoopTuner::Loop::Position;
    request.overshootPct = 10;
    request.step = 4000;
    LoopTuner tuner(*handler, request);
    const LoopTuner::Outcome outcome = tuner.run();
    QVERIFY2(outcome.kind == LoopTuner::Outcome::Kind::Suggested, qPrintable(outcome.reason));
    QVERIFY2(outcome.predicted->overshootPct <= 10,
             qPrintable(QString::number(outcome.predicted->overshootPct)));
    QVERIFY(outcome.predicted->settled);
    QVERIFY(outcome.response);
    // Only suggested: the gain as it was.
    QCOMPARE(server->module().parameter(0, 230), 300);
    QVERIFY(std::abs(server->module().parameter(0, 1)) < 100); // back where it started
}

void TestLoopTuner::unstableModuleAbortsAndRestores()
{
    // The module's own gains make the loop oscillate until it trips: the first experiment
    // ends the tuning, and everything is left as it was, the motor at rest.
    server->module().setParameter(0, 234, 60000);
    connectHandler();
    LoopTuner::Request request;
    request.apply = true;
    LoopTuner tuner(*handler, request);
    const LoopTuner::Outcome outcome = tuner.run();
    QCOMPARE(outcome.kind, LoopTuner::Outcome::Kind::Aborted);
    QVERIFY2(outcome.reason.contains("the module reports an error"), qPrintable(outcome.reason));
    QCOMPARE(gainsRampTarget(), (QList<int>{60000, 200, 1, 0}));
}

void TestLoopTuner::stopRestores()
{
    connectHandler();
    std::atomic<bool> stop{false};
    handler->setStopRequest(&stop);
    LoopTuner::Request request;
    request.apply = true;
    LoopTuner tuner(*handler, request, &stop);
    std::thread ctrlC([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        stop = true;
    });
    const LoopTuner::Outcome outcome = tuner.run();
    ctrlC.join();
    QCOMPARE(outcome.kind, LoopTuner::Outcome::Kind::Aborted);
    QCOMPARE(outcome.reason, QString("stopped"));
    QCOMPARE(gainsRampTarget(), (QList<int>{500, 200, 1, 0}));
}

void TestLoopTuner::stepReadsTheCurrentWhereTheLineAllows_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<bool>("withCurrent");
    QTest::newRow("pseudo-terminal") << 0 << true;
    // Two bytes' worth of frames take 19 ms: reading the current would halve the samples.
    QTest::newRow("9600 baud") << 9600 << false;
}

void TestLoopTuner::stepReadsTheCurrentWhereTheLineAllows()
{
    QFETCH(int, baud);
    QFETCH(bool, withCurrent);
    if (baud > 0) {
        VirtualModuleServer::LineTiming line;
        line.baud = baud;
        server->setLineTiming(line);
    }
    server->module().setParameter(0, 146, 0); // the loop itself, not the ramp
    connectHandler(baud);
    StepExperiment::Plan plan;
    plan.to = 1000;
    plan.seconds = 0.5;
    // The line is timed as it is: a busy host may slow a few exchanges of a fast line, so the
    // fast line has a few chances.
    StepTask::Outcome outcome;
    for (int attempt = 0; attempt < (withCurrent ? 5 : 1); ++attempt) {
        outcome = StepTask(*handler).run(plan, nullptr);
        QVERIFY2(outcome.result.ok, qPrintable(outcome.text));
        if (outcome.result.currentCaptured)
            break;
    }
    QCOMPARE(outcome.text, QString("velocity step measured"));
    QCOMPARE(outcome.result.currentCaptured, withCurrent);
    QCOMPARE(server->module().parameter(0, 2), 0);
}

void TestLoopTuner::slowLineRefusesBeforeAnyGain()
{
    // 9600 baud (a sample every 19 ms) and a stiff velocity loop that settles in about 20 ms.
    VirtualModuleServer::LineTiming slow;
    slow.baud = 9600;
    server->setLineTiming(slow);
    server->module().setPlant({0.3, 1.0, 1.0});
    connectHandler(9600);
    server->clearReceivedFrames();
    LoopTuner::Request request;
    request.apply = true;
    LoopTuner tuner(*handler, request);
    const LoopTuner::Outcome outcome = tuner.run();
    QCOMPARE(outcome.kind, LoopTuner::Outcome::Kind::Refused);
    QVERIFY2(outcome.reason.contains("this line is too slow to show it"),
             qPrintable(outcome.reason));
    QCOMPARE(outcome.experiments, 1);
    // One step only, and no gain other than the module's own was ever written.
    QCOMPARE(writes().filter("5:2=1000").size(), 1);
    for (const QString& write : writes())
        QVERIFY2(!write.startsWith("5:234=") || write == "5:234=500", qPrintable(write));
    QCOMPARE(server->module().parameter(0, 234), 500);
    QCOMPARE(server->module().parameter(0, 146), 1);
}

void TestLoopTuner::pauseOfTheLineRepeatsTheStep()
{
    // Soon after the first step, one reply comes 40 ms late: the response's rise and peak fall
    // into the gap, and that step is made again instead of believed.
    connectHandler();
    std::atomic<bool> stop{false};
    onceStepped([](int reply) {
        VirtualModuleServer::Faults late;
        late.lateReplyOn = reply + 2;
        late.lateMs = 40;
        return late;
    });
    LoopTuner::Request request;
    LoopTuner tuner(*handler, request, &stop);
    QStringList lines;
    tuner.setReport([&](const QString& line) {
        lines << line;
        if (lines.size() == 3)
            stop = true;
    });
    const LoopTuner::Outcome outcome = tuner.run();
    stop = true;
    QCOMPARE(outcome.kind, LoopTuner::Outcome::Kind::Aborted);
    QVERIFY2(lines.size() >= 3, qPrintable(lines.join('\n')));
    // The pause is 40 ms and whatever the host adds to it.
    const QRegularExpression paused("^the line paused for (\\d+\\.\\d) ms during that response: "
                                    "measured again$");
    const QRegularExpressionMatch said = paused.match(lines[1]);
    QVERIFY2(said.hasMatch() && said.captured(1).toDouble() >= 39, qPrintable(lines.join('\n')));
    QVERIFY(lines[0].startsWith("VelocityP 500, VelocityI 200: "));
    QVERIFY(lines[2].startsWith("VelocityP 500, VelocityI 200: "));
    QCOMPARE(writes().filter("5:2=1000").size(), 2);
    QCOMPARE(server->module().parameter(0, 234), 500);
}

void TestLoopTuner::garbledReplyRepeatsTheStep()
{
    // One reply of the first step's capture arrives garbled; the module answers again at once:
    // the step is made again rather than the tuning ended.
    connectHandler();
    std::atomic<bool> stop{false};
    onceStepped([](int reply) {
        VirtualModuleServer::Faults garbled;
        garbled.corruptChecksumOn = reply + 2;
        return garbled;
    });
    LoopTuner::Request request;
    LoopTuner tuner(*handler, request, &stop);
    QStringList lines;
    // Stopped once a step of the first gains has been measured: a loaded host may pause the
    // line in a repeat as well, which is then made again in turn. What is asserted is what was
    // injected, not how often the host's load made the step again.
    tuner.setReport([&](const QString& line) {
        lines << line;
        if (line.startsWith("VelocityP 500, VelocityI 200: rise "))
            stop = true;
    });
    const LoopTuner::Outcome outcome = tuner.run();
    stop = true;
    QCOMPARE(outcome.kind, LoopTuner::Outcome::Kind::Aborted);
    QCOMPARE(outcome.reason, QString("stopped"));
    QVERIFY(outcome.repeated >= 1);
    QVERIFY2(lines.size() >= 2, qPrintable(lines.join('\n')));
    QVERIFY2(QRegularExpression("^VelocityP 500, VelocityI 200: reading parameter (3|150): .+: "
                                "measured again$")
                 .match(lines[0])
                 .hasMatch(),
             qPrintable(lines.join('\n')));
    // After it, the same step measured (a pause of the line may still ask for it once more
    // as the stop comes).
    QVERIFY2(lines.filter(QRegularExpression("^VelocityP 500, VelocityI 200: rise ")).size() >= 1,
             qPrintable(lines.join('\n')));
    const int steps = int(writes().filter("5:2=1000").size());
    QVERIFY2(steps >= 2 && steps <= outcome.repeated + 1, qPrintable(QString::number(steps)));
    QCOMPARE(gainsRampTarget(), (QList<int>{500, 200, 1, 0}));
}

void TestLoopTuner::failedReadOnTheWayToRestIsSaid()
{
    // Once the first step's target is back at 0, the module refuses every read of
    // ActualVelocity: the tuning ends with that reason, not with a loop that "does not come back
    // to rest", and the gains and the ramp are put back.
    connectHandler();
    once(
        [stepped = false](const zeva::Frame& f) mutable {
            if (f[1] != 5 || f[2] != 2)
                return false;
            stepped = stepped || zeva::valueOf(f.data()) == 1000;
            return stepped && zeva::valueOf(f.data()) == 0;
        },
        [](int) {
            VirtualModuleServer::Faults refused;
            refused.refuseStatus = 2;
            refused.refuseType = 3;
            return refused;
        });
    LoopTuner::Request request;
    request.apply = true;
    LoopTuner tuner(*handler, request);
    const LoopTuner::Outcome outcome = tuner.run();
    QCOMPARE(outcome.kind, LoopTuner::Outcome::Kind::Aborted);
    QCOMPARE(outcome.reason, QString("reading parameter 3: the module refused it with status 2"));
    QCOMPARE(outcome.experiments, 1);
    QCOMPARE(gainsRampTarget(), (QList<int>{500, 200, 1, 0}));
}

void TestLoopTuner::noStepWithoutTheCurrentLimit()
{
    // MaxCurrent bounds every experiment: a module that will not tell it gets no step at all.
    VirtualModuleServer::Faults refused;
    refused.refuseStatus = 2;
    refused.refuseType = 6;
    server->setFaults(refused);
    connectHandler();
    LoopTuner tuner(*handler, LoopTuner::Request{});
    const LoopTuner::Outcome outcome = tuner.run();
    QCOMPARE(outcome.kind, LoopTuner::Outcome::Kind::Failed);
    QCOMPARE(outcome.reason, QString("reading parameter 6: the module refused it with status 2"));
    QCOMPARE(outcome.experiments, 0);
    QVERIFY2(writes().isEmpty(), qPrintable(writes().join(' ')));
}

void TestLoopTuner::stepOnTheCommandLine()
{
    server->module().setParameter(0, 146, 0);
    auto [code, out, err] = cli({"step", "velocity", "--to", "1000", "--seconds", "0.4"});
    QCOMPARE(code, 0);
    QStringList names;
    for (const QString& line : out.split('\n', Qt::SkipEmptyParts))
        names << line.section(' ', 0, 0);
    QCOMPARE(names, (QStringList{"rise_ms", "rise_ms_pm", "overshoot_pct", "settled", "settling_ms",
                                 "settling_ms_pm", "steady_state_error_pct", "peak_current_ma",
                                 "interval_ms_median", "interval_ms_max"}));
    QVERIFY(out.contains("\nsettled 1\n"));
    QCOMPARE(server->module().parameter(0, 2), 0); // back to rest
    std::tie(code, out, err) =
        cli({"step", "velocity", "--to", "500", "--seconds", "0.3", "--json", "--hold"});
    QCOMPARE(code, 0);
    QVERIFY(out.startsWith("{\"rise_ms\": ") && out.trimmed().endsWith("}"));
    QCOMPARE(server->module().parameter(0, 2), 500); // held
    std::tie(code, out, err) = cli({"step", "position", "--to", "5"});
    QCOMPARE(code, 2);
}

void TestLoopTuner::rampShapedStepIsSaidAndMadeWithoutIt()
{
    // The module's ramp (on, as it comes) sets the pace: said, and captured until the loop has
    // settled rather than for a fixed second (the ramp alone takes one).
    auto [code, out, err] = cli({"step", "velocity", "--to", "1000"});
    QCOMPARE(code, 0);
    QVERIFY2(out.contains("\nsettled 1\n"), qPrintable(out + err));
    QVERIFY2(err.contains("velocity step measured; the velocity ramp (Acceleration 1000) set its "
                          "pace: measure it without the ramp to see the loop itself"),
             qPrintable(err));
    // Without it: the ramp off for the step, back on after it, read back; nothing said of it.
    server->clearReceivedFrames();
    std::tie(code, out, err) = cli({"step", "velocity", "--to", "1000", "--no-ramp"});
    QCOMPARE(code, 0);
    QVERIFY2(!err.contains("ramp"), qPrintable(err));
    const QStringList w = writes();
    QVERIFY2(w.indexOf("5:146=0") >= 0 && w.indexOf("5:146=0") < w.indexOf("5:2=1000") &&
                 w.lastIndexOf("5:146=1") > w.lastIndexOf("5:2=0"),
             qPrintable(w.join(' ')));
    QCOMPARE(server->module().parameter(0, 146), 1);
    QCOMPARE(server->module().parameter(0, 2), 0);
}

void TestLoopTuner::failedStepIsSaidAndLeavesTheCsv()
{
    // The module refuses to report ActualVelocity: the step cannot know that the motor is at
    // rest, says so, and neither steps nor touches the file of an earlier step.
    QTemporaryDir dir;
    const QString csv = dir.filePath("earlier.csv");
    QFile file(csv);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("t_ms,ActualVelocity\n0.000,0\n");
    file.close();
    VirtualModuleServer::Faults refused;
    refused.refuseStatus = 2;
    refused.refuseType = 3;
    server->setFaults(refused);
    const auto [code, out, err] = cli({"step", "velocity", "--to", "1000", "--csv", csv});
    QCOMPARE(code, 1);
    QVERIFY(out.isEmpty());
    QVERIFY2(err.contains("step: waiting for rest at 0: reading parameter 3: the module refused "
                          "it with status 2"),
             qPrintable(err));
    QVERIFY(writes().filter("5:2=1000").isEmpty());
    QCOMPARE(server->module().parameter(0, 2), 0);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("t_ms,ActualVelocity\n0.000,0\n"));
}

void TestLoopTuner::silentModuleIsNotSaidToBeAsItWas()
{
    // The module stops answering during the first step: the tuning cannot stop the motor or put
    // the gains and the ramp back, and says so rather than that they are as they were.
    onceStepped([](int reply) {
        VirtualModuleServer::Faults silent;
        silent.silentAfter = reply + 3;
        return silent;
    });
    const auto [code, out, err] = cli({"tune", "velocity", "--overshoot", "10"});
    QCOMPARE(code, 1);
    QVERIFY(out.isEmpty());
    // The first failure is the reason: the read of the capture that was not answered.
    QVERIFY2(
        QRegularExpression("tune aborted: reading parameter (3|150): no answer from the module; ")
                .match(err)
                .hasMatch() &&
            err.contains("; the motor could not be stopped (writing parameter 2 = 0: ") &&
            err.contains("; the gains could not be put back (writing parameter 234 = 500: ") &&
            err.contains("; the velocity ramp could not be put back (writing parameter 146 = "
                         "1: "),
        qPrintable(err));
    QVERIFY2(!err.contains("as they were"), qPrintable(err));
}

void TestLoopTuner::linkFaultsEndWithStopAndPutBack_data()
{
    QTest::addColumn<QString>("experiment");
    QTest::addColumn<QString>("fault");
    for (const char* experiment : {"step", "tune"})
        for (const char* fault : {"lost", "late", "garbled", "silent"})
            QTest::addRow("%s, %s reply", experiment, fault) << experiment << fault;
}

void TestLoopTuner::linkFaultsEndWithStopAndPutBack()
{
    // One reply of the step's capture is lost, comes 700 ms late, comes garbled; or the module
    // falls silent there for good. Whatever the experiment then does (ends, or measures again and
    // is ended by Ctrl-C), its end brings the motor to rest and puts back what it changed; only a
    // module that never answers again leaves a motor that could not be stopped, said so.
    QFETCH(QString, experiment);
    QFETCH(QString, fault);
    onceStepped([fault](int reply) {
        VirtualModuleServer::Faults f;
        const int next = reply + 2;
        if (fault == "lost") {
            f.dropOn = next;
        } else if (fault == "late") {
            f.delayOn = next;
            f.delayOnMs = 700;
        } else if (fault == "garbled") {
            f.corruptChecksumOn = next;
        } else {
            f.silentAfter = next - 1;
        }
        return f;
    });
    const QStringList arguments = experiment == "step"
                                      ? QStringList{"step", "velocity", "--to", "1000"}
                                      : QStringList{"tune", "velocity", "--overshoot", "10"};
    QProcess run;
    run.start(qEnvironmentVariable("VURE_CLI"), QStringList{"--port", port()} + arguments);
    QVERIFY(run.waitForStarted());
    QByteArray err;
    const bool silent = fault == "silent";
    // A reply 700 ms late may also come in place of a later request's (the frame does not say
    // which parameter it answers): on a busy host, where the module's own answer then comes
    // too late to show the mix-up, the tuning ends on what it read. Its end is the same.
    bool endedByItself = false;
    if (experiment == "tune" && !silent) {
        // The tuning makes that step again; then it is interrupted.
        QTRY_VERIFY2_WITH_TIMEOUT(
            (err += run.readAllStandardError()).contains("measured again") ||
                (fault == "late" && (endedByItself = run.state() == QProcess::NotRunning)),
            err.constData(), 20000);
        if (!endedByItself)
            ::kill(pid_t(run.processId()), SIGINT);
    }
    QVERIFY(run.state() == QProcess::NotRunning || run.waitForFinished(30000));
    err += run.readAllStandardError();
    const int expected = silent || endedByItself ? 1 : experiment == "tune" ? 128 + SIGINT : 1;
    QVERIFY2(run.exitCode() == expected,
             qPrintable(QString("exit %1: %2").arg(run.exitCode()).arg(QString::fromUtf8(err))));
    // After the step, the stop went out (tried again while unanswered).
    const QStringList sent = writes();
    const QStringList after = sent.mid(sent.indexOf("5:2=1000") + 1);
    QVERIFY2(after.contains("5:2=0"), qPrintable(sent.join(' ')));
    if (silent) {
        QVERIFY2(err.contains("the motor could not be stopped (writing parameter 2 = 0: "),
                 err.constData());
        return;
    }
    QVERIFY2(!err.contains("could not"), err.constData());
    // At rest on the module, with the gains and the ramp as they were.
    QCOMPARE(gainsRampTarget(), (QList<int>{500, 200, 1, 0}));
    if (experiment == "tune")
        QVERIFY2(after.mid(after.size() - 6) == (QStringList{"5:2=0", "5:155=0", "5:234=500",
                                                             "5:235=200", "5:146=1", "5:2=0"}),
                 qPrintable(after.join(' ')));
}

void TestLoopTuner::failedTuningSaysWhatToTryNext_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("said");
    using Kind = LoopTuner::Outcome::Kind;
    QTest::newRow("nothing within the overshoot")
        << int(Kind::Aborted) << "no gains met the overshoot in 40 experiments"
        << "tune aborted: no gains met the overshoot in 40 experiments; the gains are as they "
           "were; try a larger overshoot, or a smaller step";
    QTest::newRow("nothing settled")
        << int(Kind::Failed) << "no gains gave a settled response"
        << "tune failed: no gains gave a settled response; the gains are as they were; try a "
           "smaller step (within what MaxCurrent allows), or look at the reading's noise and the "
           "load for what keeps the motor from settling";
    QTest::newRow("past the bound, three times")
        << int(Kind::Aborted) << "the motor went beyond its bounds (1602)"
        << "tune aborted: the motor went beyond its bounds (1602); the gains are as they were; "
           "try lower gains on the module first, or a smaller step";
    // Nothing to suggest where only a look helps.
    QTest::newRow("stopped") << int(Kind::Aborted) << "stopped"
                             << "tune aborted: stopped; the gains are as they were";
}

void TestLoopTuner::failedTuningSaysWhatToTryNext()
{
    QFETCH(int, kind);
    QFETCH(QString, reason);
    QFETCH(QString, said);
    LoopTuner::Outcome outcome;
    outcome.kind = LoopTuner::Outcome::Kind(kind);
    outcome.reason = reason;
    QCOMPARE(TuneTask::text(outcome, LoopTuner::Loop::Velocity), said);
}

QTEST_GUILESS_MAIN(TestLoopTuner)
#include "tst_looptuner.moc"
