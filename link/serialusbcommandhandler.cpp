#include "link/serialusbcommandhandler.h"

#include "link/diagnostic.h"
#include "link/serialusbdevice.h"

#include <QByteArray>

#include <algorithm>
#include <array>
#include <chrono>
#include <unistd.h>
#include <vector>

SerialUSBCommandHandler::SerialUSBCommandHandler(QObject* parent)
    : QThread(parent)
{}

SerialUSBCommandHandler::~SerialUSBCommandHandler()
{
    if (device)
        device->close();
    delete device;
}

void SerialUSBCommandHandler::setDevice(SerialUSBDevice* newDevice)
{
    if (newDevice == device)
        return;
    // A replaced device would otherwise hold its port until the process ends.
    if (device)
        device->close();
    delete device;
    device = newDevice;
}

void SerialUSBCommandHandler::open()
{
    if (!device)
        return;
    device->open(QIODevice::ReadWrite);
    Diagnostic() << "opening usb device: " << device->portNameText();
}

void SerialUSBCommandHandler::close()
{
    if (!device) {
        Diagnostic() << "could not close usb device!";
        return;
    }
    device->close();
    Diagnostic() << "closing usb device: " << device->portNameText();
}

bool SerialUSBCommandHandler::isDeviceOpen() const
{
    return device && device->isPortOpen();
}

