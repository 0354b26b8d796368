// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/stepexperiment.h"

#include "link/exchangeresult.h"
#include "link/motorstop.h"
#include "link/serialusbcommandhandler.h"
#include "module/axisparametercatalogue.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <memory>

namespace {

using C = AxisParameterCatalogue;
using Clock = std::chrono::steady_clock;
constexpr int BaselineSweeps = 10;
constexpr double RestSeconds = 3.0;
constexpr int NoiseReads = 24;

} // namespace

int StepExperiment::targetType(Loop loop)
{
    switch (loop) {
    case Loop::Velocity:
        return C::TargetVelocity;
    case Loop::Current:
        return C::TargetCurrent;
    case Loop::Position:
        break;
    }
    return C::TargetPosition;
}

int StepExperiment::actualType(Loop loop)
{
    switch (loop) {
    case Loop::Velocity:
        return C::ActualVelocity;
    case Loop::Current:
        return C::ActualCurrent;
    case Loop::Position:
        break;
    }
    return C::ActualPosition;
}

bool StepExperiment::awaitRest(SerialUSBCommandHandler& handler, int actualType, double value,
                               double band, double limitSeconds, const std::atomic<bool>* stop,
                               QString* failure, double holdMs)
{
    // Polls the actual value until its running mean has stayed within band of value for holdMs,
    // giving up at the deadline, on a stop, or on the first unanswered read; failure is written
    // only in that last case, so an empty failure after false means the deadline passed.
    const auto limit = Clock::now() + std::chrono::duration<double>(limitSeconds);
    auto inBandSince = Clock::time_point{};
    bool inBand = false;
    // Judged by the mean of the last few readings: noise on a reading is not a motor moving.
    constexpr std::size_t Averaged = 8;
    // A ring of the last eight readings: slot readings % 8 is overwritten, and until eight have
    // come only the first n slots are filled and averaged, e.g. after three readings the mean is
    // over slots 0 to 2.
    std::array<double, Averaged> last{};
    std::size_t readings = 0;
    while (Clock::now() < limit) {
        if (stop && *stop)
            return false;
        const ExchangeResult read =
            handler.exchange(zeva::CommandGet, std::uint8_t(actualType), 0, 0);
        if (!read.isAnswered()) {
            if (failure)
                *failure = read.failureReading(actualType);
            return false;
        }
        last[readings++ % Averaged] = read.value();
        const std::size_t n = std::min(readings, Averaged);
        double mean = 0;
        for (std::size_t i = 0; i < n; ++i)
            mean += last[i];
        mean /= double(n);
        const bool now = std::abs(mean - value) <= band;
        // The hold timer starts at the first in-band mean after an out-of-band one, so any
        // excursion restarts the hold; with holdMs 0 the first in-band mean returns true.
        if (now && !inBand)
            inBandSince = Clock::now();
        inBand = now;
        if (inBand &&
            Clock::now() - inBandSince >= std::chrono::duration<double, std::milli>(holdMs))
            return true;
    }
    return false;
}

// Population standard deviation from the sum and the sum of squares: readings 10 and 12 give mean
// 11, 244/2 − 121 = 1, so 1. The max with 0 keeps rounding from taking the root of a small
// negative number.
double StepExperiment::noiseAtRest(SerialUSBCommandHandler& handler, int actualType, int reads)
{
    double sum = 0, squares = 0;
    for (int i = 0; i < reads; ++i) {
        const ExchangeResult read =
            handler.exchange(zeva::CommandGet, std::uint8_t(actualType), 0, 0);
        if (!read.isAnswered())
            return 0;
        sum += read.value();
        squares += double(read.value()) * read.value();
    }
    const double mean = sum / reads;
    return std::sqrt(std::max(0.0, squares / reads - mean * mean));
}

// Position needs no stop here, since its step is a relative move; the other loops go through
// MotorStop, and its reason is copied out only when it did not stop.
bool StepExperiment::rest(SerialUSBCommandHandler& handler, Loop loop, QString* failure)
{
    if (loop == Loop::Position)
        return true;
    // A velocity step ends with the velocity loop holding the motor at 0; a current step's
    // torque is released once the velocity loop has braked the motor, so that it does not coast.
    StopSequence::Options options;
    options.release = loop == Loop::Current;
    const StopSequence stop = MotorStop::run(handler, options);
    if (!stop.stopped() && failure)
        *failure = QString::fromStdString(stop.stopFailure());
    return stop.stopped();
}

