// SPDX-License-Identifier: GPL-3.0-or-later
#include "tasks/tunetask.h"

QString TuneTask::text(const LoopTuner::Outcome& outcome, LoopTuner::Loop loop)
{
    using Kind = LoopTuner::Outcome::Kind;
    // Said only when true: what could not be put back is named instead.
    const QString asTheyWere = outcome.notPutBack.isEmpty()
                                   ? QStringLiteral("the gains are as they were")
                                   : outcome.notPutBack;
    switch (outcome.kind) {
    case Kind::Refused:
        return QStringLiteral("tune refused: ") + outcome.reason +
               (outcome.notPutBack.isEmpty() ? QString()
                                             : QStringLiteral("; ") + outcome.notPutBack);
    case Kind::Aborted:
        return QStringLiteral("tune aborted: %1; %2").arg(outcome.reason, asTheyWere);
    case Kind::Failed:
        return QStringLiteral("tune failed: %1; %2").arg(outcome.reason, asTheyWere);
    case Kind::VerifyMissed:
        return QStringLiteral("tune: %1; %2")
            .arg(outcome.reason, outcome.notPutBack.isEmpty()
                                     ? QStringLiteral("the previous gains are back")
                                     : outcome.notPutBack);
    case Kind::Suggested:
    case Kind::Applied:
        break;
    }
    const bool applied = outcome.kind == Kind::Applied;
    QString text =
        QStringLiteral("tune: %1 %2 after %3 experiments")
            .arg(applied ? QStringLiteral("applied and verified") : QStringLiteral("suggested"),
                 LoopTuner::gainText(outcome.suggested, loop))
            .arg(outcome.experiments);
    if (outcome.repeated > 0)
        text += QStringLiteral(" (%1 of them made again after a pause or a failed exchange of the "
                               "line)")
                    .arg(outcome.repeated);
    if (!outcome.notPutBack.isEmpty())
        return text + QStringLiteral(", but ") + outcome.notPutBack;
    return applied ? text : text + QStringLiteral("; ") + asTheyWere;
}
