#pragma once

#include "link/zevarequest.h"
#include "link/zevausbreply.h"

#include <QList>
#include <QThread>

#include <chrono>
#include <functional>
#include <optional>

class SerialUSBDevice;

// Pairs each request with its reply: one synchronous exchange per call, on the caller's thread.
// Derives from QThread for historical reasons; the thread is never started.
class SerialUSBCommandHandler : public QThread
{
    Q_OBJECT

public:
    // How the reply wait passes its 10 ms rounds. BlindSleep exists for comparison only.
    enum class WaitMode
    {
        OnDescriptor,
        BlindSleep
    };

    explicit SerialUSBCommandHandler(QObject* parent = nullptr);
    ~SerialUSBCommandHandler() override;

    // Takes ownership; a device it replaces is closed and released.
    void setDevice(SerialUSBDevice* device);
    SerialUSBDevice* currentDevice() const { return device; }
    void open();
    void close();
    bool isDeviceOpen() const;
    // The port went away between exchanges: the link is closed as when it vanishes in one.
    void portVanished();

    bool sendRequest(const ZEVARequest& request);
    // The answer to the request sent last: the first frame, found by hunting byte by byte, that
    // is a reply (bit 7 clear), has a right checksum, the request's module address and echoes
    // its command. The status is not looked at here; see isRefused().
    std::optional<ZEVAUSBReply> receiveReply();

    // A reply whose status is not the module's ordinary "done" carries no value.
    static bool isRefused(const ZEVAUSBReply& reply) { return reply.status() != zeva::StatusOk; }

    void setWaitMode(WaitMode mode) { waitMode = mode; }
    // The clock the reply wait and the quiet time go by; a test or a fuzzer may run its own.
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    void setClock(Clock clock) { now = std::move(clock); }

    // The module gets this many rounds of RoundMs to answer: about half a second.
    static constexpr int WaitRounds = 51;
    static constexpr int RoundMs = 10;
    // How long the line must stay quiet before the request that follows a failed exchange.
    int quietTimeMs() const;

public slots:
    void requestValue(char motorBank, char type);
    void changeValue(char motorBank, char type, int value);
    void doMove(char motorBank, char command, char type, int value);
    void doRequest(char command, char type, char motorBank, int value);
    void requestTraceValues(char motorBank, QList<char>* traceCommands);

signals:
    void requestedValue(char motorBank, char type, int value);
    void requestedTraceValue(char motorBank, char type, int value);
    void requestResult(char motorBank, char command, char status, int value);
    void deviceClosed();
    // The module took a write (set axis parameter) and answered it with value.
    void written(char motorBank, char type, int value);
    // The module answered a request with a refusal; text names command, type and status.
    void refused(const QString& text);
    // The same for a read or write of an axis parameter, for the field that shows it.
    void refusedParameter(char motorBank, char command, char type, char status);
    // The handler closed the link itself: the module fell silent or the port went away.
    void linkLost(const QString& reason);

private:
    std::optional<ZEVAUSBReply> exchange(char command, char type, char motorBank, int value);
    // The reply, or none after the module refused (with a warning line naming the request).
    std::optional<ZEVAUSBReply> accepted(char command, char type, char motorBank, int value);
    bool matches(const std::uint8_t* frame) const;
    void discardWaiting(qint64 count);
    void awaitQuietLine();
    void giveUp(const char* reason);

    SerialUSBDevice* device = nullptr;
    Clock now = [] { return std::chrono::steady_clock::now(); };
    WaitMode waitMode = WaitMode::OnDescriptor;
    // What the reply must echo: the last request's module address and command.
    std::uint8_t expectedAddress = 0;
    std::uint8_t expectedCommand = 0;
    // A failed exchange may leave its answer still on the way.
    bool lineUnsettled = false;
};
