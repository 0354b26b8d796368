// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

#include <atomic>
#include <chrono>
#include <thread>

// How long the thread it lives in could not serve an event: another thread knocks every few
// milliseconds, and each knock's wait until it is answered is measured, as a click would wait.
class StallProbe : public QObject
{
public:
    StallProbe();
    ~StallProbe() override;
    // The longest wait so far, in milliseconds.
    qint64 longestMs() const { return longest.load(); }

private:
    std::atomic<bool> running{true};
    std::atomic<qint64> longest{0};
    std::thread knocker;
};
