// SPDX-License-Identifier: GPL-3.0-or-later
#include "tasks/scantask.h"

#include "link/serialusbcommandhandler.h"

#include <QStringList>

ScanTask::Outcome ScanTask::run(SerialUSBCommandHandler& handler,
                                const std::vector<std::uint8_t>& addresses,
                                const ModuleScan::Progress& progress)
{
    Outcome outcome;
    // The wrapper records how many addresses were tried and passes on the caller's answer, so
    // false from progress asks the scan to stop. With no progress given, the wrapper always
    // returns true.
    outcome.found = ModuleScan::run(handler, addresses, [&](int done) {
        outcome.tried = done;
        return !progress || progress(done);
    });
    // Stopped is inferred from the count alone. Fewer tried than given, e.g. 40 of 255, appends "
    // (scan stopped after 40 of 255 addresses)" to either sentence.
    outcome.stopped = outcome.tried < int(addresses.size());
    QStringList names;
    for (const std::uint8_t address : outcome.found)
        names << QString::number(address);
    const QString part = outcome.stopped
                             ? QStringLiteral(" (scan stopped after %1 of %2 addresses)")
                                   .arg(outcome.tried)
                                   .arg(addresses.size())
                             : QString();
    // With found {1, 3, 7} the text is "found 3 modules: 1, 3, 7"; exactly one module takes the
    // singular word.
    if (outcome.found.empty())
        outcome.text =
            QStringLiteral("no module answered at %1 addresses%2").arg(outcome.tried).arg(part);
    else
        outcome.text = QStringLiteral("found %1 %2: %3%4")
                           .arg(outcome.found.size())
                           .arg(outcome.found.size() == 1 ? QStringLiteral("module")
                                                          : QStringLiteral("modules"))
                           .arg(names.join(QStringLiteral(", ")), part);
    return outcome;
}
