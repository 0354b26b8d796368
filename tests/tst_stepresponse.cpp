// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/stepresponse.h"

#include <QTest>

#include <cmath>
#include <random>

// The figures of a step response against responses whose answers are known.
class TestStepResponse : public QObject
{
    Q_OBJECT

private slots:
    void knownResponses_data();
    void knownResponses();
    void noiseDoesNotFoolIt();
    void unevenSamplesWidenTheUncertainty();
    void tooFewSamplesOrNoMove();
    void noiseFloorAndHunting_data();
    void noiseFloorAndHunting();
};

using Samples = std::vector<StepResponse::Sample>;

// A response sampled every dt ms for length ms.
template <typename Response>
static Samples sampled(Response response, double dt, double length)
{
    Samples samples;
    for (double t = 0; t <= length; t += dt)
        samples.push_back({t, response(t)});
    return samples;
}

void TestStepResponse::knownResponses_data()
{
    QTest::addColumn<int>("order");
    QTest::addColumn<double>("rise");
    QTest::addColumn<double>("overshoot");
    QTest::addColumn<double>("settling");
    // First order, tau 10 ms, 0 -> 1000: rise = tau ln 9, settling (2 %) = tau ln 50, none over.
    QTest::newRow("first order") << 1 << 10 * std::log(9.0) << 0.0 << 10 * std::log(50.0);
    // Second order, wn 200 rad/s, zeta 0.5: overshoot exp(-pi zeta / sqrt(1 - zeta^2)) = 16.3 %.
    QTest::newRow("second order") << 2 << 8.188 << 16.30 << 40.38;
}

void TestStepResponse::knownResponses()
{
    QFETCH(int, order);
    QFETCH(double, rise);
    QFETCH(double, overshoot);
    QFETCH(double, settling);
    const double zeta = 0.5, wn = 200.0;
    const double wd = wn * std::sqrt(1 - zeta * zeta);
    auto response = [&](double ms) {
        const double t = ms / 1000.0;
        if (order == 1)
            return 1000.0 * (1 - std::exp(-ms / 10.0));
        return 1000.0 *
               (1 - std::exp(-zeta * wn * t) *
                        (std::cos(wd * t) + zeta / std::sqrt(1 - zeta * zeta) * std::sin(wd * t)));
    };
    const auto f = StepResponse::analyse(sampled(response, 0.05, 300), 0, 1000);
    QVERIFY2(f.valid, qPrintable(f.problem));
    QVERIFY2(std::abs(f.riseMs - rise) < 0.1, qPrintable(QString::number(f.riseMs)));
    QVERIFY2(std::abs(f.overshootPct - overshoot) < 0.2,
             qPrintable(QString::number(f.overshootPct)));
    QVERIFY(f.settled);
    QVERIFY2(std::abs(f.settlingMs - settling) < 1.0, qPrintable(QString::number(f.settlingMs)));
    QVERIFY(std::abs(f.steadyStateErrorPct) < 0.1);
    QVERIFY(!f.tooFastForLine());
    QCOMPARE(f.intervalMedianMs, 0.05);
    // The uncertainty of each time is half the samples' distance where it was read.
    QVERIFY(f.riseMsPm <= 0.05 + 1e-9);
    QVERIFY(f.settlingMsPm <= 0.025 + 1e-9);
}

void TestStepResponse::noiseDoesNotFoolIt()
{
    // First order with +-3 (0.3 %) of noise: the final value and the crossings hold.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> noise(-3, 3);
    auto response = [&](double ms) { return 1000.0 * (1 - std::exp(-ms / 10.0)) + noise(random); };
    const auto f = StepResponse::analyse(sampled(response, 0.1, 300), 0, 1000);
    QVERIFY(f.valid);
    QVERIFY2(std::abs(f.riseMs - 21.97) < 0.6, qPrintable(QString::number(f.riseMs)));
    QVERIFY2(f.overshootPct < 0.7, qPrintable(QString::number(f.overshootPct)));
    QVERIFY2(std::abs(f.settlingMs - 39.1) < 2.5, qPrintable(QString::number(f.settlingMs)));
    QVERIFY2(std::abs(f.finalValue - 1000) < 2, qPrintable(QString::number(f.finalValue)));
    // Resting short of the target: the error at rest is said, the figures are to where it rests.
    auto shortOf = [](double ms) { return 950.0 * (1 - std::exp(-ms / 10.0)); };
    const auto g = StepResponse::analyse(sampled(shortOf, 0.1, 300), 0, 1000);
    QVERIFY(std::abs(g.steadyStateErrorPct - 5.0) < 0.1);
    QVERIFY(std::abs(g.riseMs - 21.97) < 0.2);

    // Still on its way when the capture ends (a ramp to the target): no overshoot, no error at
    // rest, and the rise measured to the target, not to where the last samples happened to be.
    auto ramp = [](double ms) { return ms; };
    const auto h = StepResponse::analyse(sampled(ramp, 0.5, 1000), 0, 1000);
    QVERIFY2(h.valid, qPrintable(h.problem));
    QVERIFY(!h.settled);
    QCOMPARE(h.overshootPct, 0.0);
    QCOMPARE(h.steadyStateErrorPct, 0.0);
    QVERIFY2(std::abs(h.riseMs - 800) < 1, qPrintable(QString::number(h.riseMs)));
    // ... and one that is not even near it yet has no figures that look exact.
    const auto k = StepResponse::analyse(sampled(ramp, 0.5, 500), 0, 1000);
    QVERIFY(!k.valid);
    QVERIFY2(k.problem.contains("capture longer"), qPrintable(k.problem));
}