bool SerialUSBCommandHandler::sendRequest(const ZEVARequest& request)
{
    Diagnostic() << request.toFieldString();
    Diagnostic() << request.toByteString();
    expectedAddress = request.moduleAddress();
    expectedCommand = request.command();
    if (!isDeviceOpen()) {
        Diagnostic() << "could not send data: is device opened?";
        emit deviceClosed();
        return false;
    }
    if (lineUnsettled)
        awaitQuietLine();
    // Bytes that arrived before the request cannot be its reply.
    const qint64 stale = device->bytesWaiting();
    if (stale > 0) {
        Diagnostic() << "SerialUSBCommandHandler: discarding stale bytes:" << int(stale);
        discardWaiting(stale);
    }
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

void SerialUSBCommandHandler::awaitQuietLine()
{
    lineUnsettled = false;
    const auto limit = now() + std::chrono::milliseconds(RoundMs * WaitRounds);
    qint64 discarded = 0;
    while (now() < limit) {
        if (!device->waitForBytes(quietTimeMs()))
            break;
        const qint64 waiting = device->bytesWaiting();
        if (waiting <= 0)
            break;
        discarded += waiting;
        discardWaiting(waiting);
    }
    if (discarded > 0)
        Diagnostic() << "SerialUSBCommandHandler: discarding late bytes:" << int(discarded);
}

bool SerialUSBCommandHandler::matches(const std::uint8_t* frame) const
{
    return !(frame[0] & 0x80u) && zeva::checksum(frame) == frame[8] &&
           frame[1] == expectedAddress && frame[3] == expectedCommand;
}

std::optional<ZEVAUSBReply> SerialUSBCommandHandler::receiveReply()
{
    if (!device)
        return std::nullopt;
    if (!device->isPortOpen())
        return std::nullopt; // nothing was sent, so nothing can come

    const auto start = now();
    // The bytes under examination: a reply is a 9-byte window of them that matches the request.
    std::vector<std::uint8_t> window;
    window.reserve(2 * zeva::FrameSize);
    bool anyByte = false;
    bool rejected = false;
    // After a rejected frame the windows inside it are not reported again.
    int quietOffsets = 0;
    for (int round = 0;; ++round) {
        const auto roundEnd = start + std::chrono::milliseconds(RoundMs * (round + 1));
        for (;;) {
            const qint64 waiting = device->bytesWaiting();
            if (waiting < 0) {
                if (device->isPortOpen())
                    giveUp("connection lost");
                return std::nullopt;
            }
            if (waiting > 0) {
                // Read no further than the window needs: what follows a reply stays on the
                // line for the next request's stale check.
                const qint64 need = std::max<qint64>(1, zeva::FrameSize - qint64(window.size()));
                std::array<std::uint8_t, zeva::FrameSize> chunk;
                const qint64 n =
                    device->read(reinterpret_cast<char*>(chunk.data()), std::min(waiting, need));
                if (n > 0) {
                    anyByte = true;
                    window.insert(window.end(), chunk.begin(), chunk.begin() + n);
                }
                while (window.size() >= std::size_t(zeva::FrameSize)) {
                    if (matches(window.data())) {
                        const auto reply = ZEVAUSBReply::fromWire(window.data());
                        Diagnostic() << reply->toByteString();
                        Diagnostic() << reply->toFieldString();
                        return reply;
                    }
                    if (quietOffsets == 0) {
                        rejected = true;
                        quietOffsets = zeva::FrameSize;
                        Diagnostic(QtWarningMsg)
                            << "SerialUSBCommandHandler: frame rejected, not the answer to"
                            << "command" << int(expectedCommand) << ":"
                            << QString::fromLatin1(
                                   QByteArray(reinterpret_cast<const char*>(window.data()),
                                              zeva::FrameSize)
                                       .toHex(' '));
                    }
                    --quietOffsets;
                    window.erase(window.begin());
                }
                continue;
            }
            if (waitMode == WaitMode::BlindSleep) {
                ::usleep(useconds_t(RoundMs) * 1000);
                break;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(roundEnd - now()).count();
            if (left <= 0)
                break;
            device->waitForBytes(int((left + 999) / 1000));
        }
        if (round == WaitRounds - 1)
            break;
    }
    if (!anyByte) {
        giveUp(nullptr);
        return std::nullopt;
    }
    // The line is alive but said nothing usable: this exchange fails, the link stays.
    lineUnsettled = true;
    Diagnostic(QtWarningMsg) << "SerialUSBCommandHandler:"
                             << (rejected ? "no valid reply" : "incomplete reply") << "to command"
                             << int(expectedCommand) << "on" << device->portNameText();
    return std::nullopt;
}

void SerialUSBCommandHandler::portVanished()
{
    if (isDeviceOpen())
        giveUp("connection lost");
}

void SerialUSBCommandHandler::giveUp(const char* reason)
{
    emit deviceClosed();
    device->close();
    if (reason)
        Diagnostic(QtWarningMsg) << "SerialUSBCommandHandler:" << reason << "on"
                                 << device->portNameText();
    else
        Diagnostic() << "SerialUSBCommandHandler: communicationTimeouted!";
    emit linkLost(reason ? tr("the port went away") : tr("the module stopped answering"));
}

void SerialUSBCommandHandler::discardWaiting(qint64 count)
{
    std::array<char, 256> sink;
    while (count > 0) {
        const qint64 n = device->read(sink.data(), std::min<qint64>(count, qint64(sink.size())));
        if (n <= 0)
            break;
        count -= n;
    }
}

std::optional<ZEVAUSBReply> SerialUSBCommandHandler::exchange(char command, char type,
                                                              char motorBank, int value)
{
    const ZEVARequest request(zeva::ModuleAddress, std::uint8_t(command), std::uint8_t(type),
                              std::uint8_t(motorBank), value);
    sendRequest(request);
    return receiveReply();
}

std::optional<ZEVAUSBReply> SerialUSBCommandHandler::accepted(char command, char type,
                                                              char motorBank, int value)
{
    auto reply = exchange(command, type, motorBank, value);
    if (reply && isRefused(*reply)) {
        Diagnostic(QtWarningMsg) << "SerialUSBCommandHandler: the module refused command"
                                 << int(std::uint8_t(command)) << "type" << int(std::uint8_t(type))
                                 << "with status" << int(reply->status());
        emit refused(tr("the module refused %1 parameter %2 (status %3)")
                         .arg(std::uint8_t(command) == zeva::CommandSet ? tr("writing")
                              : std::uint8_t(command) == zeva::CommandGet
                                  ? tr("reading")
                                  : tr("command %1 on").arg(std::uint8_t(command)))
                         .arg(std::uint8_t(type))
                         .arg(reply->status()));
        if (std::uint8_t(command) == zeva::CommandSet || std::uint8_t(command) == zeva::CommandGet)
            emit refusedParameter(motorBank, command, type, char(reply->status()));
        return std::nullopt;
    }
    return reply;
}

void SerialUSBCommandHandler::requestValue(char motorBank, char type)
{
    if (const auto reply = accepted(char(zeva::CommandGet), type, motorBank, 0))
        emit requestedValue(motorBank, type, reply->value());
}

void SerialUSBCommandHandler::changeValue(char motorBank, char type, int value)
{
    if (const auto reply = accepted(char(zeva::CommandSet), type, motorBank, value)) {
        emit written(motorBank, type, reply->value());
        emit requestedValue(motorBank, type, reply->value());
    }
}

void SerialUSBCommandHandler::doMove(char motorBank, char command, char type, int value)
{
    if (const auto reply = accepted(command, type, motorBank, value))
        Diagnostic() << "reply: " << QString::number(reply->value());
}

void SerialUSBCommandHandler::doRequest(char command, char type, char motorBank, int value)
{
    // The direct command shows whatever the module said, refusals included.
    if (const auto reply = exchange(command, type, motorBank, value))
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
        if (const auto reply = accepted(char(zeva::CommandGet), type, motorBank, 0))
            emit requestedTraceValue(motorBank, type, reply->value());
    }
}
