// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/looptuner.h"

#include "link/exchangeresult.h"
#include "link/motorstop.h"
#include "link/serialusbcommandhandler.h"
#include "module/axisparametercatalogue.h"
#include "module/motorguard.h"

#include <QElapsedTimer>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace {

using C = AxisParameterCatalogue;
// A search is near enough when the overshoot is this close to the one asked for.
constexpr double NearEnoughPct = 1.5;
// Responses within this of the asked overshoot may be suggested: half a point short of the 5 a
// verification allows.
constexpr double BandPct = 4.5;
// Beyond this distance from the asked overshoot, a candidate is measured once more first: a
// module's steps differ a little from one to the next (noise, where in its loop period the step
// fell), and a verification must not land outside.
constexpr double SurePct = 3.0;
// A response this close below a bound is measured again before it is suggested: the next may
// land beyond it.
constexpr double BoundMarginPct = 1.0;
// A verification may overshoot a bound by this much (what two steps differ by) and pass.
constexpr double BoundVerifyPct = 1.0;
constexpr int BeyondInRowLimit = 3;
constexpr int NoiseReads = 200;

std::int32_t clampGain(double value)
{
    return std::int32_t(std::clamp(std::lround(value), 1L, long(LoopTuner::GainMax)));
}

} // namespace

LoopTuner::LoopTuner(SerialUSBCommandHandler& handler, const Request& request,
                     const std::atomic<bool>* stop)
    : handler(handler)
    , request(request)
    , stop(stop)
    , module(handler, request.loop == Loop::Velocity, request.step, stop)
{}

void LoopTuner::report(const QString& line)
{
    if (reportLine)
        reportLine(line);
}

double LoopTuner::pauseDuring(const Trial& made)
{
    if (!made.ok())
        return 0;
    const auto& f = made.result.figures;
    const auto& samples = made.result.response;
    const double until = f.settled || samples.empty() ? f.settlingMs : samples.back().ms;
    double pause = 0;
    for (std::size_t k = 1; k < samples.size() && samples[k - 1].ms < until; ++k)
        pause = std::max(pause, samples[k].ms - samples[k - 1].ms);
    return pause > 0.25 * f.riseMs && pause > 3 * f.intervalMedianMs ? pause : 0;
}

std::optional<LoopTuner::Trial> LoopTuner::trial(const Gains& gains)
{
    auto abort = [this](const QString& why) -> std::optional<Trial> {
        aborted = true;
        abortReason = why;
        return std::nullopt;
    };
    if (stop && *stop)
        return abort(QStringLiteral("stopped"));
    if (tries() >= MaxExperiments)
        return abort(QStringLiteral("no gains met the overshoot in %1 experiments").arg(tries()));
    QString why;
    // Gains change only on a motor at rest, so that what they do to it shows (and a kick they
    // give is seen before any step).
    const bool ready = module.restBeforeGains(&why) && module.writeGains(gains.p, gains.i, &why) &&
                       module.stillAtRest(&why, holdMs);
    if (!ready)
        return abort(stop && *stop ? QStringLiteral("stopped") : why);
    module.setAtRest(false);
    // Made again, not counted as a try: what the line did hid what the loop did.
    auto again = [&] {
        ++repeatDepth;
        ++repeats;
        auto repeated = trial(gains);
        --repeatDepth;
        return repeated;
    };

    std::optional<Trial> stepped = step(gains);
    if (!stepped)
        return abort(QStringLiteral("stopped"));
    outcome.tried.push_back({gains, stepped->result.figures, false});
    Trial& made = *stepped;
    bool excursion = false;
    if (const QString broken = boundBroken(made, &excursion); !broken.isEmpty()) {
        // Past the step's bound is far too much, not the end: lower gains are measured next.
        // (A module error or a current beyond its limit ends the tuning all the same.)
        if (!excursion || ++beyondInRow >= BeyondInRowLimit)
            return abort(broken);
        made.beyondBound = true;
        made.unstable = true;
    } else {
        beyondInRow = 0;
    }
    if (made.result.linkFailed) {
        // One reply lost or garbled on a line that answers again at once is the line's doing:
        // the step (its target already back at 0) is made again. A module that stays silent
        // ends the tuning with the first failure as its reason.
        if (repeatDepth >= MaxRepeats || module.inError(&why))
            return abort(made.result.failure);
        report(QStringLiteral("%1: %2: measured again")
                   .arg(gainText(gains, request.loop), made.result.failure));
        return again();
    }
    if (module.inError(&why))
        return abort(why);
    // Gains with which the loop cannot come to rest make it oscillate on its own: too much,
    // whatever the step's overshoot said; the module's own gains calm it for the next
    // experiment. A failed exchange on the way is said as such, not taken for a restless loop.
    QString linkFailure;
    module.setAtRest(backToRest(made, restLimit(made), &linkFailure));
    if (!module.isAtRest()) {
        if (stop && *stop)
            return abort(QStringLiteral("stopped"));
        if (!linkFailure.isEmpty())
            return abort(linkFailure);
        made.unstable = true;
        if (!module.writeGains(original.p, original.i, &why))
            return abort(why);
        module.setAtRest(backToRest(made, RestLimitSeconds, &linkFailure));
        if (!module.isAtRest())
            return abort(linkFailure.isEmpty()
                             ? QStringLiteral("the loop does not come back to rest")
                             : linkFailure);
    }
    outcome.tried.back().unstable = made.unstable;
    reportTrial(made);
    // The next experiment captures about five settling times: enough to see the rest, no more.
    // Rest is held for about one, and a dozen readings: what the loop does shows in its own time.
    if (made.ok() && made.settled()) {
        seconds = std::clamp(made.settlingMs() * 5 / 1000.0, 0.2, 2.0);
        holdMs = std::clamp(std::max(made.settlingMs(), 12 * made.result.figures.intervalMedianMs),
                            MinHoldMs, MaxHoldMs);
    } else
        seconds = std::min(2.0, seconds * 2);
    // A pause of the line during the response (the host busy, a hiccup of the USB link) hides
    // what the loop did in it: such a step is made once more rather than believed. On a line
    // that keeps pausing, the response it hid least of is believed after a few repeats.
    // (A step past its bound is too much whatever the line hid of it.)
    const double pause = made.beyondBound ? 0 : pauseDuring(made);
    if (pause > 0 && repeatDepth < MaxRepeats) {
        report(QStringLiteral("the line paused for %1 ms during that response: measured again")
                   .arg(pause, 0, 'f', 1));
        auto repeated = again();
        if (repeated && repeated->ok() && pauseDuring(*repeated) > pause)
            return made;
        return repeated;
    }
    return made;
}

