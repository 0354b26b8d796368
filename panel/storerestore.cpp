// SPDX-License-Identifier: GPL-3.0-or-later
#include "panel/storerestore.h"

#include "link/diagnostic.h"
#include "link/serialusbcommandhandler.h"
#include "panel/axisparametercatalogue.h"

#include <QStringList>

int StoreRestore::store(SerialUSBCommandHandler& handler, const Progress& progress,
                        QList<int>* failed)
{
    Diagnostic() << "store actual values on module";
    // A store and a restore share run(); the flag chooses the command and whether each restored
    // value is read back.
    return run(handler, false, progress, failed);
}

int StoreRestore::restore(SerialUSBCommandHandler& handler, const Progress& progress,
                          QList<int>* failed)
{
    Diagnostic() << "restore values on module";
    return run(handler, true, progress, failed);
}

int StoreRestore::run(SerialUSBCommandHandler& handler, bool restoring, const Progress& progress,
                      QList<int>* failed)
{
    QList<int> failures;
    // Parameter numbers 0 to 255 are each used as the type of one exchange. While the device is
    // closed, a step counts as failed without anything being sent.
    for (int number = 0; number < Steps; ++number) {
        if (!handler.isDeviceOpen()) {
            failures << number;
            Diagnostic() << (restoring ? "could not restore parameter "
                                       : "could not store parameter ")
                         << QString::number(number);
        } else {
            const ExchangeResult step = handler.exchange(
                restoring ? zeva::CommandRestore : zeva::CommandStore, std::uint8_t(number), 0, 0);
            if (const auto& reply = step.reply())
                Diagnostic() << QString::number(number) << ": "
                             << QString::number(qint8(reply->status()));
            // A restored value the panels cannot be shown is a step not done either.
            if (!step.isAnswered() || (restoring && !handler.read(0, char(number)).isAnswered()))
                failures << number;
        }
        // The list is copied out after every step, so a run that is cancelled still reports the
        // failures up to that point.
        if (failed)
            *failed = failures;
        // progress receives the count of steps done. If it returns false on the last step, the run
        // is already complete and still returns Steps. For example, a cancel after parameter 9
        // returns 10.
        if (progress && !progress(number + 1) && number + 1 < Steps) {
            Diagnostic() << (restoring ? "restore" : "store") << "cancelled after parameter"
                         << QString::number(number);
            return number + 1;
        }
    }
    return Steps;
}

QString StoreRestore::parameterList(const QList<int>& numbers)
{
    QStringList names;
    for (int number : numbers) {
        // Numbers the catalogue does not know appear bare, with no name.
        const auto* entry = AxisParameterCatalogue::find(number);
        names << (entry ? QStringLiteral("%1 (%2)").arg(QLatin1String(entry->name)).arg(number)
                        : QString::number(number));
    }
    return names.join(QStringLiteral(", "));
}
