// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "link/portdevice.h"
#include "link/telnetcodec.h"

#include <QRecursiveMutex>
#include <QString>

#include <chrono>
#include <cstdint>
#include <vector>

// A serial port on another machine, served by a port server such as ser2net:
// "rfc2217://HOST:PORT" speaks Telnet with COM-port control (the line rate is set and read
// back), "tcp://HOST:PORT" carries the bytes as they are. A dropped connection is a port that
// went away. Never listens on any port itself.
class NetworkPortDevice : public PortDevice
{
    Q_OBJECT

public:
    // How long an open may take, name lookup and negotiation included.
    static constexpr int OpenLimitMs = 3000;

    explicit NetworkPortDevice(const QString& address);
    ~NetworkPortDevice() override;

    // The rate for the server's line from the next open() on (RFC 2217 only sets it; over raw
    // TCP it only tells the handler how long bytes take beyond the server).
    void setBaudRate(int baudrate);

    bool open(OpenMode mode) override;
    void close() override;

    qint64 readArrived(char* data, qint64 maxSize) override;
    bool waitForBytes(int ms) override;
    bool isGone() override;

    // The socket; a helper that uses it under Telnet doubles 0xFF and skips commands.
    int descriptor() const override { return socketHandle; }
    bool isTelnet() const override { return kind == Kind::Telnet; }
    void leaveToHelper() override;
    int baudRate() const override { return baudrate; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    enum class Kind
    {
        Telnet,
        Raw,
        Invalid
    };
    using Clock = std::chrono::steady_clock;

    bool connectSocket(Clock::time_point deadline, QString* problem);
    bool negotiate(Clock::time_point deadline, QString* problem);
    bool speaksTelnet(Clock::time_point deadline);
    // The first byte the server sends, left in the stream: -1 when none came in time, -2 when
    // the connection ended.
    int firstByte(Clock::time_point until);
    // Waits for the server's answer to a COM-PORT-OPTION command.
    bool awaitAnswer(std::uint8_t command, Clock::time_point deadline, QString* problem);
    // Reads what the socket holds into the data queue: false when the connection ended.
    bool pump();
    QString closedText() const;
    bool sendRaw(const std::uint8_t* data, std::size_t size, Clock::time_point deadline);
    void shut();

    QRecursiveMutex lock;
    Kind kind = Kind::Invalid;
    QString host;
    QString service;
    int baudrate = 0;
    int socketHandle = -1;
    bool ended = false;
    bool helperCarriesOn = false;
    TelnetCodec telnet;
    std::vector<std::uint8_t> arrived; // data bytes not yet taken
    std::size_t taken = 0;
};
