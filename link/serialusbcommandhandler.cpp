// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/serialusbcommandhandler.h"

#include "link/diagnostic.h"
#include "link/framestrings.h"
#include "link/portdevice.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <unistd.h>
#include <vector>

namespace {

using std::chrono::milliseconds;

// Whole milliseconds until a moment, rounded up so that a wait never ends before it.
int msUntil(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to)
{
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(to - from).count();
    return left <= 0 ? 0 : int((left + 999) / 1000);
}

QString frameText(const std::uint8_t* frame)
{
    return framestrings::hex(frame, zeva::FrameSize);
}

} // namespace

SerialUSBCommandHandler::SerialUSBCommandHandler(QObject* parent)
    : QThread(parent)
{}

SerialUSBCommandHandler::~SerialUSBCommandHandler()
{
    if (device)
        device->close();
    delete device;
}

void SerialUSBCommandHandler::setDevice(PortDevice* newDevice)
{
    if (newDevice == device)
        return;
    // A replaced device would otherwise hold its port until the process ends.
    if (device)
        device->close();
    delete device;
    device = newDevice;
    // A new line owes nothing to the old one, and its first answer is listened past.
    silentInRow = 0;
    closedBy = Closer::Nobody;
    lineUnsettled = false;
    guardNext = true;
}

PortDevice* SerialUSBCommandHandler::takeDevice()
{
    PortDevice* taken = device;
    device = nullptr;
    return taken;
}

void SerialUSBCommandHandler::open()
{
    if (!device)
        return;
    device->open(QIODevice::ReadWrite);
    Diagnostic() << "opening usb device: " << device->portNameText();
    silentInRow = 0;
    closedBy = Closer::Nobody;
    lineUnsettled = false;
    guardNext = true;
}

void SerialUSBCommandHandler::adoptOpenDevice(PortDevice* newDevice)
{
    setDevice(newDevice);
    Diagnostic() << "opening usb device: " << newDevice->portNameText();
    // Whatever was said on it before it came here belongs to nobody.
    lineUnsettled = true;
}

void SerialUSBCommandHandler::close()
{
    if (!device) {
        Diagnostic() << "could not close usb device!";
        return;
    }
    device->close();
    closedBy = Closer::Nobody;
    Diagnostic() << "closing usb device: " << device->portNameText();
}

bool SerialUSBCommandHandler::isDeviceOpen() const
{
    return device && device->isPortOpen();
}

bool SerialUSBCommandHandler::sendRequest(const ZEVARequest& request)
{
    if (Diagnostic::isEnabled(QtDebugMsg)) {
        Diagnostic() << request.toFieldString();
        Diagnostic() << request.toByteString();
    }
    expectedAddress = request.moduleAddress();
    expectedCommand = request.command();
    if (!isDeviceOpen()) {
        Diagnostic() << "could not send data: is device opened?";
        emit deviceClosed();
        return false;
    }
    if (rejectedUntold > 0 && now() - lastRejectReport >= std::chrono::seconds(1))
        flushRejectedCount();
    if (lineUnsettled)
        awaitQuietLine();
    // Bytes that arrived before the request cannot be its reply.
    discardArrived("stale");
    const zeva::Frame wire = request.toWire();
    if (device->write(reinterpret_cast<const char*>(wire.data()), qint64(wire.size())) !=
        qint64(wire.size())) {
        Diagnostic(QtWarningMsg) << "SerialUSBCommandHandler: could not write the request to"
                                 << device->portNameText();
        lineUnsettled = true;
        return false;
    }
    return true;
}

int SerialUSBCommandHandler::quietTimeMs() const
{
    // A USB port delivers in 1 ms frames; a serial line needs two frames' time on the wire
    // (10 bits a byte) on top, so that a reply still being sent has ended.
    constexpr int UsbQuietMs = 5;
    if (!device || device->baudRate() <= 0)
        return UsbQuietMs;
    return UsbQuietMs +
           (2 * zeva::FrameSize * 10 * 1000 + device->baudRate() - 1) / device->baudRate();
}