StepExperiment::Result StepExperiment::run(SerialUSBCommandHandler& handler, const Plan& plan,
                                           const std::atomic<bool>* stop)
{
    // One lost reply fails its exchange, not the link: the stop at the end still goes out.
    const SerialUSBCommandHandler::Tolerant tolerant(handler);
    Result result;
    const int actual = actualType(plan.loop);
    // Where the step starts, at rest.
    if (plan.loop != Loop::Position) {
        const ExchangeResult start =
            handler.exchange(zeva::CommandSet, std::uint8_t(targetType(plan.loop)), 0, plan.from);
        if (!start.isAnswered()) {
            result.failure =
                QStringLiteral("setting the start of the step: ") + start.failureText();
            result.linkFailed = true;
            // Unanswered is not untaken.
            rest(handler, plan.loop, &result.notStopped);
            return result;
        }
        // The rest band is 2 % of the step, at least 2: a step from 0 to 500 gives 10, one from 0
        // to 50 gives 2.
        const double band = std::max(2.0, 0.02 * std::abs(double(plan.to) - plan.from));
        QString readFailure;
        if (!awaitRest(handler, actual, plan.from, band, RestSeconds, stop, &readFailure,
                       plan.restMs)) {
            // A stop wins over a failed read, and link failure is set only when a read actually
            // failed; otherwise the loop simply did not settle within RestSeconds.
            result.stopped = stop && *stop;
            result.linkFailed = !result.stopped && !readFailure.isEmpty();
            result.failure =
                result.stopped ? QStringLiteral("stopped")
                : !readFailure.isEmpty()
                    ? QStringLiteral("waiting for rest at %1: %2").arg(plan.from).arg(readFailure)
                    : QStringLiteral("the loop did not come to rest at %1 in %2 s")
                          .arg(plan.from)
                          .arg(RestSeconds);
            rest(handler, plan.loop, &result.notStopped);
            return result;
        }
    }

    // What the reading does at rest is what the band of rest is judged against.
    result.noise = plan.noise >= 0 ? plan.noise : noiseAtRest(handler, actual, NoiseReads);

    Capture::Settings settings;
    settings.types = {actual};
    // The current, when captured, is the second type, so values[1] and ns[1] below belong to it.
    if (plan.withCurrent && plan.loop != Loop::Current)
        settings.types << C::ActualCurrent;
    settings.seconds = plan.seconds;
    Capture::Step step;
    if (plan.loop == Loop::Position) {
        step.command = zeva::CommandMove;
        step.type = 1; // relative
        step.value = plan.to;
    } else {
        step.command = zeva::CommandSet;
        step.type = std::uint8_t(targetType(plan.loop));
        step.value = plan.to;
    }
    // The step waits for this many sweeps, which gives the capture a baseline before the step for
    // the median of the start below.
    step.afterSweeps = BaselineSweeps;
    settings.step = step;

    // The enough callback is a non-mutable lambda kept in settings and called once per sweep; its
    // changing state lives behind shared pointers so that it persists between calls and across
    // copies of the callback.
    if (plan.untilSettled) {
        // Where the step starts is the first reading (position moves are relative).
        auto from = std::make_shared<std::optional<double>>();
        auto inSince = std::make_shared<std::optional<std::int64_t>>();
        auto inSamples = std::make_shared<int>(0);
        const double way =
            std::abs(double(plan.to) - (plan.loop == Loop::Position ? 0 : plan.from));
        // The settling band is the widest of 1, the SettlingBand share of the way, and three times
        // the noise; with noise 5 it is at least 15.
        const double band = std::max({1.0, StepResponse::SettlingBand * way, 3 * result.noise});
        // With noise on the reading, as the figures judge it: by the median of the last five,
        // so that a lone noisy sample does not start the wait in the band again.
        auto recent = std::make_shared<std::vector<double>>();
        const bool noisy = result.noise > 0;
        settings.enough = [from, inSince, inSamples, band, plan, recent,
                           noisy](const Capture::Sweep& sweep, std::int64_t stepNs) {
            double value = sweep.values[0];
            // Until the step has been sent, each sweep only records its value, so from ends as the
            // last reading before the step.
            if (stepNs < 0 || sweep.ns[0] < stepNs) {
                *from = value;
                return false;
            }
            if (noisy) {
                recent->push_back(value);
                if (recent->size() > 5)
                    recent->erase(recent->begin());
                std::vector<double> sorted = *recent;
                std::sort(sorted.begin(), sorted.end());
                // The median of up to the last five values; while fewer are held it takes the
                // upper middle one, e.g. of two it takes the larger.
                value = sorted[sorted.size() / 2];
            }
            const double target =
                plan.loop == Loop::Position ? from->value_or(value) + plan.to : plan.to;
            if (std::abs(value - target) > band) {
                inSince->reset();
                *inSamples = 0;
                return false;
            }
            if (!*inSince)
                *inSince = sweep.ns[0];
            // A dozen samples at least: what the figures need to say how fast it was, also on a
            // slow line.
            const std::int64_t taken = **inSince - stepNs;
            // The capture ends after at least twelve in-band samples and a stay in the band at
            // least as long as it took to get there, and at least 50 ms: band reached 30 ms after
            // the step needs 50 ms, reached at 80 ms needs 80 ms.
            return ++*inSamples >= 12 &&
                   sweep.ns[0] - **inSince >= std::max<std::int64_t>(taken, 50'000'000);
        };
    }
    Capture capture(handler, settings);
    // A stop asked for ends the capture at its next exchange.
    capture.setStopFlag(stop);
    const Capture::End end = capture.run();
    // The status flags are read even when a stop is set, and before rest, so that anything a
    // module latched is still there.
    handler.despiteStop([&] {
        const ExchangeResult flags = handler.exchange(zeva::CommandGet, C::StatusFlags, 0, 0);
        if (flags.isAnswered())
            result.statusAfter = flags.value();
    });
    if (!plan.hold)
        rest(handler, plan.loop, &result.notStopped);
    // Checked before the link failure, so a stopped capture is reported as stopped.
    if (end == Capture::End::Stopped || (stop && *stop)) {
        result.stopped = true;
        result.failure = QStringLiteral("stopped");
        return result;
    }
    if (end == Capture::End::LinkFailed) {
        result.failure = capture.failure();
        result.linkFailed = true;
        return result;
    }
    const auto& sent = capture.stepSent();
    if (!sent || !sent->answered) {
        result.failure = QStringLiteral("the step was not taken");
        return result;
    }

    // The step's moment: between sending it and its answer; its uncertainty is half of that.
    const double stepNs = double(sent->sentNs + sent->answeredNs) / 2;
    const double stepPmMs = double(sent->answeredNs - sent->sentNs) / 2e6;
    std::vector<double> before;
    for (const Capture::Sweep& sweep : capture.sweeps()) {
        const double ms = (double(sweep.ns[0]) - stepNs) / 1e6;
        if (ms < 0) {
            before.push_back(sweep.values[0]);
        } else {
            result.response.push_back({ms, double(sweep.values[0])});
        }
        if (settings.types.size() > 1) {
            // Current samples take their own timestamps and are all kept, those before the step
            // included, but only those from the step on count for the peak.
            const double currentMs = (double(sweep.ns[1]) - stepNs) / 1e6;
            result.current.push_back({currentMs, double(sweep.values[1])});
            if (currentMs >= 0)
                result.peakCurrentMa =
                    std::max(result.peakCurrentMa, std::abs(double(sweep.values[1])));
        }
    }
    result.currentCaptured = settings.types.size() > 1 || plan.loop == Loop::Current;
    // In the current loop the response is the current itself, so its peak comes from the response.
    if (plan.loop == Loop::Current)
        for (const auto& sample : result.response)
            result.peakCurrentMa = std::max(result.peakCurrentMa, std::abs(sample.value));
    double from = plan.from;
    if (!before.empty()) {
        std::sort(before.begin(), before.end());
        // The start is the median of the baseline, the upper middle one for an even count, so a
        // lone noisy reading does not move it; plan.from is used only when no sweep came before
        // the step.
        from = before[before.size() / 2];
    }
    const double target = plan.loop == Loop::Position ? from + plan.to : double(plan.to);
    result.figures = StepResponse::analyse(result.response, from, target, stepPmMs, result.noise);
    result.timing = capture.timing();
    // The experiment is ok exactly when the figures are valid; otherwise their problem becomes the
    // failure.
    result.ok = result.figures.valid;
    if (!result.ok)
        result.failure = result.figures.problem;
    return result;
}
