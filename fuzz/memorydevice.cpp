// SPDX-License-Identifier: GPL-3.0-or-later
#include "fuzz/memorydevice.h"

#include <algorithm>

// The answer function is called with each complete request frame, and what it returns becomes the
// bytes later reads hand out.
MemoryDevice::MemoryDevice(Answer answer)
    : PortDevice(QStringLiteral("memory"))
    , answer(std::move(answer))
{}

bool MemoryDevice::open(OpenMode mode)
{
    QIODevice::open(mode | Unbuffered);
    setPortOpen(true);
    return true;
}

void MemoryDevice::close()
{
    setPortOpen(false);
}

bool MemoryDevice::waitForBytes(int ms)
{
    if (!pending.empty())
        return true;
    // A failed wait always moves the device clock on by at least 1 ms, so repeated waits of 0
    // still advance it. Ten such waits move it by 10 ms.
    time += std::chrono::milliseconds(std::max(ms, 1));
    return false;
}

qint64 MemoryDevice::readArrived(char* data, qint64 maxSize)
{
    // After close() this reports -1, even when answer bytes are still pending.
    return isPortOpen() ? readData(data, maxSize) : -1;
}

qint64 MemoryDevice::readData(char* data, qint64 maxSize)
{
    qint64 n = 0;
    while (n < maxSize && !pending.empty()) {
        data[n++] = char(pending.front());
        pending.pop_front();
    }
    return n;
}

qint64 MemoryDevice::writeData(const char* data, qint64 size)
{
    for (qint64 i = 0; i < size; ++i) {
        request.push_back(std::uint8_t(data[i]));
        // Bytes collect in request until a whole frame is there. One write may carry part of a
        // frame, several frames, or the end of one frame and the start of the next. Each complete
        // frame is answered at once.
        if (request.size() == std::size_t(zeva::FrameSize)) {
            zeva::Frame frame;
            std::copy(request.begin(), request.end(), frame.begin());
            request.clear();
            const auto reply = answer(frame);
            pending.insert(pending.end(), reply.begin(), reply.end());
        }
    }
    return size;
}