std::optional<LoopTuner::Trial> LoopTuner::step(const Gains& gains)
{
    StepExperiment::Plan plan;
    plan.loop = request.loop == Loop::Velocity ? StepExperiment::Loop::Velocity
                                               : StepExperiment::Loop::Position;
    plan.from = 0;
    plan.to = request.step;
    // Captured until the response has settled, the last one's five settling times at most.
    plan.seconds = seconds;
    plan.untilSettled = true;
    plan.withCurrent = true;
    plan.noise = noise;
    // The motor was just watched at rest with these gains.
    plan.restMs = 0;
    Trial made{gains, StepExperiment::run(handler, plan, stop)};
    ++experiments;
    if (showResponse)
        showResponse(made.result);
    if (made.result.stopped)
        return std::nullopt;
    return made;
}

QString LoopTuner::boundBroken(const Trial& made, bool* excursion) const
{
    *excursion = false;
    // Never beyond the step by half of it again, never beyond the current limit.
    const double bound = 1.5 * std::abs(double(request.step)) + 50;
    QString beyond;
    for (const auto& sample : made.result.response) {
        const double way =
            request.loop == Loop::Velocity ? sample.value : sample.value - made.result.figures.from;
        if (std::abs(way) > bound) {
            beyond = QStringLiteral("the motor went beyond its bounds (%1)").arg(sample.value);
            break;
        }
    }
    // (The module's own current loop may pass its limit for a moment; half as much again is no
    // moment's overshoot any more.)
    if (made.result.statusAfter &&
        (std::uint32_t(*made.result.statusAfter) & TuningModule::ErrorFlags))
        return QStringLiteral("the module reports an error (status flags 0x%1)")
            .arg(std::uint32_t(*made.result.statusAfter), 0, 16);
    if (maxCurrent > 0 && made.result.peakCurrentMa > 1.5 * maxCurrent + 50)
        return QStringLiteral("the current went beyond MaxCurrent (%1 mA)")
            .arg(made.result.peakCurrentMa);
    *excursion = !beyond.isEmpty();
    return beyond;
}

double LoopTuner::restLimit(const Trial& made) const
{
    // Coming back is a step of the same size: a loop that settled comes to rest in about its
    // settling time; one that did not, in about the time it was given. Longer than a few times
    // that, a trial's gains are not left to do it: the module's own take over.
    const double ms = made.ok() && made.settled() ? 4 * made.settlingMs() : 2000 * seconds;
    return std::clamp(ms + 2 * holdMs, 300.0, 1000 * RestLimitSeconds) / 1000;
}

