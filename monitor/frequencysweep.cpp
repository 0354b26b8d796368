// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/frequencysweep.h"

#include "link/exchangeresult.h"
#include "link/motorstop.h"
#include "link/serialusbcommandhandler.h"
#include "link/zevaframe.h"
#include "module/axisparametercatalogue.h"
#include "module/motorguard.h"

#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

using C = AxisParameterCatalogue;
using Clock = std::chrono::steady_clock;
constexpr double Pi = 3.14159265358979323846;
// Nine reads of which the first is not timed leaves eight timings; their median is the fifth
// sorted, the upper of the middle two.
constexpr int LineTimingReads = 9;
// Counts unanswered writes and reads in a row during the sweep, shared by writeTarget and
// runBlock; any answered exchange resets it.
constexpr int FailuresInRowLimit = 20;
constexpr double RestSeconds = 3.0;
// Any of status bits 0 to 6 or bit 17 set makes prepare refuse and flagsOrMotion end the sweep.
constexpr std::uint32_t ErrorFlags = 0x7fu | (1u << 17);

} // namespace

// stop may be null; every read of it below checks for null first.
FrequencySweep::FrequencySweep(SerialUSBCommandHandler& handler, const Plan& plan,
                               const std::atomic<bool>* stop)
    : handler(handler)
    , plan(plan)
    , stop(stop)
{}

// Any value other than Velocity or Current falls out of the switch and is named "position".
QString FrequencySweep::loopName(Loop loop)
{
    switch (loop) {
    case Loop::Velocity:
        return QStringLiteral("velocity");
    case Loop::Current:
        return QStringLiteral("current");
    case Loop::Position:
        break;
    }
    return QStringLiteral("position");
}

QString FrequencySweep::problem(const Plan& plan)
{
    // Written as negated comparisons so that a NaN, for which every comparison is false, is
    // rejected too.
    if (!(plan.fromHz > 0) || !(plan.toHz >= plan.fromHz) || plan.toHz > 10000)
        return QStringLiteral("the frequencies need 0 < from <= to <= 10000 Hz");
    if (!(plan.amplitude >= 1) || plan.amplitude > 1e6)
        return QStringLiteral("the amplitude needs a value from 1 to 1000000");
    if (!std::isfinite(plan.offset) || std::abs(plan.offset) > 1e9)
        return QStringLiteral("the offset needs a finite value");
    if (plan.points < 1 || plan.points > MaxPoints)
        return QStringLiteral("the points need a number from 1 to %1").arg(MaxPoints);
    // With one point, frequencies() gets a single frequency, so from and to must be the same.
    if (plan.points == 1 && plan.toHz != plan.fromHz)
        return QStringLiteral("one point needs --from and --to the same");
    return {};
}

// Seconds since run() took startNs, on the steady clock that all sample stamps share.
double FrequencySweep::now() const
{
    return double(
               std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
                   .count() -
               startNs) /
           1e9;
}

bool FrequencySweep::timeLine(QString* why, bool* linkFailed)
{
    // The first exchange after an open is listened past and not timed; the pace is the median
    // (what a sweep will see), the delay the fastest (what the line itself takes).
    std::vector<double> seconds;
    // Counts lost replies over all nine reads: the first and second are read again, the third ends
    // the timing.
    int failures = 0;
    for (int i = 0; i < LineTimingReads; ++i) {
        const double at = now();
        const ExchangeResult read = handler.exchange(
            zeva::CommandGet, std::uint8_t(StepExperiment::actualType(plan.loop)), 0, 0);
        if (!read.isAnswered()) {
            // One lost reply is not the line's pace: its reading is made again.
            if (++failures < 3 && handler.isDeviceOpen() &&
                read.outcome() != ExchangeResult::Outcome::Interrupted) {
                // The same index is read again, so a repeated first read is still left untimed.
                --i;
                continue;
            }
            *why = read.failureReading(StepExperiment::actualType(plan.loop));
            *linkFailed = true;
            return false;
        }
        if (i > 0)
            seconds.push_back(now() - at);
    }
    std::sort(seconds.begin(), seconds.end());
    const double median = seconds[seconds.size() / 2];
    // Half the fastest round trip is taken as the time from sending to the module acting; every
    // stamp adds it.
    oneWayS = seconds.front() / 2;
    // A sample pair is two exchanges (a write and a read), hence twice the median. Example: a 2 ms
    // median gives 4 ms, 250 pairs a second.
    pairSeconds = 2 * median;
    outcome.exchangeMs = seconds.front() * 1e3;
    outcome.pairsPerSecond = 1 / pairSeconds;
    // Example: 250 pairs a second over a 60 Hz top gives about 4.2 per period, under 10, so the
    // plan is refused and at most floor(250 / 10 * 10) / 10 = 25 Hz is suggested.
    const double perPeriod = outcome.pairsPerSecond / plan.toHz;
    if (perPeriod >= MinPairsPerPeriod)
        return true;
    *why = QStringLiteral("this line makes %1 sample pairs a second (an exchange every %2 ms): "
                          "fewer than %3 in a period of %4 Hz; sweep to at most %5 Hz, or over a "
                          "faster line")
               .arg(outcome.pairsPerSecond, 0, 'f', 0)
               .arg(median * 1e3, 0, 'f', 2)
               .arg(MinPairsPerPeriod)
               .arg(plan.toHz)
               .arg(std::floor(outcome.pairsPerSecond / MinPairsPerPeriod * 10) / 10);
    // linkFailed stays false here, so run() reports a refusal because of the line's pace.
    return false;
}

