// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "link/portdevice.h"
#include "link/zevaframe.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

// A port in memory: each request written to it is handed to an answer function, whose bytes
// are then waiting to be read. Waiting costs no time: it moves a clock of the device's own,
// which the command handler is given, so a silent line times out at once.
class MemoryDevice : public PortDevice
{
public:
    using Answer = std::function<std::vector<std::uint8_t>(const zeva::Frame& request)>;

    explicit MemoryDevice(Answer answer);

    bool open(OpenMode mode) override;
    void close() override;
    qint64 readArrived(char* data, qint64 maxSize) override;
    bool waitForBytes(int ms) override;
    bool isGone() override { return false; }

    std::chrono::steady_clock::time_point clock() const { return time; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    Answer answer;
    std::vector<std::uint8_t> request;
    std::deque<std::uint8_t> pending;
    std::chrono::steady_clock::time_point time{};
};