bool LoopTuner::backToRest(const Trial& made, double limitSeconds, QString* linkFailure)
{
    linkFailure->clear();
    const double band = std::max(2.0, 0.02 * std::abs(request.step));
    if (request.loop == Loop::Position) {
        const ExchangeResult back = handler.exchange(zeva::CommandMove, 1, 0, -request.step);
        if (!back.isAnswered()) {
            *linkFailure = QStringLiteral("moving back: ") + back.failureText();
            return false;
        }
        return StepExperiment::awaitRest(handler, C::ActualPosition, made.result.figures.from, band,
                                         limitSeconds, stop, linkFailure, holdMs);
    }
    if (!StepExperiment::rest(handler, StepExperiment::Loop::Velocity, linkFailure))
        return false;
    return StepExperiment::awaitRest(handler, C::ActualVelocity, 0, band, limitSeconds, stop,
                                     linkFailure, holdMs);
}

void LoopTuner::reportTrial(const Trial& made)
{
    const QString gains = gainText(made.gains, request.loop);
    const auto& f = made.result.figures;
    if (made.beyondBound)
        report(QStringLiteral("%1: went past the step's bound (1.5 times the step): lower gains "
                              "next")
                   .arg(gains));
    else if (!made.ok())
        report(QStringLiteral("%1: %2").arg(gains, made.result.failure));
    else if (made.unstable)
        report(QStringLiteral("%1: does not come to rest (oscillates)").arg(gains));
    else
        report(
            QStringLiteral("%1: rise %2 ms, overshoot %3 %, %4")
                .arg(gains)
                .arg(f.riseMs, 0, 'f', 1)
                .arg(f.overshootPct, 0, 'f', 1)
                .arg(f.settled ? QStringLiteral("settling %1 ms").arg(f.settlingMs, 0, 'f', 1)
                     : f.hunting
                         ? QStringLiteral("hunts by %1 around its rest (never settles)")
                               .arg(f.huntingAmplitude, 0, 'f', 1)
                         : QStringLiteral("not settled in %1 ms").arg(seconds * 1000, 0, 'f', 0)));
}

QString LoopTuner::gainText(const Gains& gains, Loop loop)
{
    return loop == Loop::Velocity
               ? QStringLiteral("VelocityP %1, VelocityI %2").arg(gains.p).arg(gains.i)
               : QStringLiteral("PositionP %1").arg(gains.p);
}

std::optional<LoopTuner::Trial> LoopTuner::searchOvershoot(Gains start, bool searchI,
                                                           std::vector<Trial>* tried)
{
    const double target = aim();
    auto valueOf = [searchI](const Gains& g) { return double(searchI ? g.i : g.p); };
    auto with = [searchI](Gains g, double v) {
        (searchI ? g.i : g.p) = clampGain(v);
        return g;
    };
    // An unsettled (oscillating) or unreadable response counts as too much.
    auto tooMuch = [target](const Trial& t) {
        return !t.ok() || !t.settled() || t.overshoot() >= target;
    };
    auto distance = [target](const Trial& t) {
        return t.ok() && t.settled() ? std::abs(t.overshoot() - target) : 1e9;
    };

    std::optional<Trial> below, above, best;
    auto note = [&](const Trial& t) {
        if (tried)
            tried->push_back(t);
        if (!best || distance(t) < distance(*best))
            best = t;
        if (tooMuch(t)) {
            if (!above || valueOf(t.gains) < valueOf(above->gains))
                above = t;
        } else if (!below || valueOf(t.gains) > valueOf(below->gains)) {
            below = t;
        }
    };
    auto first = trial(with(start, std::max(1.0, valueOf(start))));
    if (!first)
        return std::nullopt;
    note(*first);
    // Bracket the overshoot asked for, a factor of 4 at a time. A gain past which the
    // overshoot falls again (the step's size and the current limit have their say) marks the
    // most this proportional gain can give: the search ends there. Within a bound, so does a
    // climb that settled slower twice in a row than the fastest on the way: settling does not
    // get faster again towards more overshoot, and the search is after the fastest.
    std::optional<double> fastestMs;
    int slowerInRow = 0;
    auto slower = [&](const Trial& t) {
        if (!t.ok() || !t.settled())
            return false;
        if (!fastestMs || t.settlingMs() < *fastestMs) {
            fastestMs = t.settlingMs();
            slowerInRow = 0;
            return false;
        }
        slowerInRow = t.settlingMs() > 1.1 * *fastestMs ? slowerInRow + 1 : 0;
        return slowerInRow >= 2;
    };
    slower(*first);
    for (int tries = 0; tries < 6 && !(below && above) && distance(*best) > NearEnoughPct;
         ++tries) {
        const double next = below && !above ? valueOf(below->gains) * 4 : valueOf(above->gains) / 4;
        if (next > GainMax || next < 1)
            break;
        auto t = trial(with(start, next));
        if (!t)
            return std::nullopt;
        const bool climbing = below && !above;
        if (climbing && !tooMuch(*t) && t->overshoot() < below->overshoot() - 0.5) {
            note(*t);
            break;
        }
        note(*t);
        if (climbing && slower(*t) && !request.closest && !above)
            break;
    }
    // Then halve the interval, on a logarithmic scale, until near enough. Towards gains that do
    // not come to rest the asked overshoot may lie nowhere: two halvings there that do not come
    // to rest either, or still fall short of it by more than the band, end the search.
    int fruitless = 0;
    for (int halving = 0; halving < 6 && below && above && distance(*best) > NearEnoughPct;
         ++halving) {
        const bool towardUnrest = !above->ok() || !above->settled();
        const double low = valueOf(below->gains);
        const double high = valueOf(above->gains);
        const double middle = std::sqrt(low * high);
        if (clampGain(middle) <= clampGain(low) || clampGain(middle) >= clampGain(high))
            break;
        auto t = trial(with(start, middle));
        if (!t)
            return std::nullopt;
        note(*t);
        const bool restless = !t->ok() || !t->settled();
        if (towardUnrest && (restless || t->overshoot() < target - BandPct) && ++fruitless >= 2)
            break;
    }
    return best;
}

