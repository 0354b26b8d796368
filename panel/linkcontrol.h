// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "module/linksession.h"

#include <QObject>
#include <QString>

#include <functional>

class MotorGuard;
class SerialUSBCommandHandler;
class WConnection;
class WSerialConnection;
class WTraceController;

// The link as the window's connection panels ask for it: one port at a time, the panel that
// asked showing its state, the question before a link in use ends, polling that a loss stopped
// coming back with the same link, and a reconnection said as such.
class LinkControl : public QObject
{
    Q_OBJECT

public:
    struct Hooks
    {
        // Work on the link ends and the user agrees to leave it (a motor, unstored changes).
        std::function<bool()> mayLeave;
        // Polling waits for a capture, a step or a tuning: it is the user's polling all the same.
        std::function<bool()> pollingHeld;
        // The link is up: every panel reads its values.
        std::function<void()> readAll;
    };

    LinkControl(SerialUSBCommandHandler* handler, WConnection* usb, WSerialConnection* serial,
                WTraceController* tracing, MotorGuard* guard, Hooks hooks,
                QObject* parent = nullptr);

    LinkSession* session() const { return linkSession; }

    void openUsb(const QString& name);
    void closeUsb();
    void openSerial(const QString& name, int baudrate);
    void closeSerial();
    // Puts a port in the matching connection panel without connecting.
    void proposePort(const QString& name, int baudrate);
    // Says the current state again (stateChanged).
    void refresh();

signals:
    void stateChanged(bool open, const QString& text);
    void notice(const QString& text);
    void alert(const QString& text);

private:
    enum class Owner
    {
        None,
        Usb,
        Serial
    };

    void open(Owner owner, const QString& name, int baudrate);
    void close();
    // Puts the panel of owner (if any) into a state: one of the panels' device... slots.
    void showPanel(Owner owner, void (WConnection::*usbState)(),
                   void (WSerialConnection::*serialState)());
    void showState(LinkSession::State state, const QString& text);
    void opened(bool reconnected);
    void lost();

    SerialUSBCommandHandler* handler;
    WConnection* usb;
    WSerialConnection* serial;
    WTraceController* tracing;
    MotorGuard* guard;
    Hooks hooks;
    LinkSession* linkSession;
    // Which connection panel asked for the link; the other one shows itself unconnected.
    Owner owner = Owner::None;
    // Polling was on when the link was lost: it resumes when the link comes back.
    bool resumePolling = false;
};
