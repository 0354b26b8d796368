// SPDX-License-Identifier: GPL-3.0-or-later
#include "module/scriptexport.h"

#include "link/diagnostic.h"
#include "link/serialusbcommandhandler.h"
#include "module/axisparametercatalogue.h"
#include "module/filecommit.h"

#include <QFile>

namespace {

// The header that opens the group starting at a script position.
const char* headerBefore(int position)
{
    // A position not listed here continues the current group without a header; every header but
    // the first starts with a blank line to set it off from the group above.
    switch (position) {
    case 1:
        return "//=== motor/module settings ===\n";
    case 6:
        return "\n//=== encoder/initialization settings ===\n";
    case 11:
        return "\n//=== motion settings ===\n";
    case 16:
        return "\n//=== current PID values ===\n";
    case 18:
        return "\n//=== velocity PID values ===\n";
    case 20:
        return "\n//=== position PID values ===\n";
    case 21:
        return "\n//=== commutation mode ===\n";
    default:
        return nullptr;
    }
}

// The entry's two lines, or none with the reason.
std::optional<QByteArray> entry(SerialUSBCommandHandler& handler,
                                const AxisParameterCatalogue::Entry& parameter, QString* problem)
{
    // Checked for each entry, so a link lost partway fails each remaining entry with its own
    // logged reason instead of an exchange on a closed device.
    if (!handler.isDeviceOpen()) {
        Diagnostic() << "could not receive parameter " << QString::number(parameter.number)
                     << " from module!";
        *problem = QStringLiteral("the module is not connected");
        return std::nullopt;
    }
    // A get of the parameter number, cast to one byte, with both other arguments zero; only an
    // answered exchange gives a value.
    const ExchangeResult result =
        handler.exchange(zeva::CommandGet, std::uint8_t(parameter.number), 0, 0);
    if (!result.isAnswered()) {
        *problem = result.failureText();
        return std::nullopt;
    }
    // Example: parameter 4 read as 1200 gives "SAP 4, 0, 1200 <comment>" and then "STAP 4, 0 ",
    // both ending in a newline.
    const QString sap = QStringLiteral("SAP %1, %2, %3 %4\n")
                            .arg(parameter.number)
                            .arg(0)
                            .arg(result.value())
                            .arg(QLatin1String(parameter.comment));
    const QString stap = QStringLiteral("STAP %1, %2 \n").arg(parameter.number).arg(0);
    return (sap + stap).toLatin1();
}

} // namespace

std::optional<QByteArray> ScriptExport::scriptText(SerialUSBCommandHandler& handler,
                                                   QString* problem)
{
    QByteArray text;
    int failed = 0;
    QString first;
    // Every entry is tried even after a failure, so the count in the message covers the whole
    // script; the text built so far is dropped when any entry failed.
    for (const auto* parameter : AxisParameterCatalogue::scriptOrder()) {
        if (const char* header = headerBefore(parameter->position))
            text += header;
        QString why;
        if (const auto lines = entry(handler, *parameter, &why)) {
            text += *lines;
        } else if (failed++ == 0) {
            first = QStringLiteral("parameter %1: %2").arg(parameter->number).arg(why);
        }
    }
    if (failed > 0) {
        // problem may be null, as its default allows; the outcome is still none.
        if (problem)
            *problem = QStringLiteral("%1 of %2 parameters not read, first %3")
                           .arg(failed)
                           .arg(AxisParameterCatalogue::scriptOrder().size())
                           .arg(first);
        return std::nullopt;
    }
    return text;
}

FileOutcome ScriptExport::exportTo(SerialUSBCommandHandler& handler, const QString& path)
{
    // Checked up front so a closed link gives one message rather than a failure for each
    // parameter.
    if (!handler.isDeviceOpen()) {
        Diagnostic() << "could not read parameters: is module open?";
        return {FileOutcome::Failed, QStringLiteral("the module is not connected"), {}};
    }
    QString problem;
    const auto text = scriptText(handler, &problem);
    if (!text) {
        return FileOutcome::exportFailed(problem + QStringLiteral("; %1 left as it was").arg(path));
    }
    // The whole text is known before FileCommit::write is called, so a failed read never reaches
    // the file.
    const bool written = FileCommit::write(
        path, false,
        [&text](const QString& temporaryPath, QString* error) {
            QFile file(temporaryPath);
            // A short write or a failed flush counts as a failure as well as a failed open, and
            // the file's own error text is passed back.
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
                file.write(*text) != text->size() || !file.flush()) {
                *error = file.errorString();
                return false;
            }
            return true;
        },
        &problem);
    if (!written) {
        return FileOutcome::exportFailed(QStringLiteral("cannot write %1: %2").arg(path, problem));
    }
    Diagnostic() << "export ready.";
    return {};
}
