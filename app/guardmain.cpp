// SPDX-License-Identifier: GPL-3.0-or-later
// vure-guard: stops the motor when the program that started it ends without doing so itself,
// however it ends (SIGKILL and crashes included). Started by vure and vure-cli with a duplicate
// of the module's port descriptor and one end of a socket: the other end closes when they end.
//
// usage: vure-guard PORT_FD CONTROL_FD
// Control bytes: 'A' armed (the motor may turn), 'D' disarmed, 'Q' leave without sending.
#include "link/zevaframe.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int ReplyWaitMs = 100;

bool writeWhole(int fd, const std::uint8_t* data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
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

// Waits for the reply's bytes so that the next request does not overtake it; what it says
// changes nothing about what must be sent.
void awaitReply(int fd)
{
    std::uint8_t reply[zeva::FrameSize];
    std::size_t got = 0;
    while (got < sizeof reply) {
        struct pollfd pfd = {fd, POLLIN, 0};
        if (::poll(&pfd, 1, ReplyWaitMs) <= 0)
            return;
        const ssize_t n = ::read(fd, reply + got, sizeof reply - got);
        if (n <= 0 && !(n < 0 && (errno == EINTR || errno == EAGAIN)))
            return;
        if (n > 0)
            got += std::size_t(n);
    }
}

void stopMotor(int port)
{
    ::tcflush(port, TCIFLUSH);
    // Target velocity 0, then target current 0: whatever mode the module is in.
    for (std::uint8_t type : {std::uint8_t(2), std::uint8_t(155)}) {
        const zeva::Frame frame = zeva::assemble(zeva::ModuleAddress, zeva::CommandSet, type, 0, 0);
        if (!writeWhole(port, frame.data(), frame.size()))
            return;
        awaitReply(port);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const int port = std::atoi(argv[1]);
    const int control = std::atoi(argv[2]);
    // Out of the terminal's process group: a Ctrl-C meant for the program does not end the guard.
    ::setsid();
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);

    bool armed = true;
    for (;;) {
        char byte = 0;
        const ssize_t n = ::read(control, &byte, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // the program is gone
        if (byte == 'A')
            armed = true;
        else if (byte == 'D')
            armed = false;
        else if (byte == 'Q')
            return 0;
    }
    if (armed)
        stopMotor(port);
    // The program that set the port's exclusive flag cannot clear it any more.
    ::ioctl(port, TIOCNXCL);
    ::close(port);
    return 0;
}
