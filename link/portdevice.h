// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QIODevice>
#include <QString>

// What the command handler needs of a port, whatever carries it: bytes out, the bytes that have
// arrived (taken without waiting), a wait for more, and whether the port went away.
class PortDevice : public QIODevice
{
    Q_OBJECT

public:
    explicit PortDevice(const QString& portName);

    bool isSequential() const override { return true; }

    QString portNameText() const { return portName; }
    // The line rate in serial-line mode; 0 where the line has no rate of its own.
    virtual int baudRate() const { return 0; }
    bool isPortOpen() const { return portOpen; }
    // Why the last open() failed, in words for the user; empty after a successful one.
    QString openError() const { return problem; }

    // The bytes that have arrived, up to maxSize, without waiting: how many were read, 0 when
    // none are there, -1 when the port failed or hung up.
    virtual qint64 readArrived(char* data, qint64 maxSize) = 0;
    // Waits until input is readable (or the line hung up) or ms have passed.
    virtual bool waitForBytes(int ms) = 0;
    // The port went away while open. Looks without sending anything.
    virtual bool isGone() = 0;
    // The descriptor bytes go out and come in on, for a helper that outlives this process; -1
    // where there is none.
    virtual int descriptor() const { return -1; }
    // Whether bytes on that descriptor are Telnet data (0xFF doubled, commands among them).
    virtual bool isTelnet() const { return false; }
    // A helper holding a copy of the descriptor carries on once this device closes: closing then
    // ends only this process's part, not the connection under it.
    virtual void leaveToHelper() {}

protected:
    void setPortOpen(bool open) { portOpen = open; }
    void setOpenError(const QString& text) { problem = text; }

private:
    QString portName;
    QString problem;
    bool portOpen = false;
};
