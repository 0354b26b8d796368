// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "monitor/stepexperiment.h"
#include "monitor/tuningmodule.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class MotorGuard;
class SerialUSBCommandHandler;

// Suggests a loop's gains from what it measures, never from what one unit of a gain might mean:
// it only assumes that the loop follows its gains monotonically (more gain, more overshoot).
//
// Velocity: with the ramp off, nearly proportional steps (a small VelocityI, an eighth of the
// module's own ratio to VelocityP; from a stiffer VelocityP when the current that the module's
// own gains asked for the step's error was far below its limit) find the fastest VelocityP whose
// overshoot is not far beyond the one asked for (and stop growing it once the motor is as fast
// as its current limit lets it be); then VelocityI is searched (a factor of 4 at a time, then
// halving the interval on a logarithmic scale) until the measured overshoot is the one asked
// for, or (within a bound) until more of it twice settled slower, at that VelocityP and, while it
// cannot be reached there, at half of it and at a quarter; from the fastest response near the asked
// overshoot, a few steps (twice VelocityP, twice or half VelocityI) go on while they settle faster,
// and a clearly faster response that overshoots too little has its VelocityI searched too. Of all
// responses near the asked overshoot with no error at rest, the fastest to settle is suggested,
// measured twice when it is near the edge of what counts as near. Position: PositionP is searched
// the same way. The asked overshoot is a bound: of the responses that keep within it, the fastest
// to settle is suggested (or, asked for, the one nearest to it). Settling is judged against the
// reading's noise at rest, and a response that keeps swinging is never settled.
//
// Every experiment is a step of at most 2 s that never asks for more than the step, made after
// the motor was seen to stay at rest with its gains; a step that went past its bound counts as
// far too much (lower gains are measured next; three in a row end the tuning); an error flag,
// a current beyond its bound, a motor that runs away or a stop ends the tuning with the target at 0
// (the torque released at once: a trial's gains are not trusted to brake) and the gains and the
// ramp as they were, each confirmed by reading it back. With apply, the gains stay after a
// verification step that meets the asked overshoot within 5 points and settles; otherwise they go
// back.
class LoopTuner
{
public:
    enum class Loop
    {
        Velocity,
        Position
    };

    struct Request
    {
        Loop loop = Loop::Velocity;
        double overshootPct = 10;
        std::int32_t step = 1000; // rpm, or encoder steps
        bool apply = false;
        // The asked overshoot is a bound: the fastest-settling response that does not exceed
        // it. closest: the response nearest to it instead.
        bool closest = false;
    };

    struct Gains
    {
        std::int32_t p = 0;
        std::int32_t i = 0; // velocity only
        bool operator==(const Gains& other) const { return p == other.p && i == other.i; }
    };

    struct Outcome
    {
        enum class Kind
        {
            Suggested,   // the gains are as they were; these are suggested
            Applied,     // the suggested gains are on the module, verified
            Refused,     // nothing changed: the line cannot show this loop, or the module is
                         // not ready
            Aborted,     // a flag, a bound or a stop ended it; everything is as it was
            Failed,      // the link or the search failed; everything is as it was
            VerifyMissed // applied, measured, missed, taken back
        };
        Kind kind = Kind::Failed;
        QString reason;
        // What could not be put back as it was (empty when everything is): then the module is
        // not as the kind says.
        QString notPutBack;
        bool targetLeft = false;       // ... among it the target, which may keep the motor turning
        std::optional<Gains> original; // none when they could not be read: nothing changed
        Gains suggested;
        // What the experiment with the suggested gains measured.
        std::optional<StepResponse::Figures> predicted;
        std::optional<StepResponse::Figures> verification;
        int experiments = 0;
        int repeated = 0; // of them, made again after a pause or a failed exchange of the line
        // The response of the suggested gains as last measured (the verification's, when
        // applied), for a plot.
        std::optional<StepExperiment::Result> response;
        // Every experiment made, in order: its gains and its figures (invalid when it failed).
        struct Tried
        {
            Gains gains;
            StepResponse::Figures figures;
            bool unstable = false;
        };
        std::vector<Tried> tried;
        double noise = 0; // the reading's standard deviation at rest
    };

    LoopTuner(SerialUSBCommandHandler& handler, const Request& request,
              const std::atomic<bool>* stop = nullptr);

    // One line per experiment, as it is made ("VelocityP 500, VelocityI 0: overshoot ...").
    void setReport(std::function<void(const QString& line)> report)
    {
        reportLine = std::move(report);
    }
    // The guard that puts back the gains and the ramp should this process die during the
    // tuning: what they were goes into its journal before they change.
    void setGuard(MotorGuard* motorGuard) { guard = motorGuard; }
    // Each experiment's response, for a plot.
    void setResponses(std::function<void(const StepExperiment::Result& result)> responses)
    {
        showResponse = std::move(responses);
    }

