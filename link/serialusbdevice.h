// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "link/portdevice.h"

#include <QRecursiveMutex>
#include <QString>
#include <QStringList>

#include <termios.h>

// The one object that touches a serial port: a USB virtual port (line settings left to the
// driver) or a serial line (after setBaudRate). Polled by the command handler; no signals.
class SerialUSBDevice : public PortDevice
{
    Q_OBJECT

public:
    explicit SerialUSBDevice(const QString& portName);
    ~SerialUSBDevice() override;

    // Serial-line mode at the given rate from the next open() on.
    void setBaudRate(int baudrate);

    bool open(OpenMode mode) override;
    void close() override;

    // Received bytes queued: -1 when the query fails or the port is not open.
    qint64 bytesWaiting();
    qint64 readArrived(char* data, qint64 maxSize) override;
    bool waitForBytes(int ms) override;
    // The line hung up, or its name no longer leads to it.
    bool isGone() override;

    int descriptor() const override { return portHandle; }
    // The line rate in serial-line mode; 0 on a USB virtual port.
    int baudRate() const override { return useBaudRate ? baudrate : 0; }

    // Names without a leading "/" live under /dev.
    static QString devicePath(const QString& portName);
    // Whether the name is one of a local device (not a network address).
    static bool isDeviceName(const QString& portName);
    // Whether this device could open the port now; the port is released at once.
    static bool canOpen(const QString& portName);
    // Why the port cannot be opened now, in words for the user; empty when it can.
    static QString openProblem(const QString& portName);
    // An open's errno in words for the user, with what to do about it where there is something.
    static QString reasonText(int error);
    // The serial lines ttyS0..31 and ttyUSB0..31 in directory that could be opened now (one in
    // use is left out); bare names for /dev, paths elsewhere.
    static QStringList serialPorts(const QString& directory);

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    static int openPort(const QString& path, int* error);
    static void releasePort(int fd);
    bool configure(QString* problem);

    QRecursiveMutex portLock;
    bool useBaudRate = false;
    int baudrate = 0;
    int portHandle = -1;
    struct termios portConfig
    {
    };
};
