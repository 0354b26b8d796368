// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/tuningmodule.h"

#include "link/exchangeresult.h"
#include "link/motorstop.h"
#include "link/serialusbcommandhandler.h"
#include "module/axisparametercatalogue.h"
#include "monitor/stepexperiment.h"

#include <QElapsedTimer>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>
#include <vector>

namespace {

using C = AxisParameterCatalogue;

} // namespace

TuningModule::TuningModule(SerialUSBCommandHandler& handler, bool velocity, std::int32_t step,
                           const std::atomic<bool>* stop)
    : handler(handler)
    , velocity(velocity)
    , step(step)
    , stop(stop)
{}

bool TuningModule::readGains(std::int32_t* p, std::int32_t* i, QString* why)
{
    const int pType = velocity ? C::VelocityP : C::PositionP;
    const ExchangeResult readP = handler.exchange(zeva::CommandGet, std::uint8_t(pType), 0, 0);
    if (!readP.isAnswered()) {
        *why = readP.failureReading(pType);
        return false;
    }
    *p = readP.value();
    if (velocity) {
        const ExchangeResult readI = handler.exchange(zeva::CommandGet, C::VelocityI, 0, 0);
        if (!readI.isAnswered()) {
            *why = readI.failureReading(C::VelocityI);
            return false;
        }
        *i = readI.value();
    }
    return true;
}

bool TuningModule::writeGains(std::int32_t p, std::int32_t i, QString* why)
{
    std::vector<std::pair<std::uint8_t, std::int32_t>> writes;
    if (velocity)
        writes = {{C::VelocityP, p}, {C::VelocityI, i}};
    else
        writes = {{C::PositionP, p}};
    touched = true;
    // A velocity loop takes its gains released: switching to torque and back starts its
    // integral afresh on modules whose integrator sums the error whatever VelocityI is, so a sum
    // kept from earlier steps is not multiplied by the new gain.
    if (velocity) {
        writes.insert(writes.begin(), {C::TargetCurrent, 0});
        writes.emplace_back(C::TargetVelocity, 0);
    }
    // Read back: only a value the module reports holding counts as written. One lost reply is
    // tried again rather than the end of the tuning.
    const QStringList failures = MotorStop::writeConfirmed(handler, writes);
    if (!failures.isEmpty()) {
        *why = failures.first();
        return false;
    }
    return true;
}

bool TuningModule::restBeforeGains(QString* why)
{
    if (atRest)
        return true;
    // A velocity loop is asked to stop; a position loop's move ends where it ends.
    if (velocity && !StepExperiment::rest(handler, StepExperiment::Loop::Velocity, why))
        return false;
    const double band = std::max(2.0, 0.02 * std::abs(step));
    QString failure;
    if (!StepExperiment::awaitRest(handler, C::ActualVelocity, 0, band, 3.0, stop, &failure)) {
        *why = failure.isEmpty() ? QStringLiteral("the motor did not come to rest") : failure;
        return false;
    }
    atRest = true;
    return true;
}

bool TuningModule::stillAtRest(QString* why, double watchMs)
{
    // New gains on a loop at rest must leave it there: an integral that kept an error the new
    // gain now acts on, or gains the loop cannot take, show within the loop's own time.
    const int actual = velocity ? C::ActualVelocity : C::ActualPosition;
    const double bound = 0.25 * std::abs(double(step)) + 50;
    std::optional<std::int32_t> first;
    QElapsedTimer watched;
    watched.start();
    do {
        const ExchangeResult read = handler.exchange(zeva::CommandGet, std::uint8_t(actual), 0, 0);
        if (!read.isAnswered()) {
            *why = read.failureReading(actual);
            return false;
        }
        // Velocity from 0; a position from where it rests.
        const std::int32_t reference = velocity ? 0 : first.value_or(read.value());
        first = first.value_or(read.value());
        if (std::abs(double(read.value()) - reference) > bound) {
            *why = QStringLiteral("the motor ran away when the gains were written (parameter %1 "
                                  "read %2)")
                       .arg(actual)
                       .arg(read.value());
            return false;
        }
        // A dozen readings or so in the watch, however short it is.
        std::this_thread::sleep_for(
            std::chrono::duration<double, std::milli>(std::min(10.0, watchMs / 12)));
    } while (double(watched.nsecsElapsed()) / 1e6 < watchMs);
    return !inError(why);
}

bool TuningModule::inError(QString* why)
{
    const ExchangeResult flags = handler.exchange(zeva::CommandGet, C::StatusFlags, 0, 0);
    if (!flags.isAnswered()) {
        *why = QStringLiteral("reading the status flags: ") + flags.failureText();
        return true;
    }
    if (std::uint32_t(flags.value()) & ErrorFlags) {
        *why = QStringLiteral("the module reports an error (status flags 0x%1)")
                   .arg(std::uint32_t(flags.value()), 0, 16);
        return true;
    }
    return false;
}
