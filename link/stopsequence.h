// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// How a motor this tool set turning is brought to rest and what an experiment changed is put
// back: target velocity 0 first, so that the velocity loop brakes the motor; the torque released
// (target current 0) once it is at rest or after a bound, or at once where the velocity loop
// cannot be trusted to brake (an experiment's gains are in it, or the module stays in torque
// mode); then the values to put back. Every write is read back and tried again after a pause
// until the module confirms it. Plain C++ on an exchange given to it, so that the window, the
// command line and vure-guard (which outlives them) stop a motor the same way.
class StopSequence
{
public:
    struct Reply
    {
        enum class Kind
        {
            Answered,
            Failed,  // refused, garbled or unanswered: the next try may do better
            LinkLost // the port is gone: no try can do better
        };
        Kind kind = Kind::Failed;
        std::int32_t value = 0;
        std::string failure; // why there is no value
    };
    using Exchange =
        std::function<Reply(std::uint8_t command, std::uint8_t type, std::int32_t value)>;

    struct Options
    {
        // Target velocity 0 first; without it only the values are put back.
        bool stop = true;
        // Also target current 0, once the velocity loop has brought the motor to rest.
        bool release = true;
        // ... at once, without waiting for rest: the velocity loop itself is suspect.
        bool releaseAtOnce = false;
        // Values to put back after the stop (parameter, value), in this order.
        std::vector<std::pair<std::uint8_t, std::int32_t>> putBack;
        // After a release at once and a complete put-back: target velocity 0 once more, so
        // that the module's own velocity loop holds the motor again.
        bool reengage = false;
    };

    static constexpr int Tries = 3;
    static constexpr int RetryPauseMs = 50;
    // The longest the release waits for the velocity loop to bring the motor to rest.
    static constexpr int RestLimitMs = 5000;
    static constexpr int RestRpm = 10;
    static constexpr int RestReads = 2;
    static constexpr int PollMs = 20;
    static constexpr int TorqueModeBit = 11;

    StopSequence(Exchange exchange, Options options);

    // Makes the next exchange: the milliseconds to wait before the next call, or -1 once the
    // sequence is over.
    int advance();
    // Runs it to the end on this thread, sleeping between exchanges.
    void run();
    bool isOver() const { return phase == Phase::Done; }

    // The target velocity is confirmed at 0 (the velocity loop holds the motor), or the torque
    // is confirmed released (it coasts to rest).
    bool stopped() const { return isOver() && stopProblem.empty(); }
    // Why the motor could not be stopped; empty when it was.
    const std::string& stopFailure() const { return stopProblem; }
    // The values that could not be put back, with why.
    const std::vector<std::pair<std::uint8_t, std::string>>& notPutBack() const
    {
        return putBackProblems;
    }
    // Whether the velocity loop brought the motor to rest before the release (false after a
    // release at once or when the bound ran out).
    bool cameToRest() const { return restSeen; }

    // The words for a write that failed: "writing parameter 2 = 0: no answer from the module".
    static std::string writingText(std::uint8_t type, std::int32_t value, const std::string& why);

private:
    enum class Phase
    {
        Brake,
        Mode,
        Rest,
        Release,
        PutBack,
        Reengage,
        Done
    };
    enum class Step
    {
        Confirmed,
        Again, // wait and call again
        Failed
    };

    // One exchange of a confirmed write: the write, then its read-back.
    Step confirm(std::uint8_t type, std::int32_t value, std::string* failure);
    void enter(Phase next);

    Exchange exchange;
    Options options;
    Phase phase = Phase::Brake;
    // The confirmed write under way.
    bool readingBack = false;
    int tries = 0;
    std::string lastFailure;
    bool braked = false;
    std::size_t putBackIndex = 0;
    int restReads = 0;
    bool restSeen = false;
    std::chrono::steady_clock::time_point restSince;
    std::string stopProblem;
    std::vector<std::pair<std::uint8_t, std::string>> putBackProblems;
};
