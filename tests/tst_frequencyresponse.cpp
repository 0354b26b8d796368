// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/serialusbcommandhandler.h"
#include "link/serialusbdevice.h"
#include "monitor/frequencyresponse.h"
#include "monitor/frequencysweep.h"
#include "sim/virtualmoduleserver.h"
#include "tests/support/moduleonline.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>

Q_DECLARE_METATYPE(VirtualModule::Plant)

namespace {

constexpr double Pi = 3.14159265358979323846;

// The velocity loop's response at hz, taken inside the virtual module itself: the target a
// continuous sine written every 0.1 ms, the response read at the same instants, gain and phase
// from plain sums over whole periods once it has settled. No line, no hold, no fit.
std::complex<double> trueResponse(const VirtualModule::Plant& plant, double hz, double amplitude,
                                  double offset)
{
    VirtualModule module;
    module.setPlant(plant);
    double t = 0;
    const double dt = 1e-4;
    module.handle(zeva::assemble(1, 5, 146, 0, 0), t);
    module.handle(zeva::assemble(1, 5, 2, 0, std::int32_t(offset)), t);
    for (; t < 1.5; t += dt)
        module.handle(zeva::assemble(1, 6, 3, 0, 0), t);
    const double periodS = 1 / hz;
    const double settle = std::max(1.0, 4 * periodS);
    const double measure = std::ceil(std::max(2.0, 8 * periodS) * hz) / hz;
    std::complex<double> x, y;
    const double w = 2 * Pi * hz;
    const double t0 = t;
    for (; t < t0 + settle + measure; t += dt) {
        const double target = offset + amplitude * std::sin(w * (t - t0));
        module.handle(zeva::assemble(1, 5, 2, 0, std::int32_t(std::lround(target))), t);
        const double actual = zeva::valueOf(module.handle(zeva::assemble(1, 6, 3, 0, 0), t).data());
        if (t - t0 < settle)
            continue;
        const std::complex<double> e = std::exp(std::complex<double>(0, -w * (t - t0)));
        x += (target - offset) * e;
        y += (actual - offset) * e;
    }
    return y / x;
}

double wrapDeg(double deg)
{
    deg = std::fmod(deg, 360.0);
    return deg > 180 ? deg - 360 : deg <= -180 ? deg + 360 : deg;
}

} // namespace

// The frequency response: its arithmetic against responses whose gain, phase and delay are
// known, and a sweep on the virtual module over a real pseudo-terminal against the module's own
// response, with what every end leaves behind.
class TestFrequencyResponse : public QObject, private ModuleOnLine
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void knownResponses_data();
    void knownResponses();
    void figuresOfAFirstOrderLoop();
    void sweepAgreesWithTheModule_data();
    void sweepAgreesWithTheModule();
    void commandLineFiguresAndFile();
    void slowLineRefusedBeforeTheMotorMoves();
    void everyEndStopsAndPutsBack_data();
    void everyEndStopsAndPutsBack();
};

void TestFrequencyResponse::init()
{
    startModule();
}

void TestFrequencyResponse::cleanup()
{
    stopModule();
}

void TestFrequencyResponse::knownResponses_data()
{
    QTest::addColumn<double>("hz");
    QTest::addColumn<double>("gain");
    QTest::addColumn<double>("phaseDeg");
    QTest::addColumn<double>("delayMs");   // a pure delay after the gain and phase
    QTest::addColumn<double>("writeMs");   // the mean time between target writes
    QTest::addColumn<double>("readMs");    // ... and between readings
    QTest::addColumn<double>("noise");     // of the readings, a fraction of the swing
    QTest::addColumn<bool>("followsHeld"); // the response follows the held target, not a sine
    QTest::newRow("gain and lag, uneven readings")
        << 7.0 << 0.5 << -40.0 << 0.0 << 0.1 << 2.3 << 0.0 << false;
    QTest::newRow("a delay to remove") << 20.0 << 1.0 << 0.0 << 3.0 << 0.1 << 1.1 << 0.0 << false;
    QTest::newRow("gain above 1, lag past 90, noise and drift")
        << 3.0 << 2.0 << -120.0 << 0.0 << 0.2 << 1.7 << 0.1 << false;
    // Ten writes a period: the held target lags the sine it was made from by half a write; a
    // response that follows the held target exactly has gain 1 and only its own delay.
    QTest::newRow("sparse writes, held") << 25.0 << 1.0 << 0.0 << 1.0 << 4.0 << 0.7 << 0.0 << true;
}

