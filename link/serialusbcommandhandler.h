// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "link/exchangeresult.h"
#include "link/zevarequest.h"
#include "link/zevausbreply.h"

#include <QList>
#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

class PortDevice;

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
    void setDevice(PortDevice* device);
    PortDevice* currentDevice() const { return device; }
    // Gives the device up without closing it: the caller owns it from now on.
    PortDevice* takeDevice();
    void open();
    void close();
    bool isDeviceOpen() const;
    // The port went away between exchanges: the link is closed as when it vanishes in one.
    void portVanished();
    // A device that was opened and tried elsewhere becomes the link: its first exchange here is
    // still listened past, as after any open.
    void adoptOpenDevice(PortDevice* device);

    // One request and its reply, the way every caller talks to the module: answered (the
    // value), refused (the status), no answer, or the link closed. Writes the diagnostic lines
    // of the exchange; emits only the write signals and the link's end.
    ExchangeResult exchange(std::uint8_t command, std::uint8_t type, std::uint8_t motorBank,
                            std::int32_t value);
    ExchangeResult exchange(const ZEVARequest& request);
    // The module every request of exchange(command, ...) goes to (1 unless chosen); a reply
    // must come from it.
    void setModuleAddress(std::uint8_t address) { moduleAddr = address; }
    std::uint8_t moduleAddress() const { return moduleAddr; }
    // The module the exchange under way (or the last) addresses: for whoever follows the write
    // signals on the exchange's own thread.
    std::uint8_t exchangeAddress() const { return expectedAddress; }
    // Whether a module answers at address: one read, its reply waited for replyWaitMs at most.
    // Silence here is the ordinary answer of an address nobody has: it never closes the link.
    // Answered or refused: a module is there.
    ExchangeResult probe(std::uint8_t address, int replyWaitMs);
    // The modules whose answers to a probe came after its wait, let pass before a later probe
    // (each names its own address); the list is empty again afterwards.
    std::vector<std::uint8_t> takeLateReplies();
    // What an exchange says while the link is closed: why it is (the module stopped answering,
    // the connection was lost, or it was never open).
    ExchangeResult notOpen() const;
    // A read or write of an axis parameter as the panels ask for it: the answer goes out as
    // requestedValue (a write also as written), a refusal as refused and refusedParameter.
    ExchangeResult read(char motorBank, char type);
    ExchangeResult write(char motorBank, char type, int value);

    bool sendRequest(const ZEVARequest& request);
    // The answer to the request sent last: the first frame, found by hunting byte by byte, that
    // is a reply (bit 7 clear), has a right checksum, the request's module address and echoes
    // its command. The status is not looked at here; see isRefused().
    std::optional<ZEVAUSBReply> receiveReply();

    // A reply whose status is not the module's ordinary "done" carries no value.
    static bool isRefused(const ZEVAUSBReply& reply) { return reply.status() != zeva::StatusOk; }

    void setWaitMode(WaitMode mode) { waitMode = mode; }
    // Once stop is true no further request is sent: each exchange ends at once, interrupted.
    // The exchange under way ends as it would.
    void setStopRequest(const std::atomic<bool>* stop) { stopRequest = stop; }
    // Runs work with every request sent, stop or not: what a stop itself asks for (a target
    // back to 0, gains back as they were) must still go out.
    template <typename Work>
    void despiteStop(Work work)
    {
        const std::atomic<bool>* saved = stopRequest;
        stopRequest = nullptr;
        work();
        stopRequest = saved;
    }
    // How many exchanges in a row may go without any answer before the link counts as lost and
    // the port is closed. 1 for the window's panels: the first silence closes it, and the link's
    // session waits for the module. Where an experiment or the command line holds the link, one
    // lost reply must not strand a motor: a few silences in a row are tolerated there, each one
    // failing only its own exchange. A port that goes away (hang-up, I/O error, a closed
    // network connection) is lost at once, whatever the limit.
    void setSilenceLimit(int exchanges) { silences = exchanges < 1 ? 1 : exchanges; }
    int silenceLimit() const { return silences; }
    static constexpr int TolerantSilences = 3;
    // While it lives, TolerantSilences silences in a row are tolerated; the limit before it comes
    // back after it.
    class Tolerant
    {
    public:
        explicit Tolerant(SerialUSBCommandHandler& handler)
            : handler(handler)
            , saved(handler.silenceLimit())
        {
            handler.setSilenceLimit(TolerantSilences);
        }
        ~Tolerant() { handler.setSilenceLimit(saved); }
        Tolerant(const Tolerant&) = delete;
        Tolerant& operator=(const Tolerant&) = delete;

    private:
        SerialUSBCommandHandler& handler;
        int saved;
    };

    // The clock the reply wait and the quiet time go by; a test or a fuzzer may run its own.
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    void setClock(Clock clock) { now = std::move(clock); }

    // The module gets this many rounds of RoundMs to answer: about half a second.
    static constexpr int WaitRounds = 51;
    static constexpr int RoundMs = 10;
    // How long the line must stay quiet before the request that follows a failed exchange.
    int quietTimeMs() const;
    // How long the line is listened to past a reply, where a second frame would show that the
    // reply was not this request's: after an open and after a failed exchange.
    int guardTimeMs() const;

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
    // Every write (set axis parameter), whoever makes it and on whichever thread: about to go
    // out; taken by the module, which answered it with value; or left without an answer (the
    // module may or may not have taken it). What must follow each write (the motor guard, the
    // unstored count) listens here and nowhere else.
    void aboutToWrite(char motorBank, char type, int value);
    void written(char motorBank, char type, int value);
    void writeUnanswered(char motorBank, char type, int value);
    // The module answered a request with a refusal; text names command, type and status.
    void refused(const QString& text);
    // The same for a read or write of an axis parameter, for the field that shows it.
    void refusedParameter(char motorBank, char command, char type, char status);
    // The handler closed the link itself: the module fell silent or the port went away.
    void linkLost(const QString& reason);