bool FrequencySweep::writeTarget(double value, double* stampS, bool* failed)
{
    // The module takes whole numbers; runBlock records this same rounding as the target.
    const auto wire = std::int32_t(std::lround(value));
    const double at = now();
    const ExchangeResult write =
        plan.loop == Loop::Position
            ? handler.exchange(zeva::CommandMove, 0, 0, wire) // absolute
            : handler.exchange(
                  zeva::CommandSet,
                  std::uint8_t(plan.loop == Loop::Velocity ? C::TargetVelocity : C::TargetCurrent),
                  0, wire);
    *stampS = at + oneWayS;
    *failed = !write.isAnswered();
    // The return value says whether the sweep may go on, not whether this write was answered;
    // *failed says that.
    if (write.isAnswered()) {
        failuresInRow = 0;
        return true;
    }
    lastFailure = write.failureText();
    // linkGone lets sweepFrequency report a closed link as Failed even when a stop was also asked.
    linkGone = write.outcome() == ExchangeResult::Outcome::LinkClosed;
    // Unanswered is not untaken: it is counted as held, and its block is measured again.
    return write.outcome() != ExchangeResult::Outcome::Interrupted && !linkGone &&
           ++failuresInRow < FailuresInRowLimit;
}

bool FrequencySweep::prepare(QString* why, bool* refused)
{
    *refused = true;
    const ExchangeResult flags = handler.exchange(zeva::CommandGet, C::StatusFlags, 0, 0);
    if (!flags.isAnswered()) {
        *why = flags.failureReading(C::StatusFlags);
        *refused = false;
        return false;
    }
    if (std::uint32_t(flags.value()) & ErrorFlags) {
        *why = QStringLiteral("the module reports an error (status flags 0x%1): clear it first")
                   .arg(std::uint32_t(flags.value()), 0, 16);
        return false;
    }
    // Both limits are read whatever the loop, as the bounds of boundBroken and flagsOrMotion use
    // maxVelocity for every loop.
    for (const auto& [type, limit] :
         {std::pair{C::MaxRampVelocity, &maxVelocity}, std::pair{C::MaxCurrent, &maxCurrent}}) {
        const ExchangeResult read = handler.exchange(zeva::CommandGet, std::uint8_t(type), 0, 0);
        if (!read.isAnswered()) {
            *why = read.failureReading(type);
            *refused = false;
            return false;
        }
        *limit = std::abs(double(read.value()));
    }
    // Example: offset 200 and amplitude 100 reach 300 rpm or mA at the sine's peak. A position
    // sweep has no such check.
    const double reach = std::abs(plan.offset) + plan.amplitude;
    if (plan.loop == Loop::Velocity && reach > maxVelocity)
        *why = QStringLiteral("the sweep would ask for %1 rpm, beyond MaxRampVelocity (%2)")
                   .arg(reach)
                   .arg(maxVelocity);
    if (plan.loop == Loop::Current && reach > maxCurrent)
        *why = QStringLiteral("the sweep would ask for %1 mA, beyond MaxCurrent (%2)")
                   .arg(reach)
                   .arg(maxCurrent);
    // why arrives empty from run(), so it is set only by one of the two checks above.
    if (!why->isEmpty())
        return false;

    *refused = false;
    if (plan.loop != Loop::Current) {
        // The ramp would shape every sine: it is off while the loop itself is measured.
        const ExchangeResult ramp = handler.exchange(zeva::CommandGet, C::EnableVelocityRamp, 0, 0);
        // A Refused reply means the module has no such parameter, so there is no ramp to turn off.
        if (!ramp.isAnswered() && ramp.outcome() != ExchangeResult::Outcome::Refused) {
            *why = ramp.failureReading(C::EnableVelocityRamp);
            return false;
        }
        if (ramp.isAnswered() && ramp.value() != 0) {
            // The guard journals the old value before it is changed.
            if (guard)
                guard->remember(C::EnableVelocityRamp, ramp.value());
            rampWas = ramp.value();
            rampChanged = true; // even unanswered: the module may have taken it
            const ExchangeResult off =
                handler.exchange(zeva::CommandSet, C::EnableVelocityRamp, 0, 0);
            if (!off.isAnswered()) {
                *why = off.failureWriting(C::EnableVelocityRamp, 0);
                return false;
            }
        }
    }
    // Only a position sweep has a nonzero origin; the other loops sweep around 0 plus the offset.
    if (plan.loop == Loop::Position) {
        const ExchangeResult at = handler.exchange(zeva::CommandGet, C::ActualPosition, 0, 0);
        if (!at.isAnswered()) {
            *why = at.failureReading(C::ActualPosition);
            return false;
        }
        origin = at.value();
    }

    // To the offset, and at rest there, before the first sine.
    double stamp = 0;
    bool failed = false;
    // Only *failed is looked at here: an unanswered offset ends preparation whatever the failure
    // count says.
    writeTarget(origin + plan.offset, &stamp, &failed);
    if (failed) {
        *why = QStringLiteral("setting the offset: ") + lastFailure;
        return false;
    }
    // A current loop is not awaited at rest; a fixed 100 ms pause precedes the first sine.
    if (plan.loop == Loop::Current) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return true;
    }
    // Example: amplitude 100 gives a band of 5; amplitude 20 gives the floor of 2.
    const double band = std::max(2.0, 0.05 * plan.amplitude);
    QString readFailure;
    // A reading lost on the way is no reason to give up the wait: it is begun again.
    for (int tries = 0; tries < 3; ++tries) {
        readFailure.clear();
        if (StepExperiment::awaitRest(handler, StepExperiment::actualType(plan.loop),
                                      origin + plan.offset, band, RestSeconds, stop, &readFailure))
            return true;
        // An empty readFailure means awaitRest timed out or was stopped, so it is not tried again;
        // nor is it on a closed device.
        if (readFailure.isEmpty() || !handler.isDeviceOpen())
            break;
    }
    *why = stop && *stop ? QStringLiteral("stopped")
           : !readFailure.isEmpty()
               ? readFailure
               : QStringLiteral("the loop did not come to rest at the offset (%1) in %2 s")
                     .arg(plan.offset)
                     .arg(RestSeconds);
    return false;
}

