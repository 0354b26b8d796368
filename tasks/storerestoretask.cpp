// SPDX-License-Identifier: GPL-3.0-or-later
#include "tasks/storerestoretask.h"

// Cancellation is checked before completeness, so a cancelled run reports the steps it reached and
// not a failure. A complete run reports the fixed StoreRestore::Steps count, not the report's own
// step count.
StoreRestoreTask::Outcome StoreRestoreTask::run(SerialUSBCommandHandler& handler, bool restoring,
                                                const StoreRestore::Progress& progress)
{
    Outcome outcome;
    outcome.report = restoring ? StoreRestore::restore(handler, progress)
                               : StoreRestore::store(handler, progress);
    const QString what = name(restoring);
    if (outcome.report.cancelled)
        outcome.text =
            QStringLiteral("%1 cancelled after %2 parameters").arg(what).arg(outcome.report.steps);
    else if (!outcome.report.complete())
        outcome.text = outcome.report.failureText(what);
    else
        outcome.text = (restoring ? QStringLiteral("restored %1 parameters")
                                  : QStringLiteral("stored %1 parameters"))
                           .arg(StoreRestore::Steps);
    return outcome;
}

// This gives the lower-case word that opens the cancel sentence and is passed to failureText.
QString StoreRestoreTask::name(bool restoring)
{
    return restoring ? QStringLiteral("restore") : QStringLiteral("store");
}