LoopTuner::Outcome LoopTuner::finish(Outcome outcome)
{
    outcome.experiments = experiments;
    outcome.repeated = repeats;
    const bool velocity = request.loop == Loop::Velocity;
    const bool keepGains = outcome.kind == Outcome::Kind::Applied;
    // Whatever ended it, the motor comes to rest and what was changed goes back, stop or not.
    // A velocity loop with a trial's gains in it is not trusted to brake: its torque goes at
    // once, and the module's own gains hold the motor again once they are back.
    StopSequence::Options options;
    options.stop = velocity;
    const bool suspect = velocity && module.gainsTouched() && !keepGains;
    options.release = suspect;
    options.releaseAtOnce = suspect;
    options.reengage = suspect;
    if (module.gainsTouched() && !keepGains) {
        options.putBack.emplace_back(velocity ? C::VelocityP : C::PositionP, original.p);
        if (velocity)
            options.putBack.emplace_back(C::VelocityI, original.i);
    }
    if (rampChanged)
        options.putBack.emplace_back(C::EnableVelocityRamp, rampWas);
    const StopSequence end = MotorStop::run(handler, options);

    QStringList notBack;
    outcome.targetLeft = !end.stopped();
    if (outcome.targetLeft)
        notBack << QStringLiteral("the motor could not be stopped (%1)")
                       .arg(QString::fromStdString(end.stopFailure()));
    QStringList gains, ramp, hold;
    for (const auto& [type, why] : end.notPutBack()) {
        const QString text = QString::fromStdString(why);
        if (type == C::EnableVelocityRamp)
            ramp << text;
        else if (type == C::TargetVelocity)
            hold << text;
        else
            gains << text;
    }
    if (!gains.isEmpty())
        notBack << QStringLiteral("the gains could not be put back (%1)")
                       .arg(gains.join(QStringLiteral("; ")));
    if (!ramp.isEmpty())
        notBack << QStringLiteral("the velocity ramp could not be put back (%1)").arg(ramp.first());
    if (!hold.isEmpty())
        notBack
            << QStringLiteral("the velocity loop does not hold the motor (%1)").arg(hold.first());
    outcome.notPutBack = notBack.join(QStringLiteral("; "));
    // What is back needs no guard to put it back; what is not stays in its journal.
    if (guard && gains.isEmpty() && ramp.isEmpty())
        guard->settled();
    return outcome;
}

LoopTuner::Outcome LoopTuner::run()
{
    // One lost reply fails its own exchange, not the link: the end's stop and put-back go out.
    const SerialUSBCommandHandler::Tolerant tolerant(handler);
    if (std::optional<Outcome> ended = measure())
        return *ended;
    std::optional<Trial> best;
    if (request.loop == Loop::Velocity) {
        if (!proportionalSearch())
            return aborting();
        if (!fastP)
            return ending(Outcome::Kind::Failed,
                          QStringLiteral("no proportional gain gave a settled response"));
        if (!integralSearch() || !towardFaster() || !stifferIntegral() || !choose(&best))
            return aborting();
    } else {
        std::vector<Trial> tried;
        best = searchOvershoot({original.p > 0 ? original.p : 10, 0}, false, &tried);
        if (!best && aborted)
            return aborting();
        // Within the bound: the fastest to settle of all it measured on the way.
        if (!request.closest) {
            best.reset();
            for (const Trial& t : tried)
                if (t.ok() && t.settled() && t.overshoot() <= request.overshootPct &&
                    (!best || t.settlingMs() < best->settlingMs()))
                    best = t;
        }
    }
    if (!best || !best->ok() || !best->settled())
        return ending(Outcome::Kind::Failed, QStringLiteral("no gains gave a settled response"));
    return verify(*best);
}

