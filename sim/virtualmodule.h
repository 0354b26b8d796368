// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "link/zevaframe.h"

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>

// The module's behaviour behind the command protocol: answers one request frame with one reply
// frame and holds 256 axis parameters, with stored copies, per motor/bank. Thread-safe.
class VirtualModule
{
public:
    enum Status : std::uint8_t
    {
        StatusOk = 100,
        StatusWrongChecksum = 1,
        StatusInvalidCommand = 2,
        StatusWrongType = 3,
        StatusInvalidValue = 4,
    };

    static constexpr std::uint8_t ReplyAddress = 2;
    static constexpr std::uint8_t ModuleAddress = 1;
    // The address this module answers with (and, served on a line, answers to).
    void setAddress(std::uint8_t moduleAddress) { address = moduleAddress; }
    std::uint8_t moduleAddress() const { return address; }

    // The machine the module drives: multipliers of the virtual motor's inertia and friction,
    // and of what one unit of a loop gain parameter does.
    struct Plant
    {
        double inertia = 1.0;
        double friction = 1.0;
        double gainScale = 1.0;
        // The velocity loop's integrator sums the error whatever VelocityI is, and VelocityI
        // multiplies the sum (as some modules do): an error held while VelocityI is 0 kicks the
        // motor when VelocityI comes back.
        bool summingIntegrator = false;
        // A load coupled to the rotor through a spring: its inertia as a multiple of the
        // rotor's (0: none), the pair's resonance in Hz and its damping ratio. The module only
        // sees the rotor.
        double loadRatio = 0;
        double loadHz = 0;
        double loadDamping = 0;
        // Play in the coupling to the load, in degrees of the rotor: within it the spring takes
        // nothing, and a stiff loop hunts from one flank to the other.
        double backlashDeg = 0;
        // The standard deviation of the noise on each reading of ActualVelocity (rpm); the loops
        // themselves see the motor as it is.
        double readNoise = 0;
    };

    VirtualModule();
    void setPlant(const Plant& plant);

    // Answers a request arriving at time now (seconds on the module's clock): the motor first
    // moves on by the time passed since the previous request.
    zeva::Frame handle(const zeva::Frame& request, double now);
    // Answers without letting time pass.
    zeva::Frame handle(const zeva::Frame& request);

    std::int32_t parameter(int motorBank, int type) const;
    void setParameter(int motorBank, int type, std::int32_t value);
    std::int32_t storedParameter(int motorBank, int type) const;

    // The value a fresh module holds for a parameter.
    static std::int32_t defaultValue(int type);

    // The fastest the motor turned (rpm) after a loop gain was written while it rested with its
    // velocity target at 0, until the next target: a kick the new gain gave it. 0 when none did.
    double kickAfterGains() const;
    // The coupled load's velocity (rpm); the rotor's when there is no load.
    double loadVelocity() const;

private:
    struct Bank
    {
        std::array<std::int32_t, 256> actual;
        std::array<std::int32_t, 256> stored;
    };

    // The motor of motor/bank 0 and the module's loops around it: what moves between requests.
    struct Motor
    {
        enum class Mode
        {
            Velocity,
            Position,
            Torque
        };
        Mode mode = Mode::Velocity;
        double ramp = 0;             // rpm, the velocity the loop is asked for
        double velocity = 0;         // rpm
        double loadVelocity = 0;     // rpm, a coupled load's
        double twist = 0;            // rpm s, how far the spring to the load is wound
        double position = 0;         // encoder steps
        double current = 0;          // mA, in the coil
        double currentDemand = 0;    // mA, what the velocity loop asks of the current loop
        double voltage = 0;          // V, what the current loop applies
        double currentIntegral = 0;  // V, the current loop's integral part
        double velocityIntegral = 0; // mA, the velocity loop's integral part
        double velocityErrorSum = 0; // rpm s, a summing integrator's sum
        double restSeconds = 0;      // at rest with the velocity target at 0 for so long
        bool gainWrittenAtRest = false;
        double kick = 0; // rpm, see kickAfterGains()
        bool positionEnd = false;
        bool tripped = false;      // over-current: outputs off until a new target
        int saturationSign = 0;    // the side the current demand last hit its limit on
        int saturationFlips = 0;   // ... and how often it changed sides lately
        double sinceFlip = 0;      // s
        double sinceOuterLoop = 0; // s
        double pending = 0;        // s not simulated yet: less than one current-loop period
    };

    Bank& bank(int motorBank) const;
    static std::int32_t clamped(int type, std::int32_t value);
    zeva::Frame answer(const zeva::Frame& request);
    void advance(double seconds);
    void step(double h);
    void outerLoops(double h);
    void trip();
    void publishMotor();
    void noteWrite(int type, std::int32_t value);

    mutable std::mutex mutex;
    std::uint8_t address = ModuleAddress;
    mutable std::map<int, Bank> banks;
    Motor motor;
    Plant plant;
    double clock = 0;
    std::mt19937 noise{20261214};
};