QString FrequencySweep::boundBroken(const Block& block) const
{
    const double centre = origin + plan.offset;
    // A resonance may lift the response well above the target's swing; four times it (12 dB)
    // and a margin is what a loop worth measuring stays within.
    const double bound = 4 * plan.amplitude + (plan.loop == Loop::Velocity ? 50 : 100);
    for (const FrequencyResponse::Sample& s : block.actual) {
        if (std::abs(s.value - centre) > bound)
            return QStringLiteral("the %1 reached %2, beyond the sweep's bound of %3 around %4")
                .arg(loopName(plan.loop))
                .arg(s.value)
                .arg(bound)
                .arg(centre);
        // Example: a MaxRampVelocity of 3000 lets the velocity reach 3800 rpm before the sweep
        // ends.
        if (plan.loop == Loop::Velocity && std::abs(s.value) > maxVelocity * 1.25 + 50)
            return QStringLiteral("the velocity reached %1 rpm, beyond MaxRampVelocity (%2)")
                .arg(s.value)
                .arg(maxVelocity);
    }
    return {};
}

QString FrequencySweep::flagsOrMotion()
{
    const ExchangeResult flags = handler.exchange(zeva::CommandGet, C::StatusFlags, 0, 0);
    // An unanswered status read is passed over; only flags actually read end the sweep.
    if (flags.isAnswered() && (std::uint32_t(flags.value()) & ErrorFlags))
        return QStringLiteral("the module reports an error (status flags 0x%1)")
            .arg(std::uint32_t(flags.value()), 0, 16);
    // A torque or a position sine may let the motor run away where no loop is measured.
    if (plan.loop != Loop::Velocity) {
        const ExchangeResult velocity = handler.exchange(zeva::CommandGet, C::ActualVelocity, 0, 0);
        if (velocity.isAnswered() && std::abs(double(velocity.value())) > maxVelocity * 1.25 + 50)
            return QStringLiteral("the velocity reached %1 rpm, beyond MaxRampVelocity (%2)")
                .arg(velocity.value())
                .arg(maxVelocity);
    }
    return {};
}