void TestFrequencyResponse::knownResponses()
{
    QFETCH(double, hz);
    QFETCH(double, gain);
    QFETCH(double, phaseDeg);
    QFETCH(double, delayMs);
    QFETCH(double, writeMs);
    QFETCH(double, readMs);
    QFETCH(double, noise);
    QFETCH(bool, followsHeld);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> jitter(0.3, 1.7);
    std::normal_distribution<double> gauss(0, 1);
    const double w = 2 * Pi * hz;
    const double amplitude = 100, offset = 500;
    const double delay = delayMs / 1e3;
    const double periods = std::ceil(0.6 * hz);
    const double from = 0.05, to = from + periods / hz;

    std::vector<FrequencyResponse::Sample> target;
    for (double t = 0; t < to + 0.01; t += writeMs / 1e3 * jitter(random))
        target.push_back({t, std::round(offset + amplitude * std::sin(w * t))});
    const auto held = [&](double t) {
        auto after = std::upper_bound(target.begin(), target.end(), t,
                                      [](double s, const auto& sample) { return s < sample.s; });
        return after == target.begin() ? offset : std::prev(after)->value;
    };
    std::vector<FrequencyResponse::Sample> actual;
    for (double t = 0; t < to + 0.01; t += readMs / 1e3 * jitter(random)) {
        double value = followsHeld ? held(t - delay)
                                   : offset + gain * amplitude *
                                                  std::sin(w * (t - delay) + phaseDeg * Pi / 180);
        value += 30 * t + noise * amplitude * gauss(random) * (noise > 0 ? 1 : 0);
        actual.push_back({t, value});
    }

    const FrequencyResponse::Point p = FrequencyResponse::measure(hz, target, actual, from, to);
    QVERIFY(p.valid);
    const double wantDb = 20 * std::log10(gain);
    // A response made from the sine itself leads the held target by the hold's own lag: half
    // the mean write, stretched by the writes' spread (E[d^2] / 2E[d], 1.163 for this jitter).
    const double holdLagS = followsHeld ? 0 : writeMs / 1e3 / 2 * 1.163;
    const double wantDeg = phaseDeg - 360 * hz * (delay - holdLagS);
    const double dbTolerance = noise > 0 ? 0.15 : followsHeld ? 0.08 : 0.03;
    const double degTolerance = noise > 0 ? 1.0 : followsHeld ? 0.5 : 0.15;
    QVERIFY2(std::abs(p.gainDb - wantDb) < dbTolerance,
             qPrintable(QString("%1 dB, want %2").arg(p.gainDb).arg(wantDb)));
    QVERIFY2(std::abs(wrapDeg(p.phaseDeg - wantDeg)) < degTolerance,
             qPrintable(QString("%1 deg, want %2").arg(p.phaseDeg).arg(wantDeg)));
    // Coherence says how much of the reading is the response: all of it, or most with noise.
    QVERIFY2(noise > 0 ? p.coherence > 0.99 && p.coherence < 0.999
                       : p.coherence > (followsHeld ? 0.9 : 0.9999),
             qPrintable(QString::number(p.coherence)));
}