std::optional<LoopTuner::Outcome> LoopTuner::measure()
{
    QString why;
    if (!module.readGains(&original.p, &original.i, &why)) {
        outcome.reason = why;
        outcome.kind = Outcome::Kind::Failed;
        return outcome;
    }
    outcome.original = original;
    if (module.inError(&why)) {
        outcome.kind = Outcome::Kind::Refused;
        outcome.reason = why + QStringLiteral(": clear it first");
        return outcome;
    }
    // Without the current limit no experiment could be bounded by it.
    const ExchangeResult current = handler.exchange(zeva::CommandGet, C::MaxCurrent, 0, 0);
    if (!current.isAnswered()) {
        outcome.reason = current.failureReading(C::MaxCurrent);
        return outcome;
    }
    maxCurrent = current.value();
    // The ramp would shape every step: it is off while the loop itself is measured. (A module
    // that refuses the parameter has no ramp to turn off.)
    const ExchangeResult ramp = handler.exchange(zeva::CommandGet, C::EnableVelocityRamp, 0, 0);
    if (!ramp.isAnswered() && ramp.outcome() != ExchangeResult::Outcome::Refused) {
        outcome.reason = ramp.failureReading(C::EnableVelocityRamp);
        return outcome;
    }
    // From here on the module changes: what it held is journalled first, so that a guard puts
    // it back should this process die before it does so itself.
    if (guard) {
        guard->remember(request.loop == Loop::Velocity ? C::VelocityP : C::PositionP, original.p);
        if (request.loop == Loop::Velocity)
            guard->remember(C::VelocityI, original.i);
        if (ramp.isAnswered() && ramp.value() != 0)
            guard->remember(C::EnableVelocityRamp, ramp.value());
    }
    if (ramp.isAnswered() && ramp.value() != 0) {
        rampWas = ramp.value();
        // Put back even when unanswered: the module may have taken it all the same.
        rampChanged = true;
        const ExchangeResult off = handler.exchange(zeva::CommandSet, C::EnableVelocityRamp, 0, 0);
        if (!off.isAnswered()) {
            outcome.reason = off.failureWriting(C::EnableVelocityRamp, 0);
            return finish(outcome);
        }
    }

    // The reading's noise at rest, with the module's own gains: what every band of rest is
    // judged against.
    if (!module.restBeforeGains(&why)) {
        const bool stopped = stop && *stop;
        return ending(stopped ? Outcome::Kind::Aborted : Outcome::Kind::Failed,
                      stopped ? QStringLiteral("stopped") : why);
    }
    noise = StepExperiment::noiseAtRest(
        handler, request.loop == Loop::Velocity ? C::ActualVelocity : C::ActualPosition,
        NoiseReads);
    outcome.noise = noise;
    if (noise > 0.01 * std::abs(request.step))
        report(QStringLiteral("the reading varies by %1 at rest: responses are judged against "
                              "that")
                   .arg(noise, 0, 'f', 1));
    // The loop as it is, first: can this line show it at all?
    const auto baseline = trial(original);
    if (!baseline)
        return aborting();
    const auto& figures = baseline->result.figures;
    if (baseline->ok() && figures.tooFastForLine())
        return ending(Outcome::Kind::Refused,
                      QStringLiteral("the loop settles within %1 samples (%2 ms, one sample "
                                     "every %3 ms): this line is too slow to show it; tune over a "
                                     "faster line")
                          .arg(figures.samplesToSettle)
                          .arg(figures.settlingMs, 0, 'f', 1)
                          .arg(figures.intervalMedianMs, 0, 'f', 2));
    // The module's ratio of I to P is where each integral search starts.
    ratio = original.p > 0 && original.i > 0 ? double(original.i) / original.p : 1.0;
    startP = original.p > 0 ? original.p : 10;
    // The current gives the proportional gain's units: the step's error at its start asks for
    // current in proportion to VelocityP, and a loop that asks far less than the limit can take
    // that much more gain before its start reaches it. Half that, in doublings, is where the
    // search starts: gains below it only rise slower, and their steps are the tuning's longest.
    if (const double perRpm = currentPerError(*baseline, maxCurrent);
        request.loop == Loop::Velocity && maxCurrent > 0 && perRpm > 0) {
        // What the step's full error asks for at the start, against the limit.
        const double early = perRpm * std::abs(double(request.step));
        const double headroom = 0.5 * maxCurrent / early;
        const int doublings =
            std::clamp(int(std::floor(std::log2(headroom))), 0, MaxModelDoublings);
        startP = clampGain(startP * std::ldexp(1.0, doublings));
        if (doublings > 0)
            report(QStringLiteral("with its own gains the loop asks %1 mA for the step's error "
                                  "(MaxCurrent %2): the search starts at %3")
                       .arg(early, 0, 'f', 0)
                       .arg(maxCurrent)
                       .arg(gainText(nearlyP(startP), request.loop)));
    }
    return std::nullopt;
}