int SerialUSBCommandHandler::guardTimeMs() const
{
    // Long enough for a module to answer the request after handing over a held-back reply,
    // and on a serial line for 20 more bytes to come down it.
    constexpr int GuardMs = 10;
    if (!device || device->baudRate() <= 0)
        return GuardMs;
    return GuardMs + (20 * 10 * 1000 + device->baudRate() - 1) / device->baudRate();
}

void SerialUSBCommandHandler::discardArrived(const char* what)
{
    std::array<char, 256> sink;
    int discarded = 0;
    for (;;) {
        const qint64 n = device->readArrived(sink.data(), qint64(sink.size()));
        if (n <= 0)
            break;
        noteLate(sink.data(), n);
        discarded += int(n);
    }
    if (discarded > 0)
        Diagnostic() << "SerialUSBCommandHandler: discarding" << what << "bytes:" << discarded;
}

void SerialUSBCommandHandler::noteLate(const char* bytes, qint64 size)
{
    if (probeWaitMs <= 0)
        return;
    late.insert(late.end(), bytes, bytes + size);
    for (std::size_t at = 0; at + zeva::FrameSize <= late.size(); ++at) {
        const std::uint8_t* f = late.data() + at;
        if (!(f[0] & 0x80u) && zeva::checksum(f) == f[8] && f[3] == zeva::CommandGet) {
            lateRepliers.push_back(f[1]);
            at += zeva::FrameSize - 1;
        }
    }
    // A frame cut at the end may still be completed by what comes next.
    if (late.size() > std::size_t(zeva::FrameSize))
        late.erase(late.begin(), late.end() - (zeva::FrameSize - 1));
}

std::vector<std::uint8_t> SerialUSBCommandHandler::takeLateReplies()
{
    std::vector<std::uint8_t> taken;
    taken.swap(lateRepliers);
    late.clear();
    return taken;
}

void SerialUSBCommandHandler::awaitQuietLine()
{
    lineUnsettled = false;
    const auto limit = now() + milliseconds(probeWaitMs > 0 ? probeWaitMs : RoundMs * WaitRounds);
    std::array<char, 256> sink;
    int discarded = 0;
    while (now() < limit) {
        if (!device->waitForBytes(quietTimeMs()))
            break;
        const qint64 n = device->readArrived(sink.data(), qint64(sink.size()));
        if (n <= 0)
            break;
        noteLate(sink.data(), n);
        discarded += int(n);
    }
    if (discarded > 0)
        Diagnostic() << "SerialUSBCommandHandler: discarding late bytes:" << discarded;
}

bool SerialUSBCommandHandler::matches(const std::uint8_t* frame) const
{
    return !(frame[0] & 0x80u) && zeva::checksum(frame) == frame[8] &&
           frame[1] == expectedAddress && frame[3] == expectedCommand;
}

void SerialUSBCommandHandler::reportRejected(const std::uint8_t* frame)
{
    // A flood of garbage would otherwise write a line for every frame of it.
    const auto at = now();
    if (at - lastRejectReport < std::chrono::seconds(1)) {
        ++rejectedUntold;
        return;
    }
    flushRejectedCount();
    lastRejectReport = at;
    Diagnostic(QtWarningMsg) << "SerialUSBCommandHandler: frame rejected, not the answer to"
                             << "command" << int(expectedCommand) << ":" << frameText(frame);
}

void SerialUSBCommandHandler::flushRejectedCount()
{
    if (rejectedUntold > 0)
        Diagnostic(QtWarningMsg) << "SerialUSBCommandHandler:" << rejectedUntold
                                 << "frames rejected in the last second";
    rejectedUntold = 0;
    lastRejectReport = now();
}

