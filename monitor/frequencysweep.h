// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "monitor/frequencyresponse.h"
#include "monitor/stepexperiment.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class MotorGuard;
class SerialUSBCommandHandler;

// A stepped-sine sweep of one loop on the module, at the line's own rate: each sample pair is a
// target written and the actual value read. Before the motor moves the line is timed and a sweep
// it cannot show is refused. Each frequency is held until two successive blocks of whole
// periods agree (a block a lost, garbled or paused exchange fell in is measured again); the
// target is then at its offset again, so the next frequency starts without a jump. Every end,
// stopped, bounded, failed or done, sets the target back to rest and puts the ramp back.
class FrequencySweep
{
public:
    // Position: absolute moves around where the motor was, against ActualPosition (steps).
    using Loop = StepExperiment::Loop;

    struct Plan
    {
        Loop loop = Loop::Velocity;
        double fromHz = 1;
        double toHz = 60;
        double amplitude = 100;
        double offset = 0; // position: from where the motor stands
        int points = 16;
    };

    struct Outcome
    {
        enum class Kind
        {
            Measured,
            Refused, // nothing moved: the line is too slow, or the module not ready
            Aborted, // a stop, a bound or an error flag ended it
            Failed   // the link failed
        };
        Kind kind = Kind::Failed;
        QString reason;
        // What could not be set back (the target, the ramp); empty when everything is.
        QString notPutBack;
        bool targetLeft = false;
        std::vector<FrequencyResponse::Point> points; // as far as it came, phases unwrapped
        FrequencyResponse::Figures figures;
        double pairsPerSecond = 0;
        double exchangeMs = 0;    // the line's fastest exchange
        bool lineTooSlow = false; // refused because of the line's pace
    };

    FrequencySweep(SerialUSBCommandHandler& handler, const Plan& plan,
                   const std::atomic<bool>* stop = nullptr);

    void setGuard(MotorGuard* motorGuard) { guard = motorGuard; }
    // Each point as it is measured.
    void setPointMeasured(std::function<void(const FrequencyResponse::Point&)> measured)
    {
        pointMeasured = std::move(measured);
    }

    Outcome run();

    // What is wrong with a plan before anything is sent; empty when nothing is.
    static QString problem(const Plan& plan);
    static QString loopName(Loop loop);

    static constexpr double MinPairsPerPeriod = 10;
    static constexpr int MaxBlocks = 12;
    static constexpr double MinBlockSeconds = 0.25;
    static constexpr int MaxPoints = 200;

private:
    struct Block
    {
        std::vector<FrequencyResponse::Sample> target;
        std::vector<FrequencyResponse::Sample> actual;
        bool disturbed = false; // an exchange failed or the line paused in it
    };

    // The line's pace, before anything moves: refused (and why) when it cannot show the plan.
    bool timeLine(QString* why, bool* linkFailed);
    bool prepare(QString* why, bool* refused);
    // One frequency, held until steady: false when the sweep must end (outcome says why).
    bool sweepFrequency(double hz);
    // One block of the sine whose phase is 0 at t0 (seconds on the sweep's clock), until toS;
    // false when the sweep must end.
    bool runBlock(double hz, double t0, double toS, Block* block);
    bool writeTarget(double value, double* stampS, bool* failed);
    QString boundBroken(const Block& block) const;
    QString flagsOrMotion();
    Outcome finish(Outcome::Kind kind, const QString& reason);
    double now() const;

    SerialUSBCommandHandler& handler;
    Plan plan;
    const std::atomic<bool>* stop;
    MotorGuard* guard = nullptr;
    std::function<void(const FrequencyResponse::Point&)> pointMeasured;
    Outcome outcome;
    std::int64_t startNs = 0;
    double oneWayS = 0;
    double pairSeconds = 0;
    double origin = 0; // position: the actual position the sweep is around
    double maxVelocity = 0;
    double maxCurrent = 0;
    std::int32_t rampWas = 0;
    bool rampChanged = false;
    int failuresInRow = 0;
    QString lastFailure;
    bool linkGone = false;
};
