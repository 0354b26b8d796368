// SPDX-License-Identifier: GPL-3.0-or-later
#include "tasks/tunetask.h"

// The hints match on the start of the tuner's reason, so each depends on that exact prefix. A
// reason matching none gives an empty string, and text then adds no hint.
QString TuneTask::nextTry(const LoopTuner::Outcome& outcome)
{
    const QString& why = outcome.reason;
    if (why.startsWith(QLatin1String("no gains met the overshoot")))
        return QStringLiteral("try a larger overshoot, or a smaller step");
    // Both settling prefixes lead to the same hint.
    if (why.startsWith(QLatin1String("no proportional gain gave a settled response")) ||
        why.startsWith(QLatin1String("no gains gave a settled response")))
        return QStringLiteral("try a smaller step (within what MaxCurrent allows), or look at the "
                              "reading's noise and the load for what keeps the motor from "
                              "settling");
    if (why.startsWith(QLatin1String("the motor went beyond its bounds")))
        return QStringLiteral("try lower gains on the module first, or a smaller step");
    if (why.startsWith(QLatin1String("the motor ran away when the gains were written")))
        return QStringLiteral("check the module's own gains: the motor must rest with them");
    return {};
}

QString TuneTask::text(const LoopTuner::Outcome& outcome, LoopTuner::Loop loop)
{
    using Kind = LoopTuner::Outcome::Kind;
    // Said only when true: what could not be put back is named instead.
    const QString asTheyWere = outcome.notPutBack.isEmpty()
                                   ? QStringLiteral("the gains are as they were")
                                   : outcome.notPutBack;
    // Aborted, Failed and Suggested outcomes end with either "the gains are as they were" or the
    // text of what could not be put back, never both.
    switch (outcome.kind) {
    // A refusal appends the not-put-back text only when there is one, and never adds a hint.
    case Kind::Refused:
        return QStringLiteral("tune refused: ") + outcome.reason +
               (outcome.notPutBack.isEmpty() ? QString()
                                             : QStringLiteral("; ") + outcome.notPutBack);
    case Kind::Aborted:
    case Kind::Failed: {
        const QString next = nextTry(outcome);
        // For example: "tune failed: no gains met the overshoot…; the gains are as they were; try
        // a larger overshoot, or a smaller step".
        return QStringLiteral("tune %1: %2; %3%4")
            .arg(outcome.kind == Kind::Aborted ? QStringLiteral("aborted")
                                               : QStringLiteral("failed"),
                 outcome.reason, asTheyWere,
                 next.isEmpty() ? QString() : QStringLiteral("; ") + next);
    }
    // A missed verification says the previous gains are back, unless something could not be put
    // back, in which case that is named instead.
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
    // For example, an applied result after 12 experiments reads "tune: applied and verified
    // <gains> after 12 experiments".
    QString text =
        QStringLiteral("tune: %1 %2 after %3 experiments")
            .arg(applied ? QStringLiteral("applied and verified") : QStringLiteral("suggested"),
                 LoopTuner::gainText(outcome.suggested, loop))
            .arg(outcome.experiments);
    if (outcome.repeated > 0)
        text += QStringLiteral(" (%1 of them made again after a pause or a failed exchange of the "
                               "line)")
                    .arg(outcome.repeated);
    // Anything not put back follows ", but " and ends the text, for applied and suggested results
    // alike.
    if (!outcome.notPutBack.isEmpty())
        return text + QStringLiteral(", but ") + outcome.notPutBack;
    // Applied gains stay on the module, so only a suggestion adds that the gains are as they were.
    return applied ? text : text + QStringLiteral("; ") + asTheyWere;
}
