// SPDX-License-Identifier: GPL-3.0-or-later
#include "module/storerestore.h"

#include "link/diagnostic.h"
#include "link/serialusbcommandhandler.h"
#include "module/axisparametercatalogue.h"

#include <QMap>

// Both store and restore go through run(), and the report comes back exactly as run() built it.
StoreRestore::Report StoreRestore::store(SerialUSBCommandHandler& handler, const Progress& progress)
{
    Diagnostic() << "store actual values on module";
    return run(handler, false, progress);
}

StoreRestore::Report StoreRestore::restore(SerialUSBCommandHandler& handler,
                                           const Progress& progress)
{
    Diagnostic() << "restore values on module";
    return run(handler, true, progress);
}

// Walks parameter numbers 0 to 255 in order, one exchange each with the number as the type byte. A
// failed step is recorded and the loop goes on. The run returns early only after FailuresInARow
// line failures in a row, or when the progress callback returns false.
StoreRestore::Report StoreRestore::run(SerialUSBCommandHandler& handler, bool restoring,
                                       const Progress& progress)
{
    Report report;
    int inARow = 0;
    for (int number = 0; number < Steps; ++number) {
        const ExchangeResult step = handler.exchange(
            restoring ? zeva::CommandRestore : zeva::CommandStore, std::uint8_t(number), 0, 0);
        // The status byte is logged as a signed 8-bit value, so a negative status shows with its
        // sign.
        if (const auto& reply = step.reply())
            Diagnostic() << QString::number(number) << ": "
                         << QString::number(qint8(reply->status()));
        // Starts as the exchange's own failure text, which is empty for an answered step; the
        // read-back below may still set it.
        QString problem = step.failureText();
        // A restored value the panels cannot be shown, or one other than the module restored,
        // is a step not done either.
        if (step.isAnswered() && restoring) {
            // Reads the same number from bank 0 and compares it with the value the restore reply
            // carried. For example, a restore that answered 1200 while the read gives 1000 yields
            // "restored 1200, the module holds 1000".
            const ExchangeResult back = handler.read(0, char(number));
            if (!back.isAnswered())
                problem = QStringLiteral("read-back: ") + back.failureText();
            else if (back.value() != step.value())
                problem = QStringLiteral("restored %1, the module holds %2")
                              .arg(step.value())
                              .arg(back.value());
        }
        // Counts attempted steps, failed or not, so notDone() can list the numbers never reached
        // after an early return.
        report.steps = number + 1;
        if (!problem.isEmpty()) {
            Diagnostic() << (restoring ? "could not restore parameter "
                                       : "could not store parameter ")
                         << QString::number(number) << problem;
            report.failed << number;
            report.problems << parameterName(number) + QStringLiteral(": ") + problem;
        }
        // Only an unanswered exchange that was not a refusal counts toward the streak. A refusal
        // or a read-back mismatch resets it, because a reply did arrive. Failures at 10, 11 and 12
        // end the run after step 12, with steps = 13.
        const bool lineFailed = !problem.isEmpty() && !step.isAnswered() &&
                                step.outcome() != ExchangeResult::Outcome::Refused;
        inARow = lineFailed ? inARow + 1 : 0;
        // The last step never ends the run early or cancels it, so failures at 254 and 255 still
        // finish with steps equal to Steps.
        if (inARow >= FailuresInARow && number + 1 < Steps) {
            report.endedEarly = QStringLiteral("%1 steps in a row failed (%2)")
                                    .arg(FailuresInARow)
                                    .arg(step.failureText());
            Diagnostic(QtWarningMsg)
                << (restoring ? "restore" : "store") << "ended:" << report.endedEarly;
            return report;
        }
        if (progress && !progress(number + 1) && number + 1 < Steps) {
            Diagnostic() << (restoring ? "restore" : "store") << "cancelled after parameter"
                         << QString::number(number);
            report.cancelled = true;
            return report;
        }
    }
    return report;
}

// Failed numbers come first, in the order they failed, then every number from steps to 255. For
// example, failed {3} with steps 10 gives 3, 10, 11, …, 255.
QList<int> StoreRestore::Report::notDone() const
{
    QList<int> left = failed;
    for (int number = steps; number < Steps; ++number)
        left << number;
    return left;
}

// An early end outranks the per-step failures. The cancelled flag is not consulted, so a cancelled
// run with failed steps still gets a text.
QString StoreRestore::Report::failureText(const QString& what) const
{
    if (!endedEarly.isEmpty())
        return QStringLiteral("%1 ended after %2 of %3 parameters: %4")
            .arg(what)
            .arg(steps)
            .arg(Steps)
            .arg(endedEarly);
    if (failed.isEmpty())
        return {};
    // One reason for all of them is said once.
    QMap<QString, QList<int>> byReason;
    // The reason is whatever follows the first ": ", which separates it from parameterName(). "A
    // (3): timeout" groups under "timeout", even when the reason itself contains ": ".
    for (int i = 0; i < failed.size(); ++i)
        byReason[problems[i].mid(problems[i].indexOf(QStringLiteral(": ")) + 2)] << failed[i];
    // With a single reason the text is, for example, "store: 2 of 256 steps failed (timeout): A
    // (3), B (7)". Otherwise every problem is joined with "; ".
    if (byReason.size() == 1)
        return QStringLiteral("%1: %2 of %3 steps failed (%4): %5")
            .arg(what)
            .arg(failed.size())
            .arg(Steps)
            .arg(byReason.firstKey(), parameterList(failed));
    return QStringLiteral("%1: %2 of %3 steps failed: %4")
        .arg(what)
        .arg(failed.size())
        .arg(Steps)
        .arg(problems.join(QStringLiteral("; ")));
}

QString StoreRestore::parameterName(int number)
{
    const auto* entry = AxisParameterCatalogue::find(number);
    // Numbers the catalogue lacks appear bare, such as "100".
    return entry ? QStringLiteral("%1 (%2)").arg(QLatin1String(entry->name)).arg(number)
                 : QString::number(number);
}

QString StoreRestore::parameterList(const QList<int>& numbers)
{
    QStringList names;
    for (int number : numbers)
        names << parameterName(number);
    return names.join(QStringLiteral(", "));
}
