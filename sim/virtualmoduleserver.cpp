// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/virtualmoduleserver.h"

#include "link/linerate.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The host loses bytes still in flight when the line closes: give it time to read the last reply.
constexpr auto HangUpGrace = std::chrono::milliseconds(50);
constexpr std::uint8_t StrayByte = 0x5a;
constexpr std::size_t LogLimit = 1 << 20;

std::string errorText(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

} // namespace

VirtualModuleServer::VirtualModuleServer() = default;

VirtualModuleServer::VirtualModuleServer(const Faults& faults)
    : faults(faults)
{}

VirtualModuleServer::~VirtualModuleServer()
{
    stop();
}

bool VirtualModuleServer::start(std::string* error)
{
    auto fail = [&](const char* what) {
        if (error)
            *error = errorText(what);
        stop();
        return false;
    };
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
        return fail("posix_openpt");
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0)
        return fail("grantpt/unlockpt");
    char name[128];
    if (::ptsname_r(master, name, sizeof name) != 0)
        return fail("ptsname_r");
    path = name;
    // Holding the slave end keeps the line up between host connections, and setting it raw
    // here means no byte is ever echoed or translated, whatever the host does.
    slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0)
        return fail("open slave");
    struct termios raw;
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    if (::pipe2(wakePipe, O_CLOEXEC) != 0)
        return fail("pipe2");
    stopping = false;
    worker = std::thread(&VirtualModuleServer::serve, this);
    return true;
}

void VirtualModuleServer::stop()
{
    stopping = true;
    if (worker.joinable()) {
        const char wake = 1;
        [[maybe_unused]] ssize_t n = ::write(wakePipe[1], &wake, 1);
        worker.join();
    }
    for (int* fd : {&master, &slave, &wakePipe[0], &wakePipe[1]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

std::chrono::nanoseconds VirtualModuleServer::LineTiming::byteTime() const
{
    // Start bit, eight data bits, stop bit.
    return baud > 0 ? std::chrono::nanoseconds(10'000'000'000LL / baud)
                    : std::chrono::nanoseconds(0);
}

void VirtualModuleServer::setLineTiming(const LineTiming& newTiming)
{
    std::lock_guard<std::mutex> lock(mutex);
    timing = newTiming;
}

void VirtualModuleServer::setFaults(const Faults& newFaults)
{
    std::lock_guard<std::mutex> lock(mutex);
    faults = newFaults;
}

void VirtualModuleServer::setFaultsOnRequest(std::function<bool(const zeva::Frame&)> trigger,
                                             std::function<Faults(int)> make)
{
    std::lock_guard<std::mutex> lock(mutex);
    faultTrigger = std::move(trigger);
    makeFaults = std::move(make);
}

int VirtualModuleServer::replyCount() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return replies;
}

std::vector<zeva::Frame> VirtualModuleServer::receivedFrames() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return received;
}

void VirtualModuleServer::clearReceivedFrames()
{
    std::lock_guard<std::mutex> lock(mutex);
    received.clear();
    sent.clear();
    sentFrames.clear();
    ++clears;
}

std::vector<std::chrono::steady_clock::time_point> VirtualModuleServer::replyTimes() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return sent;
}

std::vector<zeva::Frame> VirtualModuleServer::sentReplies() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return sentFrames;
}

void VirtualModuleServer::sendRaw(const std::vector<std::uint8_t>& bytes)
{
    writeAll(bytes.data(), bytes.size());
}

void VirtualModuleServer::writeAll(const std::uint8_t* data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size && master >= 0) {
        const ssize_t n = ::write(master, data + done, size - done);
        if (n > 0)
            done += std::size_t(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return;
    }
}

void VirtualModuleServer::serve()
{
    // A line's bytes come at their times, not up to 50 us later as the kernel's default slack
    // for a sleeping thread would have them.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    std::vector<std::uint8_t> pending;
    while (!stopping && !hangUpDone) {
        struct pollfd fds[2] = {{master, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN)) {
            // Nobody holds the line open: wait for the next host without spinning.
            ::usleep(1000);
            continue;
        }
        std::uint8_t buffer[256];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) {
            ::usleep(1000);
            continue;
        }
        // The first byte of what was read has just begun to arrive on the line.
        const auto arrived = std::chrono::steady_clock::now();
        pending.insert(pending.end(), buffer, buffer + n);
        while (pending.size() >= zeva::FrameSize && !hangUpDone) {
            zeva::Frame request;
            std::copy_n(pending.begin(), zeva::FrameSize, request.begin());
            pending.erase(pending.begin(), pending.begin() + zeva::FrameSize);
            answer(request, arrived);
        }
    }
}

