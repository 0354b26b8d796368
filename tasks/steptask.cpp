// SPDX-License-Identifier: GPL-3.0-or-later
#include "tasks/steptask.h"

#include "link/exchangeresult.h"
#include "link/motorstop.h"
#include "link/serialusbcommandhandler.h"
#include "link/zevaframe.h"
#include "module/axisparametercatalogue.h"

#include <QElapsedTimer>
#include <QStringList>

#include <cmath>
#include <optional>

using C = AxisParameterCatalogue;

StepTask::StepTask(SerialUSBCommandHandler& handler)
    : handler(handler)
{}

QString StepTask::loopName(StepExperiment::Loop loop)
{
    switch (loop) {
    case StepExperiment::Loop::Velocity:
        return QStringLiteral("velocity");
    case StepExperiment::Loop::Current:
        return QStringLiteral("current");
    case StepExperiment::Loop::Position:
        break;
    }
    return QStringLiteral("position");
}

QString StepTask::lineAllowsCurrent(SerialUSBCommandHandler& handler, bool* allows)
{
    // The line's own speed is its fastest exchange: a busy host only ever adds to it. The
    // first exchange after the open is listened past and not timed.
    qint64 fastest = -1;
    for (int i = 0; i < 4; ++i) {
        QElapsedTimer timer;
        timer.start();
        const ExchangeResult read = handler.exchange(zeva::CommandGet, C::ActualCurrent, 0, 0);
        if (!read.isAnswered())
            return read.failureReading(C::ActualCurrent);
        if (i > 0 && (fastest < 0 || timer.nsecsElapsed() < fastest))
            fastest = timer.nsecsElapsed();
    }
    *allows = fastest < 1'500'000;
    return {};
}

StepTask::Outcome StepTask::run(StepExperiment::Plan plan, const std::atomic<bool>* stop,
                                bool withoutRamp)
{
    Outcome outcome;
    StepExperiment::Result& result = outcome.result;
    bool allows = false;
    if (const QString failure = lineAllowsCurrent(handler, &allows); !failure.isEmpty()) {
        // Nothing was written yet: no target to take back.
        result.linkFailed = true;
        result.failure = failure;
        outcome.text = QStringLiteral("step: ") + failure;
        return outcome;
    }
    plan.withCurrent = plan.withCurrent && allows;

    // The velocity ramp, where the module has one: it may set the step's pace, not the loop.
    std::optional<std::int32_t> ramp, acceleration;
    if (plan.loop == StepExperiment::Loop::Velocity) {
        const ExchangeResult on = handler.exchange(zeva::CommandGet, C::EnableVelocityRamp, 0, 0);
        const ExchangeResult rate = handler.exchange(zeva::CommandGet, C::Acceleration, 0, 0);
        if (on.isAnswered())
            ramp = on.value();
        if (rate.isAnswered())
            acceleration = rate.value();
    }
    QStringList notBack;
    const bool rampOff = withoutRamp && ramp && *ramp != 0;
    if (rampOff) {
        const ExchangeResult off = handler.exchange(zeva::CommandSet, C::EnableVelocityRamp, 0, 0);
        if (!off.isAnswered()) {
            // Unanswered is not untaken: it goes back whatever the answer.
            notBack = MotorStop::writeConfirmed(handler, {{C::EnableVelocityRamp, *ramp}});
            outcome.rampLeftOff = !notBack.isEmpty();
            result.linkFailed = true;
            result.failure = off.failureWriting(C::EnableVelocityRamp, 0);
            outcome.text = QStringLiteral("step: ") + result.failure;
            if (!notBack.isEmpty())
                outcome.text += QStringLiteral("; the velocity ramp could not be put back (%1)")
                                    .arg(notBack.join(QStringLiteral("; ")));
            return outcome;
        }
    }
    result = StepExperiment::run(handler, plan, stop);
    if (rampOff)
        notBack = MotorStop::writeConfirmed(handler, {{C::EnableVelocityRamp, *ramp}});
    // A target that could not be set back stays watched (the guard saw no answered 0).
    outcome.motorLeft = !result.notStopped.isEmpty();
    // A linear ramp's 10-90 % takes 0.8 of the way over the acceleration: a rise near that was
    // the ramp's.
    if (result.ok && !rampOff && ramp && *ramp != 0 && acceleration && *acceleration > 0) {
        const double rampRiseMs =
            800.0 * std::abs(double(plan.to) - plan.from) / double(*acceleration);
        outcome.rampShaped = result.figures.riseMs >= 0.7 * rampRiseMs;
    }

    if (result.stopped)
        outcome.text = QStringLiteral("step stopped");
    else if (!result.ok)
        outcome.text = QStringLiteral("step: ") + result.failure;
    else
        outcome.text = loopName(plan.loop) + QStringLiteral(" step measured");
    if (outcome.rampShaped)
        outcome.text +=
            QStringLiteral("; the velocity ramp (Acceleration %1) set its pace: measure "
                           "it without the ramp to see the loop itself")
                .arg(*acceleration);
    if (outcome.motorLeft)
        outcome.text +=
            QStringLiteral("; the motor could not be stopped (%1)").arg(result.notStopped);
    outcome.rampLeftOff = !notBack.isEmpty();
    if (outcome.rampLeftOff)
        outcome.text += QStringLiteral("; the velocity ramp could not be put back (%1)")
                            .arg(notBack.join(QStringLiteral("; ")));
    return outcome;
}