bool SerialUSBCommandHandler::secondAnswerArrives(const ZEVAUSBReply& first)
{
    const auto limit = now() + milliseconds(guardTimeMs());
    std::vector<std::uint8_t> after;
    std::array<char, 64> chunk;
    while (after.size() < 256) {
        const int left = msUntil(now(), limit);
        if (left <= 0 || !device->waitForBytes(left))
            break;
        const qint64 n = device->readArrived(chunk.data(), qint64(chunk.size()));
        if (n < 0)
            break; // the loss shows at the next exchange
        after.insert(after.end(), chunk.begin(), chunk.begin() + n);
        for (std::size_t at = 0; at + zeva::FrameSize <= after.size(); ++at) {
            if (!matches(after.data() + at))
                continue;
            const zeva::Frame firstFrame =
                zeva::assemble(first.replyAddress(), first.moduleAddress(), first.status(),
                               first.command(), first.value());
            Diagnostic(QtWarningMsg)
                << "SerialUSBCommandHandler: two answers to command" << int(expectedCommand) << "on"
                << device->portNameText() << ": neither is taken:" << frameText(firstFrame.data())
                << "and" << frameText(after.data() + at);
            return true;
        }
    }
    // Bytes that follow a reply and are no answer belong to nobody: let the line settle first.
    if (!after.empty())
        lineUnsettled = true;
    return false;
}

std::optional<ZEVAUSBReply> SerialUSBCommandHandler::fail(Failure failure)
{
    lastFailure = failure;
    return std::nullopt;
}

std::optional<ZEVAUSBReply> SerialUSBCommandHandler::receiveReply()
{
    lastFailure = Failure::None;
    otherModule.reset();
    if (!device || !device->isPortOpen())
        return fail(Failure::NotOpen); // nothing was sent, so nothing can come

    auto limit = now() + milliseconds(probeWaitMs > 0 ? probeWaitMs : RoundMs * WaitRounds);
    bool extended = false;
    // The bytes under examination: a reply is a 9-byte window of them that matches the request.
    std::vector<std::uint8_t> window;
    window.reserve(2 * zeva::FrameSize);
    bool anyByte = false;
    bool rejected = false;
    std::chrono::steady_clock::time_point lastByteAt{};
    // After a rejected frame the windows inside it are not reported again.
    int quietOffsets = 0;
    for (;;) {
        const auto at = now();
        if (at >= limit && probeWaitMs > 0 && !extended && !window.empty()) {
            // A probe's short wait ended inside a frame: its rest is let come.
            extended = true;
            limit = at + milliseconds(guardTimeMs());
        }
        if (at >= limit)
            break;
        // A complete frame failed its checks and nothing has followed it: that was the answer.
        const int guard = guardTimeMs();
        if (rejected && at - lastByteAt >= milliseconds(guard))
            break;
        if (waitMode == WaitMode::BlindSleep) {
            ::usleep(useconds_t(RoundMs) * 1000);
        } else {
            int waitMs = msUntil(at, limit);
            if (rejected)
                waitMs = std::min(waitMs, msUntil(at, lastByteAt + milliseconds(guard)));
            if (!device->waitForBytes(waitMs))
                continue;
        }
        // Read no further than the window needs: what follows a reply stays on the line for
        // the next request's stale check.
        std::array<std::uint8_t, zeva::FrameSize> chunk;
        const qint64 need = std::max<qint64>(1, zeva::FrameSize - qint64(window.size()));
        const qint64 n = device->readArrived(reinterpret_cast<char*>(chunk.data()), need);
        if (n < 0) {
            if (device->isPortOpen())
                giveUp("connection lost");
            return fail(Failure::Lost);
        }
        if (n == 0)
            continue;
        anyByte = true;
        lastByteAt = now();
        window.insert(window.end(), chunk.begin(), chunk.begin() + n);
        while (window.size() >= std::size_t(zeva::FrameSize)) {
            if (matches(window.data())) {
                const auto reply = ZEVAUSBReply::fromWire(window.data());
                lastArrival = lastByteAt;
                silentInRow = 0;
                if (guardNext && secondAnswerArrives(*reply)) {
                    lineUnsettled = true;
                    return fail(Failure::Unusable);
                }
                guardNext = false;
                if (Diagnostic::isEnabled(QtDebugMsg)) {
                    Diagnostic() << reply->toByteString();
                    Diagnostic() << reply->toFieldString();
                }
                return reply;
            }
            const std::uint8_t* f = window.data();
            if (!(f[0] & 0x80u) && zeva::checksum(f) == f[8] && f[3] == expectedCommand &&
                f[1] != expectedAddress) {
                otherModule = f[1];
                // While probing, that is a module that answered an earlier probe late.
                if (probeWaitMs > 0)
                    lateRepliers.push_back(f[1]);
            }
            if (quietOffsets == 0) {
                rejected = true;
                quietOffsets = zeva::FrameSize;
                reportRejected(window.data());
            }
            --quietOffsets;
            window.erase(window.begin());
        }
    }
    if (!anyByte && probeWaitMs > 0) {
        // Nobody at that address: the line is let settle before the next probe, nothing more.
        lineUnsettled = true;
        guardNext = true;
        return fail(Failure::Silent);
    }
    if (!anyByte) {
        if (++silentInRow >= silences) {
            giveUp(nullptr);
        } else {
            // The port stays open: the answer may still come (it is let pass before the next
            // request), or the module answers the next one.
            lineUnsettled = true;
            guardNext = true;
            Diagnostic(QtWarningMsg)
                << "SerialUSBCommandHandler: no answer to command" << int(expectedCommand) << "on"
                << device->portNameText() << "(" << silentInRow << "of" << silences
                << "in a row before the link counts as lost )";
        }
        return fail(Failure::Silent);
    }
    silentInRow = 0;
    // The line is alive but said nothing usable: this exchange fails, the link stays.
    lineUnsettled = true;
    guardNext = true;
    Diagnostic(QtWarningMsg) << "SerialUSBCommandHandler:"
                             << (rejected ? "no valid reply" : "incomplete reply") << "to command"
                             << int(expectedCommand) << "on" << device->portNameText();
    return fail(otherModule ? Failure::OtherModule : Failure::Unusable);
}

