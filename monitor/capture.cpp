// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/capture.h"

#include "link/exchangeresult.h"
#include "link/motorstop.h"
#include "link/serialusbcommandhandler.h"
#include "module/axisparametercatalogue.h"

#include <QMutexLocker>
#include <QRegularExpression>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Every timestamp in a sweep is this whole-nanosecond count of a steady-clock span.
std::int64_t nanoseconds(Clock::duration span)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(span).count();
}

} // namespace

std::optional<Capture::Trigger> Capture::Trigger::parse(const QString& text, QString* error)
{
    // Static, so the patterns are compiled once. For example, "ActualVelocity > -50" yields the
    // type text "ActualVelocity", Rising and level -50.
    static const QRegularExpression level(QStringLiteral("^\\s*(\\w+)\\s*([<>])\\s*(-?\\d+)\\s*$"));
    static const QRegularExpression flag(QStringLiteral("^\\s*(\\w+)\\s*:\\s*bit\\s*(\\d+)\\s*$"));
    Trigger trigger;
    QString type;
    if (const auto match = level.match(text); match.hasMatch()) {
        type = match.captured(1);
        trigger.kind = match.captured(2) == QLatin1String(">") ? Kind::Rising : Kind::Falling;
        bool ok = false;
        // toInt fails for digits outside the int range, such as "99999999999", and that is
        // reported rather than taken as a level.
        trigger.level = match.captured(3).toInt(&ok);
        if (!ok) {
            *error = QStringLiteral("not a 32-bit level: ") + match.captured(3);
            return std::nullopt;
        }
    } else if (const auto bit = flag.match(text); bit.hasMatch()) {
        type = bit.captured(1);
        trigger.kind = Kind::FlagBit;
        bool ok = false;
        // A number too large for an int would otherwise read as bit 0.
        trigger.bit = bit.captured(2).toInt(&ok);
        // The limit of 31 keeps fires() shifting a 32-bit value by less than its width.
        if (!ok || trigger.bit > 31) {
            *error = QStringLiteral("a bit from 0 to 31: ") + bit.captured(2);
            return std::nullopt;
        }
    } else {
        *error = QStringLiteral("a trigger is \"T>V\", \"T<V\" or \"T:bit B\": ") + text;
        return std::nullopt;
    }
    // Both forms resolve the type text here; a negative result means no parameter matched.
    trigger.type = AxisParameterCatalogue::numberOf(type);
    if (trigger.type < 0) {
        *error = QStringLiteral("not a parameter: ") + type;
        return std::nullopt;
    }
    return trigger;
}

// Rising fires only on the crossing sweep. With level 100, 99→100 fires, but 100→150 does not
// because the value was already at the level. FlagBit XORs the two values and tests the chosen
// bit, so it fires on a change in either direction; for bit 2, 0b0100→0b0000 fires.
bool Capture::Trigger::fires(std::int32_t before, std::int32_t now) const
{
    switch (kind) {
    case Kind::None:
        return true;
    case Kind::Rising:
        return before < level && now >= level;
    case Kind::Falling:
        return before > level && now <= level;
    case Kind::FlagBit:
        return ((std::uint32_t(before) ^ std::uint32_t(now)) >> bit) & 1u;
    }
    // Reached only by a kind value outside the enum.
    return false;
}

Capture::Capture(SerialUSBCommandHandler& handler, Settings settings)
    : handler(handler)
    , config(std::move(settings))
{}

// The type count is capped at MaxTypes because each sweep holds MaxTypes slots. The trigger's type
// must be captured because record() reads the trigger from its column.
QString Capture::problem(const Settings& settings)
{
    if (settings.types.isEmpty() || settings.types.size() > MaxTypes)
        return QStringLiteral("a capture reads 1 to %1 parameters").arg(MaxTypes);
    if (settings.seconds < 0 || settings.sweeps < 0 || settings.preSweeps < 0)
        return QStringLiteral("durations and counts cannot be negative");
    if (settings.trigger.kind != Trigger::Kind::None &&
        !settings.types.contains(settings.trigger.type))
        return QStringLiteral("the trigger's parameter %1 is not captured")
            .arg(settings.trigger.type);
    return {};
}

// writesPending is atomic, so the capture loop can check it before each exchange without taking
// the mutex.
void Capture::requestWrites(const QList<std::pair<int, std::int32_t>>& more)
{
    QMutexLocker locker(&mutex);
    writes += more;
    writesPending = true;
}

QList<Capture::Sweep> Capture::takeNew()
{
    QMutexLocker locker(&mutex);
    QList<Sweep> taken;
    taken.swap(fresh);
    return taken;
}