    Outcome run();

    // "VelocityP 500, VelocityI 200", "PositionP 300".
    static QString gainText(const Gains& gains, Loop loop);

    static constexpr int MaxExperiments = 40;
    static constexpr std::int32_t GainMax = 500000;

private:
    struct Trial
    {
        Gains gains;
        StepExperiment::Result result;
        bool unstable = false;    // it would not come back to rest: it oscillates on its own
        bool beyondBound = false; // it went past the step's bound: far too much
        bool ok() const { return result.ok; }
        double overshoot() const { return result.figures.overshootPct; }
        bool settled() const { return result.figures.settled && !unstable; }
        double settlingMs() const { return result.figures.settlingMs; }
    };

    // One experiment with these gains; none (and why) when the tuning must end.
    std::optional<Trial> trial(const Gains& gains);
    // The step itself, after the gains went in: none when it was stopped.
    std::optional<Trial> step(const Gains& gains);
    // Why the response broke a bound (the way, the current, the module's error flags); empty
    // when it kept within them. excursion: only the way was exceeded (the step's gains were
    // too much; lower ones may do).
    QString boundBroken(const Trial& made, bool* excursion) const;
    // Back to where the next step starts, within limitSeconds; a failed exchange on the way is
    // said in linkFailure.
    bool backToRest(const Trial& made, double limitSeconds, QString* linkFailure);
    // How long a trial's gains are given to bring the motor back to rest.
    double restLimit(const Trial& made) const;
    // What the experiment showed, in the report's line.
    void reportTrial(const Trial& made);
    // The integral gain (or, for position, the gain) whose overshoot is the one asked for; every
    // trial made on the way goes to tried, when given.
    std::optional<Trial> searchOvershoot(Gains start, bool searchI, std::vector<Trial>* tried);
    // The phases of a run, in order: each true (or none) to go on, false when a trial ended the
    // tuning (aborting() then says why).
    // The gains, the flags, the limit and the ramp read, the ramp off, the loop as it is
    // measured: an outcome when the tuning ends there.
    std::optional<Outcome> measure();
    bool proportionalSearch();
    bool integralSearch();
    bool towardFaster();
    bool stifferIntegral();
    bool choose(std::optional<Trial>* best);
    // The best suggested, or applied and measured once more.
    Outcome verify(const Trial& best);
    // Every end: the motor stopped, what was changed put back.
    Outcome finish(Outcome outcome);
    Outcome ending(Outcome::Kind kind, const QString& reason);
    Outcome aborting();

    // The current the loop's proportional part asked per unit of the step's error (mA per rpm),
    // fitted to what the step read; 0 when it cannot be told.
    static double currentPerError(const Trial& made, double maxCurrent);
    // The overshoot an integral (or position) search aims at.
    double aim() const;
    Gains nearlyP(double p) const;
    bool fine(const Trial& t) const;
    bool slewLimited(const Trial& t) const;
    bool candidate(const Trial& t) const;
    std::optional<Trial> fastestCandidate() const;
    bool triedAlready(const Gains& g) const;
    void report(const QString& line);

    SerialUSBCommandHandler& handler;
    Request request;
    const std::atomic<bool>* stop;
    TuningModule module;
    std::function<void(const QString&)> reportLine;
    std::function<void(const StepExperiment::Result&)> showResponse;
    MotorGuard* guard = nullptr;
    Gains original;
    std::int32_t rampWas = 0;
    bool rampChanged = false;
    std::int32_t maxCurrent = 0;
    double seconds = 1.0;      // how long each experiment captures, from what the last showed
    double holdMs = MaxHoldMs; // how long rest is held around each step, from the same
    static constexpr double MinHoldMs = 20;
    static constexpr double MaxHoldMs = 100;
    static constexpr double RestLimitSeconds = 3.0;
    int experiments = 0;
    int repeats = 0; // made again after a pause or a failed exchange: not counted as tries
    int repeatDepth = 0;
    int beyondInRow = 0; // experiments in a row that went past the step's bound
    double noise = 0;    // the reading's standard deviation at rest
    static constexpr int MaxRepeats = 3;
    // The longest gap between samples during the response (to its settling), when it is long
    // enough to have hidden part of it; else 0.
    static double pauseDuring(const Trial& made);
    int tries() const { return experiments - repeats; }
    QString abortReason;
    bool aborted = false;

    // What the phases hand on.
    Outcome outcome;
    double ratio = 1.0;      // the module's VelocityI to VelocityP, where searches start
    std::int32_t startP = 0; // where the proportional search starts, from what the current showed
    static constexpr int MaxModelDoublings = 6;
    std::int32_t calmP = 0;     // the stiffest proportional gain seen calm
    std::optional<Trial> fastP; // the proportional search's result
    std::vector<Trial> seen;    // the integral searches' trials
};
