// SPDX-License-Identifier: GPL-3.0-or-later
// vure-guard: when the program that started it ends without settling things itself, however it
// ends (SIGKILL and crashes included), brings the motor to rest and puts back what the program's
// journal holds, each value read back. Started by vure and vure-cli with a duplicate of the
// module's port descriptor and one end of a socket: the other end closes when they end.
//
// usage: vure-guard PORT_FD CONTROL_FD [telnet]
// Control messages: 'A' address: the module the messages that follow concern (1 until told);
// 'S' that module is to be stopped, 'D' it needs nothing; 'J' type value (4 bytes, most
// significant first) a value to put back there; 'K' its journal is empty again; 'Q' leave
// without sending. "telnet": the port carries Telnet data. Told nothing of any module, it
// stops the module at address 1.
#include "link/stopsequence.h"
#include "link/telnetcodec.h"
#include "link/zevaframe.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int ReplyWaitMs = 500;
constexpr std::uint8_t VelocityP = 234;
constexpr std::uint8_t VelocityI = 235;

int msLeft(Clock::time_point until)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    return left.count() < 0 ? 0 : int(left.count());
}

class Port
{
public:
    Port(int fd, bool telnet)
        : fd(fd)
        , telnet(telnet)
    {}

    // One request and its reply: the first frame on the line that answers it.
    StopSequence::Reply exchange(std::uint8_t address, std::uint8_t command, std::uint8_t type,
                                 std::int32_t value)
    {
        StopSequence::Reply reply;
        drain();
        const zeva::Frame request = zeva::assemble(address, command, type, 0, value);
        const std::vector<std::uint8_t> wire =
            telnet ? TelnetCodec::escape(request.data(), request.size())
                   : std::vector<std::uint8_t>(request.begin(), request.end());
        if (!writeWhole(wire)) {
            reply.kind = StopSequence::Reply::Kind::LinkLost;
            reply.failure = "connection lost";
            return reply;
        }
        const auto until = Clock::now() + std::chrono::milliseconds(ReplyWaitMs);
        std::vector<std::uint8_t> window;
        for (;;) {
            for (; window.size() >= std::size_t(zeva::FrameSize); window.erase(window.begin())) {
                const std::uint8_t* f = window.data();
                if (f[0] & 0x80u || zeva::checksum(f) != f[8] || f[1] != address || f[3] != command)
                    continue;
                if (f[2] != zeva::StatusOk) {
                    reply.failure = "the module refused it with status " + std::to_string(f[2]);
                    return reply;
                }
                reply.kind = StopSequence::Reply::Kind::Answered;
                reply.value = zeva::valueOf(f);
                return reply;
            }
            const int got = readSome(&window, msLeft(until));
            if (got < 0) {
                reply.kind = StopSequence::Reply::Kind::LinkLost;
                reply.failure = "connection lost";
                return reply;
            }
            if (got == 0) {
                reply.failure = window.empty() ? "no answer from the module" : "a garbled reply";
                return reply;
            }
        }
    }

private:
    // Whatever waits on the line belongs to an earlier request.
    void drain()
    {
        if (!telnet && ::tcflush(fd, TCIFLUSH) == 0)
            return;
        std::vector<std::uint8_t> sink;
        while (readSome(&sink, 0) > 0)
            sink.clear();
    }

    bool writeWhole(const std::vector<std::uint8_t>& bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += std::size_t(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && errno == EAGAIN) {
                struct pollfd pfd = {fd, POLLOUT, 0};
                if (::poll(&pfd, 1, ReplyWaitMs) <= 0)
                    return false;
            } else {
                return false;
            }
        }
        return true;
    }

    // Data bytes that arrive within ms, appended: how many (0 when none came), -1 when the
    // line hung up.
    int readSome(std::vector<std::uint8_t>* data, int ms)
    {
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            struct pollfd pfd = {fd, POLLIN, 0};
            const int ready = ::poll(&pfd, 1, msLeft(until));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                return 0;
            std::uint8_t chunk[64];
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0)
                return -1;
            const std::size_t before = data->size();
            if (telnet) {
                std::vector<std::uint8_t> answers; // owed to the server; the session is set up
                codec.feed(chunk, std::size_t(n), data, &answers);
            } else {
                data->insert(data->end(), chunk, chunk + n);
            }
            if (data->size() > before)
                return int(data->size() - before);
        }
    }

    int fd;
    bool telnet;
    TelnetCodec codec;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && !(argc == 4 && std::strcmp(argv[3], "telnet") == 0))
        return 2;
    const int port = std::atoi(argv[1]);
    const int control = std::atoi(argv[2]);
    // Out of the terminal's process group: a Ctrl-C meant for the program does not end the guard.
    ::setsid();
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);

    struct Module
    {
        bool stop = false;
        std::map<std::uint8_t, std::int32_t> journal;
    };
    std::map<std::uint8_t, Module> modules;
    std::uint8_t address = zeva::ModuleAddress;
    std::vector<std::uint8_t> pending;
    for (;;) {
        char chunk[64];
        const ssize_t n = ::read(control, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // the program is gone
        pending.insert(pending.end(), chunk, chunk + n);
        while (!pending.empty()) {
            const char kind = char(pending.front());
            if (kind == 'Q')
                return 0;
            if (kind == 'J') {
                if (pending.size() < 6)
                    break;
                const std::uint32_t value = std::uint32_t(pending[2]) << 24 |
                                            std::uint32_t(pending[3]) << 16 |
                                            std::uint32_t(pending[4]) << 8 | pending[5];
                modules[address].journal.emplace(pending[1], std::int32_t(value));
                pending.erase(pending.begin(), pending.begin() + 6);
                continue;
            }
            if (kind == 'A') {
                if (pending.size() < 2)
                    break;
                address = pending[1];
                pending.erase(pending.begin(), pending.begin() + 2);
                continue;
            }
            if (kind == 'K')
                modules[address].journal.clear();
            else if (kind == 'S' || kind == 'D')
                modules[address].stop = kind == 'S';
            pending.erase(pending.begin());
        }
    }

    if (modules.empty())
        modules[zeva::ModuleAddress].stop = true;
    Port line(port, argc == 4);
    bool allDone = true;
    for (const auto& [at, module] : modules) {
        if (!module.stop)
            continue;
        StopSequence::Options options;
        // An experiment's gains in the velocity loop: it is not trusted to brake.
        options.releaseAtOnce = module.journal.count(VelocityP) || module.journal.count(VelocityI);
        options.reengage = options.releaseAtOnce;
        for (const auto& entry : module.journal)
            options.putBack.push_back(entry);
        const std::uint8_t to = at;
        StopSequence sequence(
            [&line, to](std::uint8_t command, std::uint8_t type, std::int32_t value) {
                return line.exchange(to, command, type, value);
            },
            options);
        sequence.run();
        allDone = allDone && sequence.stopped() && sequence.notPutBack().empty();
    }
    // The program that set the port's exclusive flag cannot clear it any more.
    ::ioctl(port, TIOCNXCL);
    ::close(port);
    return allDone ? 0 : 1;
}