private:
    enum class Failure
    {
        None,
        NotOpen,
        Lost,
        Silent,
        Unusable,
        OtherModule // a reply, well-formed, from another module than the one addressed
    };

    // The exchange; a refusal is told with a warning line and the refusal signals.
    ExchangeResult checked(char command, char type, char motorBank, int value);
    bool matches(const std::uint8_t* frame) const;
    void discardArrived(const char* what);
    // While probing: what is let pass is looked through for late answers.
    void noteLate(const char* bytes, qint64 size);
    void awaitQuietLine();
    // Listens past a reply for the guard time: true when another answer came in it.
    bool secondAnswerArrives(const ZEVAUSBReply& first);
    void reportRejected(const std::uint8_t* frame);
    void flushRejectedCount();
    void giveUp(const char* reason);
    std::optional<ZEVAUSBReply> fail(Failure failure);

    PortDevice* device = nullptr;
    const std::atomic<bool>* stopRequest = nullptr;
    Clock now = [] { return std::chrono::steady_clock::now(); };
    WaitMode waitMode = WaitMode::OnDescriptor;
    // What the reply must echo: the last request's module address and command.
    std::uint8_t expectedAddress = 0;
    std::uint8_t moduleAddr = zeva::ModuleAddress;
    // Set while a probe runs: how long its reply is waited for.
    int probeWaitMs = 0;
    // The module a well-formed reply to another address came from.
    std::optional<std::uint8_t> otherModule;
    std::vector<std::uint8_t> late; // bytes let pass while probing, a frame's worth kept
    std::vector<std::uint8_t> lateRepliers;
    std::uint8_t expectedCommand = 0;
    // A failed exchange may leave its answer still on the way.
    bool lineUnsettled = false;
    // The next reply is listened past: the first after an open, the first after a failure.
    bool guardNext = false;
    Failure lastFailure = Failure::None;
    // Who closed the port last, for what later requests say.
    enum class Closer
    {
        Nobody,
        Silence,
        Loss
    } closedBy = Closer::Nobody;
    int silences = 1;
    int silentInRow = 0; // exchanges without a single byte back, since the last that had some
    // When the last reply's final byte was taken from the line.
    std::chrono::steady_clock::time_point lastArrival{};
    // Rejected frames are told one a second; the others are counted.
    std::chrono::steady_clock::time_point lastRejectReport{};
    int rejectedUntold = 0;
};