void TestFrequencyResponse::figuresOfAFirstOrderLoop()
{
    // 1 / (1 + j f/fc) with a resonance-free fall: -3 dB at fc, -45 degrees there; its phase
    // runs past -180 once a delay is added, and must not jump back.
    const double fc = 17.0, delayS = 0.02;
    std::vector<FrequencyResponse::Point> points;
    for (double hz : FrequencyResponse::frequencies(1, 60, 16)) {
        const std::complex<double> h = 1.0 / std::complex<double>(1, hz / fc) *
                                       std::exp(std::complex<double>(0, -2 * Pi * hz * delayS));
        FrequencyResponse::Point p;
        p.hz = hz;
        p.gainDb = 20 * std::log10(std::abs(h));
        p.phaseDeg = std::arg(h) * 180 / Pi;
        p.valid = true;
        points.push_back(p);
    }
    QCOMPARE(points.front().hz, 1.0);
    QCOMPARE(points.back().hz, 60.0);
    FrequencyResponse::unwrap(points);
    for (std::size_t i = 1; i < points.size(); ++i)
        QVERIFY(points[i].phaseDeg < points[i - 1].phaseDeg);
    QVERIFY(points.back().phaseDeg < -180);
    const FrequencyResponse::Figures f = FrequencyResponse::figures(points);
    QVERIFY(f.bandwidthHz);
    QVERIFY2(std::abs(*f.bandwidthHz / fc - 1) < 0.05, qPrintable(QString::number(*f.bandwidthHz)));
    const double wantDeg = -45 - 360 * fc * delayS;
    QVERIFY2(std::abs(*f.phaseAtBandwidthDeg - wantDeg) < 6,
             qPrintable(QString::number(*f.phaseAtBandwidthDeg)));
    QCOMPARE(f.peakHz, 1.0);
}

void TestFrequencyResponse::sweepAgreesWithTheModule_data()
{
    QTest::addColumn<VirtualModule::Plant>("plant");
    QTest::newRow("as it comes") << VirtualModule::Plant{};
    VirtualModule::Plant twoMass;
    twoMass.loadRatio = 1;
    twoMass.loadHz = 25;
    twoMass.loadDamping = 0.05;
    QTest::newRow("a load on a spring, resonating at 25 Hz") << twoMass;
}

void TestFrequencyResponse::sweepAgreesWithTheModule()
{
    QFETCH(VirtualModule::Plant, plant);
    server->module().setPlant(plant);
    connectHandler();
    FrequencySweep::Plan plan;
    plan.fromHz = 2;
    plan.toHz = 30;
    plan.points = 7;
    plan.amplitude = 100;
    plan.offset = 500;
    int said = 0;
    FrequencySweep::Outcome outcome;
    // A busy host slows the line for a while: the sweep is refused before anything moves, and
    // asked again as a user would. One that stamps exchanges late shows it in a point's
    // coherence (without noise on the reading it is near 1 even at the anti-resonance): such a
    // sweep is measured again too, as a user who sees that figure would.
    const auto doubtful = [](const FrequencySweep::Outcome& measured) {
        return std::any_of(measured.points.begin(), measured.points.end(),
                           [](const FrequencyResponse::Point& p) { return p.coherence < 0.8; });
    };
    for (int attempt = 0; attempt < 4; ++attempt) {
        said = 0;
        FrequencySweep sweep(*handler, plan);
        sweep.setPointMeasured([&](const FrequencyResponse::Point&) { ++said; });
        outcome = sweep.run();
        if (!outcome.lineTooSlow && !doubtful(outcome))
            break;
        QTest::qWait(1000);
    }
    QCOMPARE(int(outcome.kind), int(FrequencySweep::Outcome::Kind::Measured));
    QCOMPARE(outcome.points.size(), std::size_t(7));
    QCOMPARE(said, 7);
    double worstDb = 0, worstDeg = 0;
    bool risesAgain = false;
    QStringList lines;
    for (const FrequencyResponse::Point& p : outcome.points) {
        QVERIFY(p.valid);
        const std::complex<double> truth = trueResponse(plant, p.hz, plan.amplitude, plan.offset);
        const double db = 20 * std::log10(std::abs(truth));
        worstDb = std::max(worstDb, std::abs(p.gainDb - db));
        worstDeg = std::max(worstDeg, std::abs(wrapDeg(p.phaseDeg - std::arg(truth) * 180 / Pi)));
        risesAgain = risesAgain || (&p != &outcome.points.front() && p.hz > 10 &&
                                    p.gainDb > (&p - 1)->gainDb + 3);
        lines << QString::asprintf(
            "%6.2f Hz: %6.2f dB (true %6.2f), %7.1f deg (true %7.1f), coherence %.3f", p.hz,
            p.gainDb, db, p.phaseDeg, std::arg(truth) * 180 / Pi, p.coherence);
    }
    // On a quiet host within 0.3 dB and 1.5 degrees; a busy one stamps some exchanges late, and
    // near the anti-resonance the response is small: within what a user is promised.
    QVERIFY2(worstDb < 1.5, qPrintable(QString::number(worstDb) + '\n' + lines.join('\n')));
    QVERIFY2(worstDeg < 12.0, qPrintable(QString::number(worstDeg) + '\n' + lines.join('\n')));
    // Past the load's anti-resonance the rotor's response rises again to the pair's resonance;
    // a rotor alone only falls.
    QCOMPARE(risesAgain, plant.loadRatio > 0);
    // The motor at rest, the ramp as it was.
    QCOMPARE(server->module().parameter(0, 2), 0);
    QCOMPARE(server->module().parameter(0, 146), 1);
}

