// SPDX-License-Identifier: GPL-3.0-or-later
#include "panel/moduleswitch.h"

#include "link/addresslist.h"
#include "link/serialusbcommandhandler.h"
#include "module/linksession.h"
#include "module/motorguard.h"
#include "module/settingscomparison.h"
#include "module/settingsfile.h"
#include "tasks/scantask.h"
#include "tasks/settingsfiletask.h"
#include "widgets/wmodules.h"
#include "widgets/wserialconnection.h"

#include <QCoreApplication>
#include <QProgressDialog>

// readAll is kept apart from the hooks; a switch and a compare that wrote call it so every panel
// reads the module now talked to.
ModuleSwitch::ModuleSwitch(SerialUSBCommandHandler* handler, LinkSession* session,
                           WSerialConnection* serial, MotorGuard* guard, FileMenu* files,
                           QWidget* dialogs, Hooks hooks, std::function<void()> readAll,
                           QObject* parent)
    : QObject(parent)
    , handler(handler)
    , session(session)
    , serial(serial)
    , guard(guard)
    , files(files)
    , dialogs(dialogs)
    , hooks(std::move(hooks))
    , readAll(std::move(readAll))
{
    connect(serial, &WSerialConnection::scanRequested, this, &ModuleSwitch::scan);
    connect(serial, &WSerialConnection::moduleChosen, this,
            [this](int address) { switchTo(std::uint8_t(address)); });
    // Scanning is offered only while the link is Open; Waiting and Closed both disable it.
    connect(session, &LinkSession::stateChanged, this, [this](LinkSession::State state) {
        this->serial->setScanEnabled(state == LinkSession::State::Open);
    });
}

void ModuleSwitch::scan()
{
    // A closed link returns silently; busy work is reported by the hook.
    if (!session->isOpen() || hooks.refusedWhileBusy(tr("scan")))
        return;
    std::vector<std::uint8_t> range = AddressList::all();
    range.erase(range.begin()); // 0 is no module's own address
    const bool wasPolling = hooks.holdPolling();
    QProgressDialog dialog(dialogs);
    dialog.setWindowTitle(tr("Scan"));
    dialog.setLabelText(tr("Looking for modules at addresses 1 to 255..."));
    // Progress counts addresses probed, from 0 up to the number left after dropping address 0.
    dialog.setRange(0, int(range.size()));
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setMinimumDuration(0);
    dialog.setValue(0);
    // The whole scan is one operation on the session, bracketed before the first probe and after
    // the last.
    session->beginOperation();
    // Events are handled between two addresses, never while an exchange is under way.
    const ScanTask::Outcome outcome = ScanTask::run(*handler, range, [&dialog](int done) {
        dialog.setValue(done);
        QCoreApplication::processEvents();
        return !dialog.wasCanceled();
    });
    session->endOperation();
    // The dialog is closed before polling comes back and before the results are shown.
    dialog.reset();
    hooks.releasePolling(wasPolling);
    QList<std::uint8_t> found(outcome.found.begin(), outcome.found.end());
    // The session keeps the addresses found, and later comparisons across modules use them.
    session->setModulesFound(found);
    // The panel lists the found modules and marks the one currently talked to.
    serial->showModules(QList<int>(found.begin(), found.end()), session->module());
    emit notice(outcome.text);
}

bool ModuleSwitch::refusedWhileTurning(std::uint8_t address)
{
    if (!guard->isMotorTurning())
        return false;
    emit notice(tr("module %1's motor may still be turning: stop it before switching to "
                   "module %2")
                    .arg(session->module())
                    .arg(address));
    return true;
}

bool ModuleSwitch::switchTo(std::uint8_t address)
{
    // Choosing the current module succeeds without reading anything again.
    if (address == session->module())
        return true;
    // On refusal, the panel's selection goes back to the module still talked to, so it does not
    // show a switch that never happened.
    if (hooks.refusedWhileBusy(tr("switch to module %1").arg(address)) ||
        refusedWhileTurning(address)) {
        serial->showModule(session->module());
        return false;
    }
    session->setModule(address);
    serial->showModule(address);
    // The session's module is set first, so the panels read from the new address.
    readAll();
    emit notice(tr("talking to module %1").arg(address));
    return true;
}

void ModuleSwitch::compareModulesWithFile()
{
    // A file chosen here also moves the import folder, as for any settings file opened.
    const QString path = files->openName(tr("Compare the modules with a settings file"));
    if (!path.isEmpty())
        compareModules(path);
}

void ModuleSwitch::compareModules(const QString& path)
{
    if (!session->isOpen() || hooks.refusedWhileBusy(tr("comparison")))
        return;
    QList<std::uint8_t> modules = session->modulesFound();
    // Without a scan, only the module talked to is compared.
    if (modules.isEmpty())
        modules << session->module();
    const std::uint8_t talkedTo = session->module();
    // With one module, a turning motor does not stop the comparison, since only that module is
    // read. With more than one, the handler's address would move away from it.
    if (modules.size() > 1 && guard->isMotorTurning()) {
        emit notice(tr("module %1's motor may still be turning: stop it before comparing the "
                       "modules")
                        .arg(talkedTo));
        return;
    }
    // Only reads: the module talked to keeps its place, the others are asked in passing.
    QList<WModules::Row> rows;
    for (const std::uint8_t address : modules) {
        // The handler's address changes directly, leaving the session's module as it was; it is
        // set back after the loop.
        handler->setModuleAddress(address);
        SettingsComparison comparison;
        const SettingsFileTask::Outcome compared =
            SettingsFileTask::compare(*handler, path, comparison);
        WModules::Row row;
        row.address = address;
        row.text = compared.text;
        // Every unreadable entry marks the row as not read, and each one overwrites the text, so
        // with two unreadable keys the later one is shown.
        row.read = bool(compared);
        for (const auto& entry : comparison.rows()) {
            if (!entry.module) {
                row.read = false;
                row.text = tr("not read: %1 (%2)")
                               .arg(SettingsFile::keyPath(entry.entry), entry.unknownBecause);
            } else if (entry.differs()) {
                // Each difference reads as name (number): module value → file value.
                row.differences << tr("%1 (%2): %3 → %4")
                                       .arg(QString::fromLatin1(entry.entry->name))
                                       .arg(entry.entry->number)
                                       .arg(*entry.module)
                                       .arg(entry.file);
            }
        }
        rows << row;
    }
    handler->setModuleAddress(talkedTo);

    QStringList report;
    // The view calls this for each module the user chooses to write. Every call adds a line to the
    // report and returns the outcome text to the view.
    auto write = [&](int address) {
        // Written as to the module talked to: its unstored changes are counted for it.
        session->setModule(std::uint8_t(address));
        const SettingsFileTask::Outcome outcome =
            SettingsFileTask::importFrom(*handler, path, files->reviewer());
        report << tr("module %1: %2").arg(address).arg(outcome.text);
        return outcome.text;
    };
    session->beginOperation();
    WModules view(rows, path, write, dialogs);
    view.exec();
    session->endOperation();
    // After the view, the session goes back to the module talked to before, whichever module was
    // written last.
    session->setModule(talkedTo);
    // The report is non-empty only if something was written; the panels then read again, and all
    // outcomes go out as one notice joined by "; ".
    if (!report.isEmpty()) {
        readAll();
        emit notice(report.join(QStringLiteral("; ")));
    }
}
