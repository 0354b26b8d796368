// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "monitor/stepexperiment.h"

#include <QString>

#include <atomic>

class SerialUSBCommandHandler;

// One step of a loop, as the window's Run step and vure-cli's step make it: the same line check,
// the same words. (The motor guard follows its writes on the link.)
class StepTask
{
public:
    struct Outcome
    {
        StepExperiment::Result result;
        // What happened, in one sentence: "velocity step measured", "step stopped",
        // "step: <why>", each followed by "; the motor could not be stopped (…)" when it was not.
        QString text;
        // The motor was left with its target: the text must stay in sight.
        bool motorLeft = false;
        // The module's velocity ramp, not its loop, set the pace of the step.
        bool rampShaped = false;
        // The ramp was turned off for the step and could not be put back.
        bool rampLeftOff = false;
    };

    explicit StepTask(SerialUSBCommandHandler& handler);

    // Runs on the calling thread (a worker's); stop ends it early. withoutRamp: a velocity step
    // is made with the module's velocity ramp off, and the ramp put back after it, whatever
    // ended it.
    Outcome run(StepExperiment::Plan plan, const std::atomic<bool>* stop, bool withoutRamp = false);

    // Beside the response, the current is read only where the line is fast enough to read two
    // values without halving what it shows of the loop: up to a millisecond and a half an
    // exchange. Empty when it was measured; otherwise why not.
    static QString lineAllowsCurrent(SerialUSBCommandHandler& handler, bool* allows);

    static QString loopName(StepExperiment::Loop loop);

private:
    SerialUSBCommandHandler& handler;
};
