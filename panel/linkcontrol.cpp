// SPDX-License-Identifier: GPL-3.0-or-later
#include "panel/linkcontrol.h"

#include "link/serialusbcommandhandler.h"
#include "link/usbserialportlist.h"
#include "module/motorguard.h"
#include "widgets/wconnection.h"
#include "widgets/wserialconnection.h"
#include "widgets/wtracecontroller.h"
#include "widgets/wvaluepanel.h"

LinkControl::LinkControl(SerialUSBCommandHandler* handler, WConnection* usb,
                         WSerialConnection* serial, WTraceController* tracing, MotorGuard* guard,
                         Hooks hooks, QObject* parent)
    : QObject(parent)
    , handler(handler)
    , usb(usb)
    , serial(serial)
    , tracing(tracing)
    , guard(guard)
    , hooks(std::move(hooks))
{
    linkSession = new LinkSession(handler, this);
    // A write while a panel shows what the module reported is that value going back.
    linkSession->setEchoTest(&WValuePanel::isEchoing);
    connect(linkSession, &LinkSession::stateChanged, this, &LinkControl::showState);
    connect(linkSession, &LinkSession::opened, this, &LinkControl::opened);
    connect(linkSession, &LinkSession::lost, this, &LinkControl::lost);
    // A module that lost what was not stored on it must not go unseen.
    connect(linkSession, &LinkSession::notice, this, &LinkControl::alert);
}

void LinkControl::openUsb(const QString& name)
{
    open(Owner::Usb, name, 0);
}

void LinkControl::closeUsb()
{
    // Disconnect also ends the wait for the port to come back.
    if (owner == Owner::Usb)
        close();
}

void LinkControl::openSerial(const QString& name, int baudrate)
{
    open(Owner::Serial, name, baudrate);
}

void LinkControl::closeSerial()
{
    if (owner == Owner::Serial)
        close();
}

void LinkControl::proposePort(const QString& name, int baudrate)
{
    if (baudrate > 0) {
        serial->proposePort(name, baudrate);
        return;
    }
    // The stable name of a USB port survives re-plugging and a changed order of devices.
    const QStringList stable = UsbSerialPortList::stableNamesOf(name);
    usb->proposePort(stable.isEmpty() ? name : stable.first());
}

void LinkControl::refresh()
{
    showState(linkSession->state(), linkSession->stateText());
}

void LinkControl::open(Owner asking, const QString& name, int baudrate)
{
    if (name.isEmpty())
        return;
    if (!hooks.mayLeave()) {
        // The user kept the link: the panel that asked goes back to how it was.
        showPanel(asking, &WConnection::deviceClosed, &WSerialConnection::deviceClosed);
        showPanel(owner, &WConnection::deviceOpened, &WSerialConnection::deviceOpened);
        return;
    }
    // Polling comes back with the link only when this is the link that was lost.
    if (!linkSession->isWaiting() || name != linkSession->port() ||
        baudrate != linkSession->baudRate())
        resumePolling = false;
    owner = asking;
    linkSession->open(name, baudrate);
}

void LinkControl::close()
{
    if (!hooks.mayLeave()) {
        showPanel(owner, &WConnection::deviceOpened, &WSerialConnection::deviceOpened);
        return;
    }
    resumePolling = false;
    linkSession->close();
}

void LinkControl::showPanel(Owner panel, void (WConnection::*usbState)(),
                            void (WSerialConnection::*serialState)())
{
    if (panel == Owner::Usb)
        (usb->*usbState)();
    else if (panel == Owner::Serial)
        (serial->*serialState)();
}

void LinkControl::showState(LinkSession::State state, const QString& text)
{
    // One link at a time: the panel that did not ask shows itself unconnected.
    usb->deviceClosed();
    serial->deviceClosed();
    if (state == LinkSession::State::Closed)
        owner = Owner::None;
    else if (state == LinkSession::State::Waiting)
        showPanel(owner, &WConnection::deviceWaiting, &WSerialConnection::deviceWaiting);
    else
        showPanel(owner, &WConnection::deviceOpened, &WSerialConnection::deviceOpened);
    const bool open = state == LinkSession::State::Open;
    guard->setDevice(open ? handler->currentDevice() : nullptr);
    emit stateChanged(open, text);
}

void LinkControl::opened(bool reconnected)
{
    hooks.readAll();
    if (!reconnected || !linkSession->isOpen())
        return;
    // A target set before the loss and never taken back is still the module's: that stays in
    // sight until the user has seen it.
    const QString path = LinkSession::shownPath(linkSession->port());
    if (guard->isMotorTurning())
        emit alert(tr("reconnected to %1; the motor may still be turning (Stop motor stops it)")
                       .arg(path));
    else
        emit notice(tr("reconnected to %1").arg(path));
    if (resumePolling)
        tracing->startPolling();
    resumePolling = false;
}

void LinkControl::lost()
{
    if (tracing->isPolling() || hooks.pollingHeld()) {
        resumePolling = true;
        linkSession->addLossNote(tr("polling stopped"));
    }
    tracing->setLinkOpen(false);
}