// The queue is swapped out under the lock and sent without it, so a requesting thread never waits
// on serial exchanges. Writes requested meanwhile go out at the next gap. Replies are not checked.
void Capture::sendWrites()
{
    QList<std::pair<int, std::int32_t>> due;
    {
        QMutexLocker locker(&mutex);
        due.swap(writes);
        writesPending = false;
    }
    for (const auto& [type, value] : due) {
        handler.exchange(zeva::CommandSet, std::uint8_t(type), 0, value);
    }
}

void Capture::requestMotorStop(const StopSequence::Options& options)
{
    QMutexLocker locker(&mutex);
    motorStopAsked = options;
    motorStopPending = true;
}

void Capture::setMotorStopReport(std::function<void(bool, const QString&)> report)
{
    motorStopReport = std::move(report);
}

// A pending request replaces any sequence already in progress and makes it due at once. When not
// finishing, at most one advance is done per call, and only when due. When finishing, it advances
// and sleeps out each returned wait until advance() returns a negative value. Then it reports and
// clears the sequence.
void Capture::advanceMotorStop(bool finishing)
{
    if (motorStopPending) {
        // Held while motorStopAsked, written by requestMotorStop() on another thread, is read.
        QMutexLocker locker(&mutex);
        // A stop asked for again starts again: its first write is the urgent one.
        motorStop.emplace(MotorStop::through(handler), *motorStopAsked);
        motorStopPending = false;
        motorStopDue = Clock::now();
    }
    while (motorStop && (finishing || Clock::now() >= motorStopDue)) {
        const int wait = motorStop->advance();
        if (wait < 0) {
            if (motorStopReport)
                motorStopReport(motorStop->stopped(),
                                QString::fromStdString(motorStop->stopFailure()));
            motorStop.reset();
            return;
        }
        motorStopDue = Clock::now() + std::chrono::milliseconds(wait);
        if (!finishing)
            return;
        std::this_thread::sleep_until(motorStopDue);
    }
}

// pace counts every sweep, including streamed ones, so timing() covers them. kept holds sweeps
// only when not streamed. fresh feeds takeNew() and is trimmed to its newest million.
void Capture::keep(const Sweep& sweep)
{
    pace.add(sweep.ns[0]);
    if (!config.streamed)
        kept.push_back(sweep);
    QMutexLocker locker(&mutex);
    fresh.append(sweep);
    // A view that never takes its share does not make this grow without end.
    if (fresh.size() > 1'000'000)
        fresh.remove(0, fresh.size() - 1'000'000);
}

// record() switches the module address per column, so the address in use beforehand is restored
// here. The Tolerant guard lasts for the whole capture.
Capture::End Capture::run()
{
    // An experiment's exchanges: one lost reply fails its own exchange, not the link.
    const SerialUSBCommandHandler::Tolerant tolerant(handler);
    const std::uint8_t talkedTo = handler.moduleAddress();
    const End end = record();
    handler.setModuleAddress(talkedTo);
    // However it ended, a motor stop asked for during it is made whole.
    advanceMotorStop(true);
    return end;
}

