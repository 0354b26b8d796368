// SPDX-License-Identifier: GPL-3.0-or-later
#include "tasks/capturetask.h"

// A trigger that never fired is reported on its own only when no write problem also ended the
// capture. Otherwise a write problem takes precedence over a link failure as the reason, and the
// timing line follows.
CaptureTask::Outcome CaptureTask::ended(const Capture& capture, Capture::End end,
                                        const QString& writeProblem)
{
    const Capture::Settings& settings = capture.settings();
    Outcome outcome;
    if (end == Capture::End::TriggerNotFired && writeProblem.isEmpty()) {
        outcome.failed = true;
        // A seconds setting of 0 or less leaves the limit out; with 5 the text reads "capture: the
        // trigger never fired in 5 s".
        outcome.text = settings.seconds > 0 ? QStringLiteral("capture: the trigger never fired "
                                                             "in %1 s")
                                                  .arg(settings.seconds)
                                            : QStringLiteral("capture: the trigger never fired");
        return outcome;
    }
    const Capture::Timing timing = capture.timing();
    outcome.why = !writeProblem.isEmpty()           ? writeProblem
                  : end == Capture::End::LinkFailed ? capture.failure()
                                                    : QString();
    // failed follows from why alone. An end that is neither a write problem nor LinkFailed gives
    // just the timing line, e.g. "captured 100 sweeps in 2.000 s: 50.0 sweeps/s, ...".
    outcome.failed = !outcome.why.isEmpty();
    if (outcome.failed)
        outcome.text = QStringLiteral("capture ended early: %1; ").arg(outcome.why);
    outcome.text +=
        QStringLiteral("captured %1 sweeps in %2 s: %3 sweeps/s, interval median %4 ms, "
                       "max %5 ms")
            .arg(timing.sweeps)
            .arg(timing.seconds, 0, 'f', 3)
            .arg(timing.sweepsPerSecond, 0, 'f', 1)
            .arg(timing.medianIntervalMs, 0, 'f', 3)
            .arg(timing.maxIntervalMs, 0, 'f', 3);
    return outcome;
}
