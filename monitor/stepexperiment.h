// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "monitor/capture.h"
#include "monitor/stepresponse.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

class SerialUSBCommandHandler;

// One step experiment on the module: bring the loop to where the step starts and let it settle,
// step, capture the response at line speed, then (unless held) back to rest; and its figures.
class StepExperiment
{
public:
    enum class Loop
    {
        Velocity, // TargetVelocity, ActualVelocity (rpm)
        Current,  // TargetCurrent, ActualCurrent (mA)
        Position  // a relative move, ActualPosition (steps)
    };

    struct Plan
    {
        Loop loop = Loop::Velocity;
        std::int32_t from = 0; // velocity and current: the target before the step
        std::int32_t to = 0;   // ... and after it; position: the distance moved
        double seconds = 1;    // captured after the step (with untilSettled: at most)
        // End the capture once the response has stayed within the band of rest around the
        // target for as long as it took to get there (and 50 ms at least).
        bool untilSettled = false;
        bool hold = false;       // leave the target as the step set it
        bool withCurrent = true; // also capture ActualCurrent (velocity and position)
        // The reading's noise at rest (its standard deviation), when known; otherwise it is
        // measured at the start of the step.
        double noise = -1;
        // How long the loop is seen at rest where the step starts: less when the caller has
        // just watched it there.
        double restMs = 100;
    };

    struct Result
    {
        bool ok = false;
        QString failure;
        bool stopped = false;    // a stop was asked for
        bool linkFailed = false; // an exchange failed: failure says which
        // Why the target could not be set back to rest; empty when it was (or was held).
        QString notStopped;
        StepResponse::Figures figures;
        double noise = 0; // the reading's standard deviation at rest, as the figures took it
        double peakCurrentMa = 0; // |ActualCurrent| at its largest, when captured
        bool currentCaptured = false;
        std::vector<StepResponse::Sample> response; // the loop's actual value, from the step
        std::vector<StepResponse::Sample> current;
        Capture::Timing timing;
        // The status flags right after the capture, before the target goes back to rest (which
        // may clear what a module latched): none when they could not be read.
        std::optional<std::int32_t> statusAfter;
    };

    // The parameters a loop's step sets and reads.
    static int targetType(Loop loop);
    static int actualType(Loop loop);

    // stop, when given, ends the experiment at the next exchange; the target then goes to rest.
    static Result run(SerialUSBCommandHandler& handler, const Plan& plan,
                      const std::atomic<bool>* stop = nullptr);

    // Waits (reading the actual value) until it stays within band of value for holdMs; false
    // after limitSeconds, on a stop, or when a read fails: then failure, when given, says why
    // (a loop that stays restless leaves it empty).
    static bool awaitRest(SerialUSBCommandHandler& handler, int actualType, double value,
                          double band, double limitSeconds, const std::atomic<bool>* stop,
                          QString* failure = nullptr, double holdMs = 100);
    // The standard deviation of reads readings of the actual value, where the loop rests; 0 when
    // a reading failed (the experiment's own exchanges will say why).
    static double noiseAtRest(SerialUSBCommandHandler& handler, int actualType, int reads);
    // The motor back to rest, confirmed (velocity: target 0; current: target velocity 0, then
    // the torque released once at rest; position: nothing to do); false, with the reason, when
    // the module did not confirm it in any of its tries.
    static bool rest(SerialUSBCommandHandler& handler, Loop loop, QString* failure = nullptr);
};