double LoopTuner::currentPerError(const Trial& made, double maxCurrent)
{
    // The loop's law, current = a * error + b * (error summed over time), fitted by least
    // squares to what the step read: a is the proportional part's current per unit of error.
    // Samples near the current limit are left out (the law is clipped there), as is the time
    // after the response first settled.
    if (!made.ok() || !made.result.currentCaptured || made.result.response.size() < 8)
        return 0;
    const auto& f = made.result.figures;
    const auto& velocity = made.result.response;
    const double untilMs = f.settled ? f.settlingMs : velocity.back().ms;
    double summed = 0, lastMs = 0, lastError = f.target - f.from;
    double ee = 0, es = 0, ss = 0, ie = 0, is = 0;
    int used = 0;
    std::size_t k = 0;
    for (const auto& current : made.result.current) {
        if (current.ms < 0 || current.ms > untilMs)
            continue;
        while (k + 1 < velocity.size() && velocity[k + 1].ms <= current.ms)
            ++k;
        const double error = f.target - velocity[k].value;
        summed += (error + lastError) / 2 * (current.ms - lastMs) / 1000;
        lastMs = current.ms;
        lastError = error;
        if (std::abs(current.value) >= 0.8 * maxCurrent)
            continue;
        ee += error * error;
        es += error * summed;
        ss += summed * summed;
        ie += current.value * error;
        is += current.value * summed;
        ++used;
    }
    const double det = ee * ss - es * es;
    if (used < 8 || det <= 1e-9 * ee * ss)
        return 0;
    const double a = (ie * ss - is * es) / det;
    return a > 0 ? a : 0;
}

LoopTuner::Outcome LoopTuner::ending(Outcome::Kind kind, const QString& reason)
{
    outcome.kind = kind;
    outcome.reason = reason;
    return finish(outcome);
}

LoopTuner::Outcome LoopTuner::aborting()
{
    return ending(Outcome::Kind::Aborted, abortReason);
}

double LoopTuner::aim() const
{
    // Within a bound, a little below it: a search ends near its aim, and a response there stays
    // within the bound on the next step too.
    return request.closest ? request.overshootPct
                           : std::max(0.5, request.overshootPct - 2 * NearEnoughPct);
}

LoopTuner::Gains LoopTuner::nearlyP(double p) const
{
    // A small integral stays in: a module whose integrator sums the error whatever its gain
    // would otherwise hold the error of every such step, and kick the motor when the gain comes
    // back.
    return Gains{clampGain(p), clampGain(p * ratio / 8)};
}

bool LoopTuner::fine(const Trial& t) const
{
    return t.ok() && t.settled() && t.overshoot() <= request.overshootPct + BandPct &&
           !t.result.figures.tooFastForLine();
}

bool LoopTuner::slewLimited(const Trial& t) const
{
    // A response that spends its rise at the current limit and has no tail after it is as fast
    // as the motor can be: more gain would only bring the loop nearer to oscillating. (A straight
    // ramp to the target settles at 1.25 times its 10-90 % rise.)
    // (Judged within what the line can show: a coarse line widens both times.)
    const auto& f = t.result.figures;
    return maxCurrent > 0 && t.result.peakCurrentMa >= 0.9 * maxCurrent &&
           f.settlingMs - f.settlingMsPm < 1.35 * (f.riseMs + f.riseMsPm);
}

bool LoopTuner::candidate(const Trial& t) const
{
    // What may be suggested: a response within the bound (or the band around the asked
    // overshoot), at rest without error, with an integral gain.
    const bool overshootFits = request.closest
                                   ? std::abs(t.overshoot() - request.overshootPct) <= BandPct
                                   : t.overshoot() <= request.overshootPct;
    return t.settled() && t.gains.i > 0 && overshootFits &&
           std::abs(t.result.figures.steadyStateErrorPct) <= 2;
}

std::optional<LoopTuner::Trial> LoopTuner::fastestCandidate() const
{
    std::optional<Trial> fastest;
    for (const Trial& t : seen)
        if (candidate(t) && (!fastest || t.settlingMs() < fastest->settlingMs()))
            fastest = t;
    return fastest;
}

