// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/stdoutcapture.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

StdoutCapture::StdoutCapture()
{
    // Flushes anything stdio still holds, so earlier output reaches the real stdout and not the
    // file.
    std::fflush(stdout);
    char name[] = "/tmp/vure-stdout-XXXXXX";
    // The name is unlinked right away, so the file lives only through captureFd.
    captureFd = ::mkstemp(name);
    ::unlink(name);
    // savedFd keeps the real stdout for the destructor to put back.
    savedFd = ::dup(STDOUT_FILENO);
    ::dup2(captureFd, STDOUT_FILENO);
}

StdoutCapture::~StdoutCapture()
{
    std::fflush(stdout);
    ::dup2(savedFd, STDOUT_FILENO);
    ::close(savedFd);
    ::close(captureFd);
}

QByteArray StdoutCapture::text()
{
    std::fflush(stdout);
    QByteArray result;
    char buffer[4096];
    off_t offset = 0;
    ssize_t n;
    // pread from offset 0 reads everything without moving the file offset that stdout writes at.
    while ((n = ::pread(captureFd, buffer, sizeof buffer, offset)) > 0) {
        result.append(buffer, int(n));
        offset += n;
    }
    return result;
}