void TestFrequencyResponse::commandLineFiguresAndFile()
{
    QTemporaryDir dir;
    const QString csv = dir.filePath("bode.csv");
    QProcess cli;
    for (int attempt = 0; attempt < 4; ++attempt) {
        cli.start(qEnvironmentVariable("VURE_CLI"),
                  {"--port", port(), "bode", "velocity", "--from", "4", "--to", "30", "--points",
                   "3", "--amplitude", "100", "--offset", "500", "--csv", csv, "--json"});
        QVERIFY(cli.waitForFinished(60000));
        if (cli.exitCode() != 3) // refused while a busy host slowed the line: asked again
            break;
        QTest::qWait(1000);
    }
    const QString err = QString::fromUtf8(cli.readAllStandardError());
    QCOMPARE(cli.exitCode(), 0);
    const QJsonDocument json = QJsonDocument::fromJson(cli.readAllStandardOutput());
    QVERIFY(json.isObject());
    const QJsonObject o = json.object();
    // The module's own loop falls through -3 dB near 20 Hz.
    QVERIFY2(o["bandwidth_hz"].toDouble() > 12 && o["bandwidth_hz"].toDouble() < 30,
             qPrintable(err));
    QVERIFY(o["phase_at_bandwidth_deg"].toDouble() < -30);
    QVERIFY(o.contains("peak_db") && o.contains("peak_hz"));
    QCOMPARE(o["points"].toArray().size(), 3);
    QVERIFY2(err.contains("vure-cli: velocity frequency response measured: bandwidth "),
             qPrintable(err));
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList rows = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rows[0], QString("frequency_hz,gain_db,phase_deg,coherence"));
    QVERIFY2(rows[1].startsWith("4.0000,") && rows[3].startsWith("30.0000,"),
             qPrintable(rows.join('|')));
    QCOMPARE(rows[2].split(',').size(), 4);
    QCOMPARE(server->module().parameter(0, 2), 0);
    QCOMPARE(server->module().parameter(0, 146), 1);
}

void TestFrequencyResponse::slowLineRefusedBeforeTheMotorMoves()
{
    // 19 ms an exchange: about 26 sample pairs a second, fewer than ten in a period of 60 Hz.
    VirtualModuleServer::Faults slow;
    slow.delayMs = 19;
    server->setFaults(slow);
    QProcess cli;
    cli.start(qEnvironmentVariable("VURE_CLI"),
              {"--port", port(), "bode", "velocity", "--from", "1", "--to", "60", "--amplitude",
               "100", "--offset", "500", "--csv", "/nonexistent-dir-never/b.csv"});
    QVERIFY(cli.waitForFinished(30000));
    // The CSV target is checked first: it cannot be written here.
    QCOMPARE(cli.exitCode(), 1);
    cli.start(qEnvironmentVariable("VURE_CLI"),
              {"--port", port(), "bode", "velocity", "--from", "1", "--to", "60", "--amplitude",
               "100", "--offset", "500"});
    QVERIFY(cli.waitForFinished(30000));
    const QString err = QString::fromUtf8(cli.readAllStandardError());
    QCOMPARE(cli.exitCode(), 3);
    QVERIFY2(err.contains("frequency response refused: this line makes ") &&
                 err.contains("fewer than 10 in a period of 60 Hz; sweep to at most "),
             qPrintable(err));
    QCOMPARE(writes(), QStringList());
}

