// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/stopsequence.h"

#include "link/zevaframe.h"

#include <cstdlib>
#include <thread>

namespace {

// Parameter numbers of the module's axis (the catalogue's, which this file cannot include:
// vure-guard builds it without Qt).
constexpr std::uint8_t TargetVelocity = 2;
constexpr std::uint8_t ActualVelocity = 3;
constexpr std::uint8_t TargetCurrent = 155;
constexpr std::uint8_t StatusFlags = 156;

} // namespace

StopSequence::StopSequence(Exchange exchange, Options options)
    : exchange(std::move(exchange))
    , options(std::move(options))
{
    if (!this->options.stop)
        phase = Phase::PutBack;
}

std::string StopSequence::writingText(std::uint8_t type, std::int32_t value, const std::string& why)
{
    return "writing parameter " + std::to_string(int(type)) + " = " + std::to_string(value) + ": " +
           why;
}

void StopSequence::enter(Phase next)
{
    phase = next;
    readingBack = false;
    tries = 0;
    lastFailure.clear();
    if (next == Phase::Rest) {
        restReads = 0;
        restSince = std::chrono::steady_clock::now();
    }
}

StopSequence::Step StopSequence::confirm(std::uint8_t type, std::int32_t value,
                                         std::string* failure)
{
    const Reply reply =
        readingBack ? exchange(zeva::CommandGet, type, 0) : exchange(zeva::CommandSet, type, value);
    std::string why;
    if (reply.kind != Reply::Kind::Answered) {
        why = readingBack ? "read-back: " + reply.failure : reply.failure;
    } else if (!readingBack) {
        // Written: what the module holds now is asked next.
        readingBack = true;
        return Step::Again;
    } else if (reply.value != value) {
        why = "the module holds " + std::to_string(reply.value);
    } else {
        return Step::Confirmed;
    }
    readingBack = false;
    lastFailure = writingText(type, value, why);
    // A port that went away takes every further try with it.
    if (++tries >= Tries || reply.kind == Reply::Kind::LinkLost) {
        *failure = lastFailure;
        return Step::Failed;
    }
    return Step::Again;
}

int StopSequence::advance()
{
    std::string failure;
    // What a confirmed write says about when to come again.
    const auto pace = [this](Step step) {
        return step == Step::Again && !readingBack ? RetryPauseMs : 0;
    };
    switch (phase) {
    case Phase::Brake: {
        const Step step = confirm(TargetVelocity, 0, &failure);
        if (step == Step::Again)
            return pace(step);
        braked = step == Step::Confirmed;
        if (step == Step::Failed)
            stopProblem = failure;
        // Unconfirmed, the velocity loop cannot be counted on: the torque goes at once, also
        // where only the target velocity was to go.
        if (step == Step::Failed || (options.release && options.releaseAtOnce))
            enter(Phase::Release);
        else if (!options.release)
            enter(Phase::PutBack);
        else
            enter(Phase::Mode);
        return 0;
    }
    case Phase::Mode: {
        // A module still in torque mode does not brake with its velocity loop: release at once.
        const Reply flags = exchange(zeva::CommandGet, StatusFlags, 0);
        const bool velocityLoopInCharge = flags.kind == Reply::Kind::Answered &&
                                          !((std::uint32_t(flags.value) >> TorqueModeBit) & 1u);
        enter(velocityLoopInCharge ? Phase::Rest : Phase::Release);
        return 0;
    }
    case Phase::Rest: {
        const Reply velocity = exchange(zeva::CommandGet, ActualVelocity, 0);
        if (velocity.kind == Reply::Kind::Answered && std::abs(velocity.value) <= RestRpm)
            ++restReads;
        else
            restReads = 0;
        const bool timeUp =
            std::chrono::steady_clock::now() - restSince >= std::chrono::milliseconds(RestLimitMs);
        if (restReads >= RestReads || timeUp || velocity.kind == Reply::Kind::LinkLost) {
            restSeen = restReads >= RestReads;
            enter(Phase::Release);
            return 0;
        }
        return PollMs;
    }
    case Phase::Release: {
        const Step step = confirm(TargetCurrent, 0, &failure);
        if (step == Step::Again)
            return pace(step);
        // Either confirmed write stops the motor: braked and held, or released and coasting.
        if (step == Step::Confirmed)
            stopProblem.clear();
        else if (!braked)
            stopProblem += "; " + failure;
        enter(Phase::PutBack);
        return 0;
    }
    case Phase::PutBack: {
        if (putBackIndex >= options.putBack.size()) {
            const bool whole = putBackProblems.empty() && stopProblem.empty();
            enter(options.reengage && options.releaseAtOnce && whole ? Phase::Reengage
                                                                     : Phase::Done);
            return 0;
        }
        const auto& [type, value] = options.putBack[putBackIndex];
        const Step step = confirm(type, value, &failure);
        if (step == Step::Again)
            return pace(step);
        if (step == Step::Failed)
            putBackProblems.emplace_back(type, failure);
        ++putBackIndex;
        readingBack = false;
        tries = 0;
        return 0;
    }
    case Phase::Reengage: {
        const Step step = confirm(TargetVelocity, 0, &failure);
        if (step == Step::Again)
            return pace(step);
        // Released, the motor is stopped either way; only the hold is missing.
        if (step == Step::Failed)
            putBackProblems.emplace_back(TargetVelocity, failure);
        enter(Phase::Done);
        return 0;
    }
    case Phase::Done:
        break;
    }
    return -1;
}

void StopSequence::run()
{
    for (int wait = advance(); wait >= 0; wait = advance())
        if (wait > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(wait));
}