// Clears what a previous run left, so one Capture can run again.
Capture::End Capture::record()
{
    kept.clear();
    pace.clear();
    stepped.reset();
    why.clear();
    const int count = int(config.types.size());
    // -1 means no trigger, and recording then starts at once.
    const int triggerColumn = config.trigger.kind == Trigger::Kind::None
                                  ? -1
                                  : int(config.types.indexOf(config.trigger.type));
    // Before the trigger: the newest sweeps, as many as are to be kept from before it.
    std::deque<Sweep> ring;
    std::optional<std::int32_t> previous;
    recording = triggerColumn < 0;
    triggerNs = -1;

    const std::uint8_t talkedTo = handler.moduleAddress();
    auto moduleOf = [&](int column) { return config.modules.value(column, talkedTo); };
    // The first exchange after an open is listened past for a while: it is not one of the
    // capture's, so that the first interval is as honest as the others.
    handler.setModuleAddress(moduleOf(0));
    // The primer's value is discarded. If it fails, the capture ends before started is set.
    const ExchangeResult primer =
        handler.exchange(zeva::CommandGet, std::uint8_t(config.types.first()), 0, 0);
    if (!primer.isAnswered()) {
        if (primer.outcome() == ExchangeResult::Outcome::Interrupted)
            return End::Stopped;
        why = primer.failureReading(config.types.first());
        return End::LinkFailed;
    }
    started = Clock::now();
    auto limitFrom = started;
    qint64 recorded = 0;
    qint64 sweepsDone = 0;
    for (;;) {
        // The step is sent once, to the handler's own module, when sweepsDone reaches afterSweeps;
        // afterSweeps 0 sends it before the first sweep.
        if (config.step && !stepped && sweepsDone >= config.step->afterSweeps) {
            StepSent sent;
            handler.setModuleAddress(talkedTo);
            sent.sentNs = nanoseconds(Clock::now() - started);
            const ExchangeResult result =
                handler.exchange(config.step->command, config.step->type, 0, config.step->value);
            sent.answered = result.isAnswered();
            // Without a reply, answeredNs falls back to sentNs.
            sent.answeredNs =
                result.reply() ? nanoseconds(result.arrivedAt() - started) : sent.sentNs;
            sent.failure = result.failureText();
            stepped = sent;
            if (!sent.answered) {
                why = QStringLiteral("the step (parameter %1 = %2): %3")
                          .arg(config.step->type)
                          .arg(config.step->value)
                          .arg(sent.failure);
                return result.outcome() == ExchangeResult::Outcome::Interrupted ? End::Stopped
                                                                                : End::LinkFailed;
            }
            // The duration and count run from the step on.
            limitFrom = Clock::now();
            recorded = 0;
        }
        const auto at = Clock::now();
        const bool stepDue = config.step && !stepped;
        // While the step is still due, neither limit applies. A duration that runs out before the
        // trigger ends as TriggerNotFired.
        if (!stepDue && config.seconds > 0 &&
            at - limitFrom >= std::chrono::duration<double>(config.seconds))
            return recording ? End::Completed : End::TriggerNotFired;
        // recorded counts only sweeps from the trigger on, not the ring. With sweeps 100 and
        // preSweeps 10, up to 110 are kept.
        if (!stepDue && config.sweeps > 0 && recorded >= config.sweeps)
            return End::Completed;
        Sweep sweep;
        for (int i = 0; i < count; ++i) {
            // Writes and the motor stop go to the handler's own module, so that address is set
            // before them on every column, not just once per sweep.
            handler.setModuleAddress(talkedTo);
            if (writesPending)
                sendWrites();
            advanceMotorStop(false);
            if (stopRequested || (stopFlag && *stopFlag))
                return End::Stopped;
            handler.setModuleAddress(moduleOf(i));
            const ExchangeResult result =
                handler.exchange(zeva::CommandGet, std::uint8_t(config.types[i]), 0, 0);
            if (!result.isAnswered()) {
                if (result.outcome() == ExchangeResult::Outcome::Interrupted)
                    return End::Stopped;
                why = result.failureReading(config.types[i]);
                if (!config.modules.isEmpty())
                    why = QStringLiteral("module %1: %2").arg(moduleOf(i)).arg(why);
                return End::LinkFailed;
            }
            // Each column carries the arrival time of its own reply, not one time for the whole
            // sweep.
            sweep.ns[std::size_t(i)] = nanoseconds(result.arrivedAt() - started);
            sweep.values[std::size_t(i)] = result.value();
        }
        ++sweepsDone;
        if (!recording) {
            const std::int32_t now = sweep.values[std::size_t(triggerColumn)];
            // The first sweep only sets previous, so the trigger can fire from the second sweep
            // on.
            const bool fired = previous && config.trigger.fires(*previous, now);
            previous = now;
            if (!fired) {
                ring.push_back(sweep);
                while (int(ring.size()) > config.preSweeps)
                    ring.pop_front();
                continue;
            }
            // Set before the ring and the firing sweep are handed out, so triggeredAt() is known
            // before takeNew() returns them.
            triggerNs = sweep.ns[0];
            recording = true;
            // The duration and count run from the trigger on; what came before it is kept.
            limitFrom = Clock::now();
            for (const Sweep& before : ring)
                keep(before);
        }
        keep(sweep);
        ++recorded;
        // enough sees every sweep that reaches this line, with stepNs -1 before the step, but it
        // ends the capture only once the step has gone out.
        if (config.enough && config.enough(sweep, stepped ? stepped->answeredNs : -1) && stepped)
            return End::Completed;
    }
}

Capture::Timing Capture::timing() const
{
    return timingOf(pace);
}

// Below two sweeps only the count is filled in. For example, 101 sweeps over 2.0 s span 100
// intervals, which gives 50 sweeps per second.
Capture::Timing Capture::timingOf(const CaptureTiming& pace)
{
    Timing result;
    result.sweeps = pace.sweeps();
    if (result.sweeps < 2)
        return result;
    result.maxIntervalMs = pace.maxIntervalMs();
    result.medianIntervalMs = pace.medianIntervalMs();
    result.seconds = pace.seconds();
    // N sweeps span N - 1 intervals.
    result.sweepsPerSecond = result.seconds > 0 ? double(result.sweeps - 1) / result.seconds : 0;
    return result;
}