void VirtualModuleServer::answer(const zeva::Frame& request,
                                 std::chrono::steady_clock::time_point arrived)
{
    Faults now;
    LineTiming line;
    int number;
    std::uint64_t generation;
    {
        std::lock_guard<std::mutex> lock(mutex);
        generation = clears;
        // A module serving for days keeps only the newest part of its log.
        if (received.size() >= LogLimit)
            received.erase(received.begin(), received.begin() + LogLimit / 2);
        received.push_back(request);
        if (faultTrigger && faultTrigger(request)) {
            faults = makeFaults(replies + 1);
            faultTrigger = nullptr;
        }
        now = faults;
        if (now.onlyAt >= 0 && now.onlyAt != request[0])
            now = Faults{};
        line = timing;
        if (now.silent || (now.silentAfter > 0 && replies >= now.silentAfter))
            return;
        // Nobody at that address: no module on a shared line answers for another.
        if (!moduleAt(request[0]))
            return;
        number = ++replies;
    }
    // A request is there once its last byte has come down the line; the answer starts then,
    // however late this thread wakes.
    auto replyFrom = arrived + zeva::FrameSize * line.byteTime();
    if (line.baud > 0)
        std::this_thread::sleep_until(replyFrom);
    // The motor moves with the wall clock between requests.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    VirtualModule& addressed = *moduleAt(request[0]);
    const std::uint8_t from = addressed.moduleAddress();
    zeva::Frame reply;
    if (now.refuseStatus > 0 && (now.refuseType < 0 || now.refuseType == request[2]))
        // A refused request changes nothing on the module.
        reply = zeva::assemble(VirtualModule::ReplyAddress, from, std::uint8_t(now.refuseStatus),
                               request[1], 0);
    else if (request[1] == zeva::CommandSet && request[2] == now.ignoreWritesOf)
        // The write is echoed as if taken; the module keeps what it had.
        reply = zeva::assemble(VirtualModule::ReplyAddress, from, VirtualModule::StatusOk,
                               request[1], zeva::valueOf(request.data()));
    else if (request[1] == zeva::CommandRestore && request[2] == now.ignoreWritesOf)
        // ... and a restore answered with the stored value, which does not come back.
        reply = zeva::assemble(VirtualModule::ReplyAddress, from, VirtualModule::StatusOk,
                               request[1], addressed.storedParameter(request[3], request[2]));
    else
        reply = motorFrozen ? addressed.handle(request) : addressed.handle(request, seconds);
    if (now.answerAs >= 0)
        reply = zeva::assemble(reply[0], std::uint8_t(now.answerAs), reply[2], reply[3],
                               zeva::valueOf(reply.data()));
    if (now.wrongCommandEvery > 0 && number % now.wrongCommandEvery == 0)
        reply = zeva::assemble(reply[0], reply[1], reply[2], std::uint8_t(reply[3] + 1),
                               zeva::valueOf(reply.data()));
    if ((now.corruptChecksumEvery > 0 && number % now.corruptChecksumEvery == 0) ||
        number == now.corruptChecksumOn || now.corruptCommand == request[1])
        reply[8] = std::uint8_t(reply[8] + 1);
    if (now.invalidReplyEvery > 0 && number % now.invalidReplyEvery == 0)
        reply[0] |= 0x80;
    if (number == now.dropOn)
        return;
    const int delay = number == now.delayOn ? now.delayOnMs : now.delayMs;
    if (delay > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        replyFrom = std::chrono::steady_clock::now();
    }
    // A reply held back goes out when the next request comes, before that request's own.
    if (!heldBack.empty()) {
        transmit(heldBack, line, replyFrom);
        heldBack.clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(now.withholdMs));
        replyFrom = std::chrono::steady_clock::now();
    }
    if (number == now.withholdOn) {
        heldBack.assign(reply.begin(), reply.end());
        return;
    }
    std::vector<std::uint8_t> out(std::size_t(std::max(now.strayBytes, 0)), StrayByte);
    if (number == now.strayBeforeReply)
        out.push_back(StrayByte);
    if (number == now.lateReplyOn) {
        out.push_back(reply[0]);
        transmit(out, line, replyFrom);
        std::this_thread::sleep_for(std::chrono::milliseconds(now.lateMs));
        replyFrom = std::chrono::steady_clock::now();
        out.assign(reply.begin() + 1, reply.end());
    } else if (now.truncateEvery > 0 && number % now.truncateEvery == 0) {
        out.insert(out.end(), reply.begin(), reply.end() - 4);
    } else {
        out.insert(out.end(), reply.begin(), reply.end());
    }
    transmit(out, line, replyFrom);
    const auto left = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (sent.size() >= LogLimit) {
            sent.erase(sent.begin(), sent.begin() + LogLimit / 2);
            sentFrames.erase(sentFrames.begin(), sentFrames.begin() + LogLimit / 2);
        }
        if (generation == clears) {
            sent.push_back(left);
            sentFrames.push_back(reply);
        }
    }
    if (now.hangUpAfter > 0 && number >= now.hangUpAfter)
        hangUp();
}