bool LoopTuner::triedAlready(const Gains& g) const
{
    return std::any_of(seen.begin(), seen.end(), [&](const Trial& t) { return t.gains == g; });
}

bool LoopTuner::proportionalSearch()
{
    // Nearly proportional: the gain that settles fastest with no more than a band's overshoot
    // beyond the one asked for (the integral search finds what lies between): first one that
    // keeps within it, then doubling while it gets faster by a tenth.
    auto last = trial(nearlyP(startP));
    if (!last)
        return false;
    // The stiffest proportional gain seen calm: no later experiment goes beyond it.
    calmP = fine(*last) ? last->gains.p : 0;
    if (fine(*last))
        fastP = last;
    // Too much: a nearly proportional loop overshoots through its integral part, and halving
    // both gains leaves it less damped, not more; so the integral part is cut first (a quarter
    // at a time), then the proportional gain is halved (and never doubled back past there).
    std::int32_t ceiling = GainMax;
    for (int halving = 0; halving < 8 && !fastP && last->gains.p > 1; ++halving) {
        const bool overshot =
            last->beyondBound || (last->ok() && last->overshoot() > request.overshootPct + BandPct);
        const bool cutIntegral = overshot && ratio > 0.01;
        if (cutIntegral)
            ratio /= 4;
        else
            ceiling = last->gains.p;
        last = trial(nearlyP(cutIntegral ? last->gains.p : last->gains.p / 2.0));
        if (!last)
            return false;
        if (fine(*last)) {
            fastP = last;
            calmP = last->gains.p;
        }
    }
    // One doubling that settles no faster does not end it while it still rises faster: on
    // some plants the overshoot and the settling time grow for a while before a stiffer loop
    // outruns them. One that does not rise faster either has reached what the motor can do,
    // and more gain only brings the loop nearer to oscillating (or the module to tripping).
    std::optional<Trial> at = fastP;
    for (int doubling = 0, notFaster = 0; at && doubling < 10 && at->gains.p * 2.0 < ceiling &&
                                          at->gains.p < GainMax && !slewLimited(*at);
         ++doubling) {
        auto next = trial(nearlyP(at->gains.p * 2.0));
        if (!next)
            return false;
        if (!fine(*next))
            break;
        calmP = next->gains.p;
        const bool risesFaster = next->result.figures.riseMs < 0.95 * at->result.figures.riseMs;
        at = next;
        if (next->settlingMs() <= 0.9 * fastP->settlingMs()) {
            fastP = next;
            notFaster = 0;
        } else if (++notFaster == 2 || !risesFaster) {
            break;
        }
    }
    if (fastP && candidate(*fastP))
        seen.push_back(*fastP);
    return true;
}

bool LoopTuner::integralSearch()
{
    // The integral gain for the overshoot asked for, at that proportional gain, and (while it
    // cannot reach it there) at half of it, a quarter, and so on.
    std::int32_t p = fastP->gains.p;
    for (int level = 0; level < 5 && tries() < MaxExperiments - 4; ++level) {
        std::vector<Trial> tried;
        auto found = searchOvershoot({p, clampGain(p * ratio)}, true, &tried);
        if (!found && aborted)
            return false;
        seen.insert(seen.end(), tried.begin(), tried.end());
        if (found && found->settled() && std::abs(found->overshoot() - aim()) <= NearEnoughPct)
            break;
        p = clampGain(p / 2.0);
    }
    return true;
}

bool LoopTuner::towardFaster()
{
    // From the fastest candidate a few steps towards faster still: twice the proportional gain
    // (no stiffer than calmP) with the integral gain as it is or twice it (the stiffer loop
    // overshoots less), twice or half the integral gain, each kept when it settles faster by a
    // twentieth within the band. The overshoot search stops at the first integral gain near the
    // asked overshoot; the settling time does not fall off as sharply.
    std::optional<Trial> from = fastestCandidate();
    for (int moves = 0; from && moves < 6;) {
        const Gains g = from->gains;
        std::optional<Trial> faster;
        for (const Gains& next :
             {Gains{clampGain(g.p * 2.0), g.i}, Gains{clampGain(g.p * 2.0), clampGain(g.i * 2.0)},
              Gains{g.p, clampGain(g.i * 2.0)}, Gains{g.p, clampGain(g.i / 2.0)}}) {
            if (next.p > calmP || triedAlready(next) || moves >= 6 || tries() >= MaxExperiments - 4)
                continue;
            ++moves;
            auto t = trial(next);
            if (!t)
                return false;
            seen.push_back(*t);
            if (candidate(*t) && t->settlingMs() < 0.95 * from->settlingMs()) {
                faster = t;
                break;
            }
        }
        if (!faster)
            break;
        from = faster;
    }
    return true;
}