void TestStepResponse::unevenSamplesWidenTheUncertainty()
{
    // A line that delivers at uneven times: a gap of 12 ms where the 90 % crossing lies.
    auto response = [](double ms) { return 1000.0 * (1 - std::exp(-ms / 10.0)); };
    Samples samples;
    for (double t = 0; t <= 300; t += (t > 15 && t < 27) ? 12 : 1)
        samples.push_back({t, response(t)});
    const auto f = StepResponse::analyse(samples, 0, 1000, 0.5);
    QVERIFY(f.valid);
    QCOMPARE(f.intervalMaxMs, 12.0);
    QVERIFY2(f.riseMsPm >= 6.0, qPrintable(QString::number(f.riseMsPm)));
    // The true rise lies within what is said of it.
    QVERIFY(std::abs(f.riseMs - 21.97) <= f.riseMsPm);
    // The step's own moment is uncertain by half its exchange: it adds to times from the step.
    QVERIFY(f.settlingMsPm >= 0.5);

    // Settled within three samples: the line is too slow for this loop.
    auto fast = [](double ms) { return ms < 1 ? 0.0 : 1000.0; };
    const auto g = StepResponse::analyse(sampled(fast, 19, 400), 0, 1000);
    QVERIFY(g.valid);
    QVERIFY(g.tooFastForLine());
}

void TestStepResponse::tooFewSamplesOrNoMove()
{
    const auto few = StepResponse::analyse({{0, 0}, {1, 500}, {2, 1000}}, 0, 1000);
    QVERIFY(!few.valid);
    QCOMPARE(few.problem, QString("too few samples after the step"));
    const auto still = StepResponse::analyse(sampled([](double) { return 3.0; }, 1, 50), 3, 1000);
    QVERIFY(!still.valid);
    QCOMPARE(still.problem, QString("the response did not move"));
}

void TestStepResponse::noiseFloorAndHunting_data()
{
    QTest::addColumn<double>("noise");   // standard deviation of the reading, rpm
    QTest::addColumn<double>("hunting"); // amplitude of an 83 Hz swing after the rise, rpm
    QTest::addColumn<bool>("told");      // the noise at rest is given to the analysis
    QTest::addColumn<bool>("settled");
    // First order, tau 10 ms, 0 -> 1000: settles (2 %) at 39.1 ms.
    QTest::newRow("clean") << 0.0 << 0.0 << false << true;
    // Noise of 1 % of the step: judged against a 2 % band, the settling time follows the noise.
    QTest::newRow("noisy, floor known") << 10.0 << 0.0 << true << true;
    // Hunting beyond the band the noise at rest leaves: never settled.
    QTest::newRow("hunting, floor known") << 3.0 << 27.0 << true << false;
    QTest::newRow("hunting within the band, floor known") << 3.0 << 12.0 << true << false;
    QTest::newRow("hunting, no floor") << 0.0 << 27.0 << false << false;
}

void TestStepResponse::noiseFloorAndHunting()
{
    QFETCH(double, noise);
    QFETCH(double, hunting);
    QFETCH(bool, told);
    QFETCH(bool, settled);
    std::mt19937 random(11);
    std::normal_distribution<double> gauss(0, 1);
    const double pi = 3.14159265358979323846;
    const auto response = [&](double ms) {
        const double swing = ms > 60 ? hunting * std::sin(2 * pi * 83 * ms / 1000) : 0;
        return 1000.0 * (1 - std::exp(-ms / 10.0)) + swing + noise * gauss(random);
    };
    const auto f =
        StepResponse::analyse(sampled(response, 0.37, 400), 0, 1000, 0, told ? noise : 0);
    QVERIFY(f.valid);
    QCOMPARE(f.settled, settled);
    QCOMPARE(f.hunting, hunting > 0);
    if (settled) {
        // Against a band of at least three noises: 3 % here, tau ln(33) = 35 ms, give or take
        // where the noise puts the last sample out.
        const double band = std::max(0.02, 3 * noise / 1000);
        QVERIFY2(std::abs(f.settlingMs - 10 * std::log(1 / band)) < 6,
                 qPrintable(QString::number(f.settlingMs)));
        QVERIFY2(f.overshootPct < 1.0, qPrintable(QString::number(f.overshootPct)));
    } else {
        QVERIFY(f.huntingAmplitude > 0.5 * hunting);
    }
}

QTEST_GUILESS_MAIN(TestStepResponse)
#include "tst_stepresponse.moc"