void VirtualModuleServer::transmit(const std::vector<std::uint8_t>& bytes, const LineTiming& line,
                                   std::chrono::steady_clock::time_point from)
{
    using clock = std::chrono::steady_clock;
    // This thread wakes a little late to answer, as no module would: up to a byte's time of it
    // is taken back. A start further past would send the bytes in a burst.
    const auto now = clock::now();
    from = from == clock::time_point{} ? now : std::max(from, now - line.byteTime());
    const bool adapter = line.usbFrameMs > 0 || line.latencyMs > 0;
    if (!adapter) {
        if (line.baud <= 0) {
            writeAll(bytes.data(), bytes.size());
            return;
        }
        // Each byte reaches the host once it is whole on the line.
        auto due = from;
        for (std::uint8_t byte : bytes) {
            due += line.byteTime();
            std::this_thread::sleep_until(due);
            writeAll(&byte, 1);
        }
        return;
    }
    // Through a USB adapter: the bytes come in at the line's pace, the adapter passes them on
    // when its latency timer runs out (or 62 are waiting), on the next frame of the bus.
    constexpr std::size_t AdapterPacket = 62;
    auto ready =
        from + std::chrono::nanoseconds(line.byteTime() * std::min(bytes.size(), AdapterPacket));
    if (bytes.size() < AdapterPacket && line.latencyMs > 0)
        ready += std::chrono::milliseconds(line.latencyMs);
    if (line.usbFrameMs > 0) {
        const auto frame = std::chrono::milliseconds(line.usbFrameMs);
        const auto sinceStart = ready - started;
        ready = started + ((sinceStart + frame - std::chrono::nanoseconds(1)) / frame) * frame;
    }
    std::this_thread::sleep_until(ready);
    writeAll(bytes.data(), bytes.size());
}

void VirtualModuleServer::hangUp()
{
    std::this_thread::sleep_for(HangUpGrace);
    ::close(master);
    master = -1;
    ::close(slave);
    slave = -1;
    hangUpDone = true;
}

int VirtualModuleServer::lineRate() const
{
    return master >= 0 ? linerate::get(master) : -1;
}

void VirtualModuleServer::setAddresses(const std::vector<std::uint8_t>& addresses)
{
    others.clear();
    if (addresses.empty())
        return;
    model.setAddress(addresses.front());
    for (std::size_t i = 1; i < addresses.size(); ++i) {
        others.push_back(std::make_unique<VirtualModule>());
        others.back()->setAddress(addresses[i]);
    }
}

VirtualModule* VirtualModuleServer::moduleAt(std::uint8_t address)
{
    if (model.moduleAddress() == address)
        return &model;
    for (const auto& other : others)
        if (other->moduleAddress() == address)
            return other.get();
    return nullptr;
}