void SerialUSBCommandHandler::portVanished()
{
    if (isDeviceOpen())
        giveUp("connection lost");
}

void SerialUSBCommandHandler::giveUp(const char* reason)
{
    closedBy = reason ? Closer::Loss : Closer::Silence;
    emit deviceClosed();
    device->close();
    if (reason)
        Diagnostic(QtWarningMsg) << "SerialUSBCommandHandler:" << reason << "on"
                                 << device->portNameText();
    else
        Diagnostic() << "SerialUSBCommandHandler: communicationTimeouted!";
    emit linkLost(reason ? tr("the port went away") : tr("the module stopped answering"));
}

ExchangeResult SerialUSBCommandHandler::exchange(const ZEVARequest& request)
{
    if (stopRequest && stopRequest->load())
        return ExchangeResult::interrupted();
    const bool isWrite = request.command() == zeva::CommandSet;
    expectedAddress = request.moduleAddress();
    if (isWrite)
        emit aboutToWrite(char(request.motorBank()), char(request.type()), request.value());
    sendRequest(request);
    if (const auto reply = receiveReply()) {
        const ExchangeResult result = ExchangeResult::replied(*reply, lastArrival);
        if (isWrite && result.isAnswered())
            emit written(char(request.motorBank()), char(request.type()), result.value());
        return result;
    }
    if (isWrite)
        emit writeUnanswered(char(request.motorBank()), char(request.type()), request.value());
    switch (lastFailure) {
    case Failure::NotOpen:
        return notOpen();
    case Failure::Lost:
        return ExchangeResult::linkLost();
    case Failure::Unusable:
        return ExchangeResult::garbled();
    case Failure::OtherModule:
        return ExchangeResult::fromOtherModule(*otherModule);
    case Failure::Silent:
    case Failure::None:
        break;
    }
    return ExchangeResult::noAnswer();
}

