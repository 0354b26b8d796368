// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/referenceexchange.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

// Closes only a port that open() succeeded on.
ReferenceExchange::~ReferenceExchange()
{
    if (fd >= 0)
        ::close(fd);
}

// The port is non-blocking, so reads never wait and only poll() does; O_NOCTTY keeps the port from
// becoming the controlling terminal, and raw mode passes every byte unchanged.
bool ReferenceExchange::open(const std::string& path)
{
    fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    struct termios raw;
    ::tcgetattr(fd, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(fd, TCSANOW, &raw);
    return true;
}

bool ReferenceExchange::exchange(const zeva::Frame& request, zeva::Frame* reply)
{
    // A short write counts as a failure; it is not retried.
    if (::write(fd, request.data(), request.size()) != ssize_t(request.size()))
        return false;
    std::size_t got = 0;
    // The reply frame's size fixes how many bytes to collect; each poll waits up to 500 ms for the
    // next piece.
    while (got < reply->size()) {
        struct pollfd pfd = {fd, POLLIN, 0};
        if (::poll(&pfd, 1, 500) <= 0)
            return false;
        const ssize_t n = ::read(fd, reply->data() + got, reply->size() - got);
        if (n <= 0)
            return false;
        got += std::size_t(n);
    }
    return true;
}
