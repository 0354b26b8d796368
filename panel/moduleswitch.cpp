// SPDX-License-Identifier: GPL-3.0-or-later
#include "panel/moduleswitch.h"

#include "link/addresslist.h"
#include "module/linksession.h"
#include "module/motorguard.h"
#include "tasks/scantask.h"
#include "widgets/wserialconnection.h"

#include <QCoreApplication>
#include <QProgressDialog>

ModuleSwitch::ModuleSwitch(SerialUSBCommandHandler* handler, LinkSession* session,
                           WSerialConnection* serial, MotorGuard* guard, QWidget* dialogs,
                           Hooks hooks, std::function<void()> readAll, QObject* parent)
    : QObject(parent)
    , handler(handler)
    , session(session)
    , serial(serial)
    , guard(guard)
    , dialogs(dialogs)
    , hooks(std::move(hooks))
    , readAll(std::move(readAll))
{
    connect(serial, &WSerialConnection::scanRequested, this, &ModuleSwitch::scan);
    connect(serial, &WSerialConnection::moduleChosen, this,
            [this](int address) { switchTo(std::uint8_t(address)); });
    connect(session, &LinkSession::stateChanged, this, [this](LinkSession::State state) {
        this->serial->setScanEnabled(state == LinkSession::State::Open);
    });
}

void ModuleSwitch::scan()
{
    if (!session->isOpen() || hooks.refusedWhileBusy(tr("scan")))
        return;
    std::vector<std::uint8_t> range = AddressList::all();
    range.erase(range.begin()); // 0 is no module's own address
    const bool wasPolling = hooks.holdPolling();
    QProgressDialog dialog(dialogs);
    dialog.setWindowTitle(tr("Scan"));
    dialog.setLabelText(tr("Looking for modules at addresses 1 to 255..."));
    dialog.setRange(0, int(range.size()));
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setMinimumDuration(0);
    dialog.setValue(0);
    session->beginOperation();
    // Events are handled between two addresses, never while an exchange is under way.
    const ScanTask::Outcome outcome = ScanTask::run(*handler, range, [&dialog](int done) {
        dialog.setValue(done);
        QCoreApplication::processEvents();
        return !dialog.wasCanceled();
    });
    session->endOperation();
    dialog.reset();
    hooks.releasePolling(wasPolling);
    QList<std::uint8_t> found(outcome.found.begin(), outcome.found.end());
    session->setModulesFound(found);
    serial->showModules(QList<int>(found.begin(), found.end()), session->module());
    emit notice(outcome.text);
}

bool ModuleSwitch::switchTo(std::uint8_t address)
{
    if (address == session->module())
        return true;
    const bool refused = hooks.refusedWhileBusy(tr("switch to module %1").arg(address));
    if (!refused && guard->isMotorTurning())
        emit notice(tr("module %1's motor may still be turning: stop it before switching to "
                       "module %2")
                        .arg(session->module())
                        .arg(address));
    if (refused || guard->isMotorTurning()) {
        serial->showModule(session->module());
        return false;
    }
    session->setModule(address);
    serial->showModule(address);
    readAll();
    emit notice(tr("talking to module %1").arg(address));
    return true;
}