bool LoopTuner::stifferIntegral()
{
    // A response that settles clearly faster than every one near the asked overshoot, but
    // overshoots less: a stiffer loop needs more integral gain for the same overshoot, so its
    // integral gain is searched as well, while the experiments allow a whole search.
    const auto nearest = fastestCandidate();
    if (!nearest || tries() > MaxExperiments - 16)
        return true;
    std::optional<Trial> under;
    for (const Trial& t : seen)
        if (t.settled() && t.gains.i > 0 && t.overshoot() < request.overshootPct - BandPct &&
            std::abs(t.result.figures.steadyStateErrorPct) <= 2 &&
            t.settlingMs() < 0.8 * nearest->settlingMs() &&
            (!under || t.settlingMs() < under->settlingMs()))
            under = t;
    if (!under)
        return true;
    std::vector<Trial> tried;
    const auto found =
        searchOvershoot({under->gains.p, clampGain(under->gains.i * 2.0)}, true, &tried);
    if (!found && aborted)
        return false;
    seen.insert(seen.end(), tried.begin(), tried.end());
    return true;
}

bool LoopTuner::choose(std::optional<Trial>* best)
{
    // Within a bound: the fastest to settle. Closest: of those nearly as fast as the fastest,
    // the one nearest the asked overshoot. One near the edge (a point below the bound, or more
    // than SurePct from the asked overshoot) is measured again and kept only when it stays a
    // candidate, at the slower of its two measurements.
    const double asked = request.overshootPct;
    for (int confirmations = 0; confirmations < 3 && tries() < MaxExperiments - 1;) {
        const std::optional<Trial> fastest = fastestCandidate();
        if (!fastest)
            break;
        std::optional<Trial> chosen = fastest;
        // As fast within what the line can tell apart: the softest such gains, which leave the
        // loop the most margin for what the step did not show.
        const double tie =
            std::max(fastest->result.figures.settlingMsPm, 0.01 * fastest->settlingMs());
        if (!request.closest)
            for (const Trial& t : seen)
                if (candidate(t) && t.settlingMs() <= fastest->settlingMs() + tie &&
                    (t.gains.p < chosen->gains.p ||
                     (t.gains.p == chosen->gains.p && t.gains.i < chosen->gains.i)))
                    chosen = t;
        if (request.closest)
            for (const Trial& t : seen)
                if (candidate(t) && t.settlingMs() <= 1.25 * fastest->settlingMs() &&
                    std::abs(t.overshoot() - asked) < std::abs(chosen->overshoot() - asked))
                    chosen = t;
        const bool sure = request.closest ? std::abs(chosen->overshoot() - asked) <= SurePct
                                          : chosen->overshoot() <= asked - BoundMarginPct;
        if (sure) {
            *best = chosen;
            break;
        }
        ++confirmations;
        auto again = trial(chosen->gains);
        if (!again)
            return false;
        // Either way the first measurement leaves the list; the second speaks for them.
        seen.erase(std::remove_if(seen.begin(), seen.end(),
                                  [&](const Trial& t) { return t.gains == chosen->gains; }),
                   seen.end());
        if (candidate(*again)) {
            *best = again->settlingMs() >= chosen->settlingMs() ? again : chosen;
            break;
        }
        seen.push_back(*again);
    }
    // Out of confirmations: the fastest candidate left, as measured.
    if (!*best)
        *best = fastestCandidate();
    return true;
}

LoopTuner::Outcome LoopTuner::verify(const Trial& best)
{
    outcome.suggested = best.gains;
    outcome.predicted = best.result.figures;
    outcome.response = best.result;
    if (!request.apply) {
        outcome.kind = Outcome::Kind::Suggested;
        return finish(outcome);
    }
    // Applied: measured once more, and kept only when it does what was asked for.
    const auto verified = trial(outcome.suggested);
    if (!verified)
        return aborting();
    outcome.verification = verified->result.figures;
    outcome.response = verified->result;
    const bool met =
        verified->ok() && verified->settled() &&
        (request.closest ? std::abs(verified->overshoot() - request.overshootPct) <= 5
                         : verified->overshoot() <= request.overshootPct + BoundVerifyPct);
    if (!met)
        return ending(Outcome::Kind::VerifyMissed,
                      verified->ok() && verified->settled()
                          ? QStringLiteral("the verification measured %1 % overshoot")
                                .arg(verified->overshoot(), 0, 'f', 1)
                          : QStringLiteral("the verification did not settle"));
    outcome.kind = Outcome::Kind::Applied;
    return finish(outcome);
}