bool FrequencySweep::runBlock(double hz, double t0, double toS, Block* block)
{
    const double w = 2 * Pi * hz;
    const double centre = origin + plan.offset;
    const int actual = StepExperiment::actualType(plan.loop);
    // The write before the block holds into it.
    if (!block->target.empty())
        block->target.erase(block->target.begin(), block->target.end() - 1);
    block->actual.clear();
    block->disturbed = false;
    while (true) {
        if (stop && *stop)
            return false;
        const double t = now();
        // No write is sent that the module would take at or after the block's end.
        if (t + oneWayS >= toS)
            return true;
        double stamp = 0;
        bool failed = false;
        // The phase counts from t0 for every block of this frequency, so successive blocks
        // continue one sine without a jump.
        const double value = centre + plan.amplitude * std::sin(w * (t - t0));
        const bool goOn = writeTarget(value, &stamp, &failed);
        block->target.push_back({stamp, double(std::lround(value))});
        // Only an unanswered write marks the block; a lost read only leaves its sample out and
        // counts towards the limit.
        block->disturbed = block->disturbed || failed;
        if (!goOn)
            return false;
        const double at = now();
        const ExchangeResult read = handler.exchange(zeva::CommandGet, std::uint8_t(actual), 0, 0);
        if (read.isAnswered()) {
            block->actual.push_back({at + oneWayS, double(read.value())});
            failuresInRow = 0;
            continue;
        }
        // Ends the block on an interruption, a closed link, or the FailuresInRowLimit-th failure
        // in a row, writes included.
        lastFailure = read.failureReading(actual);
        linkGone = read.outcome() == ExchangeResult::Outcome::LinkClosed;
        if (read.outcome() == ExchangeResult::Outcome::Interrupted || linkGone ||
            ++failuresInRow >= FailuresInRowLimit)
            return false;
    }
}

bool FrequencySweep::sweepFrequency(double hz)
{
    // Whole periods, long enough to hold a few dozen pairs and a quarter of a second.
    const double periods =
        std::max(1.0, std::ceil(std::max(MinBlockSeconds, 30 * pairSeconds) * hz - 1e-9));
    const double blockS = periods / hz;
    const double t0 = now();
    Block block;
    Block previous;
    std::optional<FrequencyResponse::Point> last;
    for (int k = 0; k < MaxBlocks; ++k) {
        // Blocks follow one another back to back from the sine's start, shifted by the one-way
        // delay.
        const double fromS = t0 + oneWayS + k * blockS;
        if (!runBlock(hz, t0, fromS + blockS, &block)) {
            // A closed link reports Failed with its own reason, even when a stop was also asked.
            outcome =
                finish(linkGone        ? Outcome::Kind::Failed
                       : stop && *stop ? Outcome::Kind::Aborted
                                       : Outcome::Kind::Failed,
                       linkGone || !(stop && *stop) ? lastFailure : QStringLiteral("stopped"));
            return false;
        }
        if (const QString broken = boundBroken(block); !broken.isEmpty()) {
            outcome = finish(Outcome::Kind::Aborted, broken);
            return false;
        }
        if (const QString error = flagsOrMotion(); !error.isEmpty()) {
            outcome = finish(Outcome::Kind::Aborted, error);
            return false;
        }
        if (block.disturbed) {
            // Dropping the last point means agreement always needs two undisturbed blocks in a
            // row.
            last.reset();
            continue;
        }
        const FrequencyResponse::Point point =
            FrequencyResponse::measure(hz, block.target, block.actual, fromS, fromS + blockS);
        if (last && FrequencyResponse::agree(*last, point)) {
            // Both blocks together: twice the samples against the noise.
            std::vector<FrequencyResponse::Sample> target = previous.target;
            // The first target of this block is the previous block's last, carried over, so it is
            // skipped rather than doubled.
            target.insert(target.end(), block.target.begin() + 1, block.target.end());
            std::vector<FrequencyResponse::Sample> actual = previous.actual;
            actual.insert(actual.end(), block.actual.begin(), block.actual.end());
            FrequencyResponse::Point both =
                FrequencyResponse::measure(hz, target, actual, fromS - blockS, fromS + blockS);
            // The combined point is used only when measure() found it valid; otherwise the later
            // block stands.
            outcome.points.push_back(both.valid ? both : point);
            if (pointMeasured)
                pointMeasured(outcome.points.back());
            return true;
        }
        last = point;
        previous = block;
    }
    // After MaxBlocks without two agreeing blocks, the last undisturbed point (or an empty one) is
    // kept, marked unsteady, and the sweep goes on.
    FrequencyResponse::Point point = last.value_or(FrequencyResponse::Point{});
    point.hz = hz;
    point.steady = false;
    outcome.points.push_back(point);
    if (pointMeasured)
        pointMeasured(point);
    return true;
}

