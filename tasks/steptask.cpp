// SPDX-License-Identifier: GPL-3.0-or-later
#include "tasks/steptask.h"

#include "link/exchangeresult.h"
#include "link/serialusbcommandhandler.h"
#include "link/zevaframe.h"
#include "module/axisparametercatalogue.h"

#include <QElapsedTimer>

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

StepTask::Outcome StepTask::run(StepExperiment::Plan plan, const std::atomic<bool>* stop)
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

    result = StepExperiment::run(handler, plan, stop);
    // A target that could not be set back stays watched (the guard saw no answered 0).
    outcome.motorLeft = !result.notStopped.isEmpty();

    if (result.stopped)
        outcome.text = QStringLiteral("step stopped");
    else if (!result.ok)
        outcome.text = QStringLiteral("step: ") + result.failure;
    else
        outcome.text = loopName(plan.loop) + QStringLiteral(" step measured");
    if (outcome.motorLeft)
        outcome.text +=
            QStringLiteral("; the motor could not be stopped (%1)").arg(result.notStopped);
    return outcome;
}
