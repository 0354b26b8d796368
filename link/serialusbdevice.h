#pragma once

#include <QIODevice>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>

#include <termios.h>

// The one object that touches a serial port: a USB virtual port (line settings left to the
// driver) or a serial line (after setBaudRate). Polled by the command handler; no signals.
class SerialUSBDevice : public QIODevice
{
    Q_OBJECT

public:
    explicit SerialUSBDevice(const QString& portName);
    ~SerialUSBDevice() override;

    // Serial-line mode at the given rate from the next open() on.
    void setBaudRate(int baudrate);

    bool open(OpenMode mode) override;
    void close() override;
    bool isSequential() const override { return true; }

    // Received bytes queued: -1 when the query fails or the port is not open.
    virtual qint64 bytesWaiting();
    // Waits until input is readable (or the line hung up) or ms have passed.
    virtual bool waitForBytes(int ms);
    // The port went away while open: the line hung up, or its name no longer leads to it.
    // Looks at the descriptor and the path only; nothing is sent.
    virtual bool isGone();

    QString portNameText() const { return portName; }
    // The line rate in serial-line mode; 0 on a USB virtual port.
    int baudRate() const { return useBaudRate ? baudrate : 0; }
    bool isPortOpen() const { return portOpen; }
    // Why the last open() failed, in words for the user; empty after a successful one.
    QString openError() const { return problem; }

    // Names without a leading "/" live under /dev.
    static QString devicePath(const QString& portName);
    // Whether this device could open the port now; the port is released at once.
    static bool canOpen(const QString& portName);
    // Why the port cannot be opened now, in words for the user; empty when it can.
    static QString openProblem(const QString& portName);
    // The serial lines ttyS0..31 and ttyUSB0..31 in directory that could be opened now (one in
    // use is left out); bare names for /dev, paths elsewhere.
    static QStringList serialPorts(const QString& directory);

protected:
    // For devices that are not a terminal (tests, fuzzing): the port counts as open.
    void setPortOpen(bool open) { portOpen = open; }
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    static int openPort(const QString& path, int* error);
    static void releasePort(int fd);
    static QString reasonText(int error);
    bool configure();

    QString portName;
    QString problem;
    QRecursiveMutex portLock;
    bool useBaudRate = false;
    bool portOpen = false;
    int baudrate = 0;
    int portHandle = -1;
    struct termios portConfig
    {
    };
};