ExchangeResult SerialUSBCommandHandler::notOpen() const
{
    // Closed by this handler earlier: said as why, not as a module never connected.
    switch (closedBy) {
    case Closer::Silence:
        return ExchangeResult::linkClosed(ExchangeResult::Closed::Silent);
    case Closer::Loss:
        return ExchangeResult::linkLost();
    case Closer::Nobody:
        break;
    }
    return ExchangeResult::linkClosed();
}

ExchangeResult SerialUSBCommandHandler::exchange(std::uint8_t command, std::uint8_t type,
                                                 std::uint8_t motorBank, std::int32_t value)
{
    return exchange(ZEVARequest(moduleAddr, command, type, motorBank, value));
}

ExchangeResult SerialUSBCommandHandler::probe(std::uint8_t address, int replyWaitMs)
{
    probeWaitMs = std::max(1, replyWaitMs);
    const ExchangeResult result = exchange(ZEVARequest(address, zeva::CommandGet, 1, 0, 0));
    probeWaitMs = 0;
    return result;
}

ExchangeResult SerialUSBCommandHandler::checked(char command, char type, char motorBank, int value)
{
    const ExchangeResult result =
        exchange(std::uint8_t(command), std::uint8_t(type), std::uint8_t(motorBank), value);
    if (result.outcome() == ExchangeResult::Outcome::Refused) {
        Diagnostic(QtWarningMsg) << "SerialUSBCommandHandler: the module refused command"
                                 << int(std::uint8_t(command)) << "type" << int(std::uint8_t(type))
                                 << "with status" << int(result.status());
        emit refused(tr("the module refused %1 parameter %2 (status %3)")
                         .arg(std::uint8_t(command) == zeva::CommandSet ? tr("writing")
                              : std::uint8_t(command) == zeva::CommandGet
                                  ? tr("reading")
                                  : tr("command %1 on").arg(std::uint8_t(command)))
                         .arg(std::uint8_t(type))
                         .arg(result.status()));
        if (std::uint8_t(command) == zeva::CommandSet || std::uint8_t(command) == zeva::CommandGet)
            emit refusedParameter(motorBank, command, type, char(result.status()));
    }
    return result;
}

ExchangeResult SerialUSBCommandHandler::read(char motorBank, char type)
{
    const ExchangeResult result = checked(char(zeva::CommandGet), type, motorBank, 0);
    if (result.isAnswered())
        emit requestedValue(motorBank, type, result.value());
    return result;
}

ExchangeResult SerialUSBCommandHandler::write(char motorBank, char type, int value)
{
    const ExchangeResult result = checked(char(zeva::CommandSet), type, motorBank, value);
    if (result.isAnswered())
        emit requestedValue(motorBank, type, result.value());
    return result;
}

void SerialUSBCommandHandler::requestValue(char motorBank, char type)
{
    read(motorBank, type);
}

void SerialUSBCommandHandler::changeValue(char motorBank, char type, int value)
{
    write(motorBank, type, value);
}

void SerialUSBCommandHandler::doMove(char motorBank, char command, char type, int value)
{
    const ExchangeResult result = checked(command, type, motorBank, value);
    if (result.isAnswered())
        Diagnostic() << "reply: " << QString::number(result.value());
}

void SerialUSBCommandHandler::doRequest(char command, char type, char motorBank, int value)
{
    // The direct command shows whatever the module said, refusals included.
    const ExchangeResult result =
        exchange(std::uint8_t(command), std::uint8_t(type), std::uint8_t(motorBank), value);
    if (const auto& reply = result.reply())
        emit requestResult(motorBank, char(reply->command()), char(reply->status()),
                           reply->value());
}

void SerialUSBCommandHandler::requestTraceValues(char motorBank, QList<char>* traceCommands)
{
    if (!traceCommands)
        return;
    // The list belongs to the caller; its length is read again before every entry.
    for (qsizetype i = 0; i < traceCommands->size(); ++i) {
        const char type = traceCommands->at(i);
        const ExchangeResult result = checked(char(zeva::CommandGet), type, motorBank, 0);
        if (result.isAnswered())
            emit requestedTraceValue(motorBank, type, result.value());
    }
}