FrequencySweep::Outcome FrequencySweep::finish(Outcome::Kind kind, const QString& reason)
{
    outcome.kind = kind;
    outcome.reason = reason;
    // Whatever ended it, the motor comes to rest and the ramp goes back, stop or not.
    StopSequence::Options options;
    options.stop = true;
    // The current loop is also released, and the ramp goes back only when prepare turned it off.
    options.release = plan.loop == Loop::Current;
    if (rampChanged)
        options.putBack.emplace_back(C::EnableVelocityRamp, rampWas);
    const StopSequence end = MotorStop::run(handler, options);
    QStringList notBack;
    outcome.targetLeft = !end.stopped();
    if (outcome.targetLeft)
        notBack << QStringLiteral("the motor could not be stopped (%1)")
                       .arg(QString::fromStdString(end.stopFailure()));
    for (const auto& [type, why] : end.notPutBack())
        notBack << QStringLiteral("%1 could not be put back (%2)")
                       .arg(type == C::EnableVelocityRamp
                                ? QStringLiteral("the velocity ramp")
                                : QStringLiteral("parameter %1").arg(type))
                       .arg(QString::fromStdString(why));
    outcome.notPutBack = notBack.join(QStringLiteral("; "));
    // A motor that could not be stopped does not hold back settling the guard; only a value not
    // put back does.
    if (guard && end.notPutBack().empty())
        guard->settled();
    // Whatever points were gathered, even on an abort, are unwrapped and summed up.
    FrequencyResponse::unwrap(outcome.points);
    outcome.figures = FrequencyResponse::figures(outcome.points);
    return outcome;
}

FrequencySweep::Outcome FrequencySweep::run()
{
    // One lost reply fails its own exchange, not the link: the end's stop and put-back go out.
    const SerialUSBCommandHandler::Tolerant tolerant(handler);
    startNs = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
                  .count();
    // Reset before timeLine, whose pace figures then stay in the outcome returned.
    outcome = Outcome{};
    QString why;
    bool linkFailed = false;
    // Nothing has moved yet: a refusal here leaves the module as it was.
    if (!timeLine(&why, &linkFailed)) {
        outcome.kind = linkFailed ? Outcome::Kind::Failed : Outcome::Kind::Refused;
        outcome.lineTooSlow = !linkFailed;
        outcome.reason = why;
        return outcome;
    }
    bool refused = false;
    if (!prepare(&why, &refused)) {
        if (refused) {
            outcome.kind = Outcome::Kind::Refused;
            outcome.reason = why;
            return outcome;
        }
        return finish(stop && *stop ? Outcome::Kind::Aborted : Outcome::Kind::Failed, why);
    }
    for (double hz : FrequencyResponse::frequencies(plan.fromHz, plan.toHz, plan.points))
        if (!sweepFrequency(hz))
            return outcome;
    return finish(Outcome::Kind::Measured, {});
}