void TestFrequencyResponse::everyEndStopsAndPutsBack_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("kind");
    QTest::newRow("a write's reply lost") << "drop" << int(FrequencySweep::Outcome::Kind::Measured);
    QTest::newRow("a reading garbled") << "garble" << int(FrequencySweep::Outcome::Kind::Measured);
    QTest::newRow("stopped") << "stop" << int(FrequencySweep::Outcome::Kind::Aborted);
    QTest::newRow("a bound broken") << "kick" << int(FrequencySweep::Outcome::Kind::Aborted);
    QTest::newRow("an error flag before") << "trip" << int(FrequencySweep::Outcome::Kind::Refused);
}

void TestFrequencyResponse::everyEndStopsAndPutsBack()
{
    QFETCH(QString, fault);
    QFETCH(int, kind);
    connectHandler();
    std::atomic<bool> stop{false};
    // Once the sine is under way (a target above the offset).
    server->setFaultsOnRequest(
        [](const zeva::Frame& f) {
            return f[1] == 5 && f[2] == 2 && zeva::valueOf(f.data()) > 560;
        },
        [fault](int reply) {
            VirtualModuleServer::Faults faults;
            if (fault == "drop")
                faults.dropOn = reply;
            if (fault == "garble")
                faults.corruptChecksumOn = reply + 1;
            return faults;
        });
    if (fault == "trip") {
        // Gains far too stiff trip the module over-current; the gains come back, the flags stay.
        VirtualModule& module = server->module();
        module.setParameter(0, 234, 400000);
        module.handle(zeva::assemble(1, 5, 2, 0, 500), 0);
        for (double t = 0; t < 0.5; t += 0.001)
            module.handle(zeva::assemble(1, 6, 3, 0, 0), t);
        module.setParameter(0, 234, 500);
        QVERIFY(module.parameter(0, 156) & 1);
        server->clearReceivedFrames();
    }
    FrequencySweep::Plan plan;
    plan.fromHz = 5;
    plan.toHz = 20;
    plan.points = 2;
    plan.offset = 500;
    FrequencySweep::Outcome outcome;
    for (int attempt = 0; attempt < 4; ++attempt) {
        FrequencySweep sweep(*handler, plan, &stop);
        sweep.setPointMeasured([&](const FrequencyResponse::Point&) {
            if (fault == "stop")
                stop = true;
            // Something throws the rotor far off the sine.
            if (fault == "kick")
                server->module().handle(zeva::assemble(1, 5, 3, 0, 3000));
        });
        outcome = sweep.run();
        if (!outcome.lineTooSlow)
            break;
        QTest::qWait(1000);
    }
    QCOMPARE(int(outcome.kind), kind);
    if (fault == "stop")
        QCOMPARE(outcome.reason, QString("stopped"));
    if (fault == "kick")
        QVERIFY2(outcome.reason.startsWith("the velocity reached "), qPrintable(outcome.reason));
    QCOMPARE(outcome.notPutBack, QString());
    if (fault == "trip") {
        QVERIFY2(outcome.reason.startsWith("the module reports an error (status flags 0x"),
                 qPrintable(outcome.reason));
        QCOMPARE(writes(), QStringList());
        return;
    }
    QCOMPARE(server->module().parameter(0, 2), 0);
    QCOMPARE(server->module().parameter(0, 146), 1);
    QVERIFY(writes().contains("5:146=0"));
    QCOMPARE(writes().last(), QString("5:146=1"));
}

QTEST_GUILESS_MAIN(TestFrequencyResponse)
#include "tst_frequencyresponse.moc"
