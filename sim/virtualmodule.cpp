// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/virtualmodule.h"

#include "module/axisparametercatalogue.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

VirtualModule::VirtualModule() = default;

std::int32_t VirtualModule::defaultValue(int type)
{
    using C = AxisParameterCatalogue;
    switch (type) {
    case C::MotorPoles:
        return 8;
    case C::MaxCurrent:
        return 2000;
    case C::StartCurrent:
        return 500;
    case C::CoilResistance:
        return 300;
    case C::BEMFConstant:
        return 1200;
    case C::EncoderSteps:
        return 4000;
    case C::MaxRampVelocity:
        return 2000;
    case C::Acceleration:
        return 1000;
    case C::EnableVelocityRamp:
        return 1;
    case C::TargetReachedVelocity:
        return 20;
    case C::TargetReachedDistance:
        return 5;
    case C::CurrentP:
        return 300;
    case C::CurrentI:
        return 100;
    case C::VelocityP:
        return 500;
    case C::VelocityI:
        return 200;
    case C::PositionP:
        return 300;
    case C::CommutationMode:
        return 6;
    case C::StatusFlags:
        return (1 << 15) | (1 << 9); // initialised, velocity mode
    default:
        return 0;
    }
}

VirtualModule::Bank& VirtualModule::bank(int motorBank) const
{
    auto it = banks.find(motorBank);
    if (it == banks.end()) {
        Bank fresh;
        for (int type = 0; type < 256; ++type)
            fresh.actual[std::size_t(type)] = fresh.stored[std::size_t(type)] = defaultValue(type);
        it = banks.emplace(motorBank, fresh).first;
    }
    return it->second;
}

std::int32_t VirtualModule::clamped(int type, std::int32_t value)
{
    // The module keeps its settings within the ranges its configuration fields offer.
    const auto* entry = AxisParameterCatalogue::find(type);
    if (!entry || !entry->hasRange || entry->role != AxisParameterCatalogue::Role::Setting)
        return value;
    return std::clamp(value, entry->minimum, entry->maximum);
}

std::int32_t VirtualModule::parameter(int motorBank, int type) const
{
    std::lock_guard<std::mutex> lock(mutex);
    return bank(motorBank).actual[std::size_t(type & 0xff)];
}

void VirtualModule::setParameter(int motorBank, int type, std::int32_t value)
{
    std::lock_guard<std::mutex> lock(mutex);
    bank(motorBank).actual[std::size_t(type & 0xff)] = value;
    if (motorBank == 0)
        noteWrite(type & 0xff, value);
}

std::int32_t VirtualModule::storedParameter(int motorBank, int type) const
{
    std::lock_guard<std::mutex> lock(mutex);
    return bank(motorBank).stored[std::size_t(type & 0xff)];
}

zeva::Frame VirtualModule::handle(const zeva::Frame& request)
{
    std::lock_guard<std::mutex> lock(mutex);
    return answer(request);
}

zeva::Frame VirtualModule::handle(const zeva::Frame& request, double now)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (now > clock) {
        advance(now - clock);
        clock = now;
    }
    return answer(request);
}

zeva::Frame VirtualModule::answer(const zeva::Frame& request)
{
    const std::uint8_t command = request[1];
    const std::uint8_t type = request[2];
    const std::uint8_t motorBank = request[3];
    const std::int32_t value = zeva::valueOf(request.data());

    auto reply = [command, this](std::uint8_t status, std::int32_t replyValue) {
        return zeva::assemble(ReplyAddress, address, status, command, replyValue);
    };

    if (zeva::checksum(request.data()) != request[8])
        return reply(StatusWrongChecksum, 0);

    Bank& b = bank(motorBank);
    std::int32_t& actual = b.actual[type];
    switch (command) {
    case zeva::CommandGet:
        if (type == AxisParameterCatalogue::ActualVelocity && motorBank == 0 && plant.readNoise > 0)
            return reply(StatusOk, std::int32_t(std::clamp(
                                       std::round(actual + std::normal_distribution<double>(
                                                               0, plant.readNoise)(noise)),
                                       -2147483647.0, 2147483647.0)));
        return reply(StatusOk, actual);
    case zeva::CommandSet:
        actual = clamped(type, value);
        if (motorBank == 0)
            noteWrite(type, actual);
        return reply(StatusOk, actual);
    case zeva::CommandStore:
        b.stored[type] = actual;
        return reply(StatusOk, actual);
    case zeva::CommandRestore:
        actual = b.stored[type];
        return reply(StatusOk, actual);
    case zeva::CommandMove:
        // Type 0 moves to an absolute position, type 1 by a relative distance.
        if (type > 1)
            return reply(StatusWrongType, 0);
        {
            const std::int64_t target =
                type == 0 ? value
                          : std::int64_t(b.actual[AxisParameterCatalogue::ActualPosition]) + value;
            if (target < INT32_MIN || target > INT32_MAX)
                return reply(StatusInvalidValue, 0);
            b.actual[AxisParameterCatalogue::TargetPosition] = std::int32_t(target);
        }
        if (motorBank == 0) {
            motor.saturationFlips = 0;
            if (motor.mode != Motor::Mode::Position)
                motor.ramp = motor.velocity;
            motor.mode = Motor::Mode::Position;
            motor.positionEnd = false;
            motor.tripped = false;
            publishMotor();
        }
        return reply(StatusOk, b.actual[AxisParameterCatalogue::TargetPosition]);
    default:
        return reply(StatusInvalidCommand, 0);
    }
}

namespace {

double approach(double from, double to, double maxStep)
{
    if (to > from)
        return std::min(to, from + maxStep);
    return std::max(to, from - maxStep);
}

// The virtual motor, in the module's own units, at inertia, friction and gain scale 1:
// - the coil: 1 mH and 1 ohm, at most 24 V; its back-EMF is 0.003 V per rpm;
// - the rotor: 20 rpm/s of acceleration per mA, viscous friction 0.5 per second and dry
//   friction of 200 rpm/s (about 10 mA), both scaled by the friction, all divided by the
//   inertia.
// The loops, and what one unit of each gain parameter does (times the gain scale):
// - the current loop, every 50 us: volts = CurrentP x 0.01 V/A x error + the integral of
//   CurrentI x 10 V/(A s) x error, plus the back-EMF it expects;
// - the velocity loop, every 0.5 ms: mA = VelocityP x 0.01 mA/rpm x error + the integral of
//   VelocityI x 0.5 mA/(rpm s) x error, within MaxCurrent (the integral stops growing there);
// - the position loop, at the same rate: rpm = PositionP x 0.001 rpm/step x error, within
//   MaxRampVelocity, then through the velocity ramp when it is on.
// A current demand that keeps hitting its limit on alternate sides with no new target to explain
// it, or a coil current beyond twice MaxCurrent, is what unstable gains do: the module trips
// (over-current, motor halted).
constexpr double CoilHenry = 1e-3;
constexpr double CoilOhm = 1.0;
constexpr double SupplyVolt = 24.0;
constexpr double BackEmfVoltPerRpm = 0.003;
constexpr double RpmPerSecondPerMilliamp = 20.0;
constexpr double ViscousPerSecond = 0.5;
constexpr double DryRpmPerSecond = 200.0;
constexpr double CurrentLoopSeconds = 50e-6;
constexpr double OuterLoopSeconds = 0.5e-3;
constexpr double CurrentPUnit = 0.01;
constexpr double CurrentIUnit = 10.0;
constexpr double VelocityPUnit = 0.01;
constexpr double VelocityIUnit = 0.5;
constexpr double PositionPUnit = 0.001;
constexpr int FlipsToTrip = 6;
constexpr double FlipWindowSeconds = 0.3;
constexpr double LongestAdvance = 10.0; // a module left alone longer has long come to rest

std::int32_t toParameter(double value)
{
    if (!(value > -2147483647.0))
        return value < 0 ? -2147483647 : 0;
    if (value > 2147483647.0)
        return 2147483647;
    return std::int32_t(std::lround(value));
}

} // namespace

void VirtualModule::setPlant(const Plant& newPlant)
{
    std::lock_guard<std::mutex> lock(mutex);
    plant = newPlant;
}

void VirtualModule::noteWrite(int type, std::int32_t value)
{
    using C = AxisParameterCatalogue;
    // A new target may throw the current from one limit to the other once or twice: only a loop
    // that keeps doing it on its own is unstable.
    if (type == C::TargetVelocity || type == C::TargetCurrent)
        motor.saturationFlips = 0;
    switch (type) {
    case C::TargetVelocity:
        if (motor.mode != Motor::Mode::Velocity)
            motor.ramp = motor.velocity;
        motor.gainWrittenAtRest = false;
        motor.mode = Motor::Mode::Velocity;
        motor.positionEnd = false;
        motor.tripped = false;
        break;
    case C::TargetCurrent:
        motor.mode = Motor::Mode::Torque;
        motor.positionEnd = false;
        motor.tripped = false;
        break;
    case C::VelocityP:
    case C::VelocityI:
    case C::PositionP:
        if (motor.restSeconds >= 0.1)
            motor.gainWrittenAtRest = true;
        return;
    case C::ActualPosition: // "Clear" writes 0 here
        motor.position = value;
        break;
    case C::ActualVelocity:
        motor.velocity = value;
        break;
    case C::RampVelocity:
        motor.ramp = value;
        break;
    case C::ActualCurrent:
        motor.current = value;
        break;
    default:
        return;
    }
    publishMotor();
}

void VirtualModule::advance(double seconds)
{
    // Whole loop periods only, the rest carried to the next request: the loops run at their own
    // rate as a module's do, whatever the rate of the requests that look at them.
    motor.pending = std::min(motor.pending + seconds, LongestAdvance);
    const int ticks = int(motor.pending / CurrentLoopSeconds + 1e-6); // not a rounding short
    motor.pending -= ticks * CurrentLoopSeconds;
    for (int i = 0; i < ticks; ++i)
        step(CurrentLoopSeconds);
    publishMotor();
}

double VirtualModule::kickAfterGains() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return motor.kick;
}

double VirtualModule::loadVelocity() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return motor.loadVelocity;
}

void VirtualModule::trip()
{
    motor.tripped = true;
    motor.currentDemand = 0;
    motor.velocityIntegral = 0;
    motor.velocityErrorSum = 0;
    motor.currentIntegral = 0;
}

void VirtualModule::outerLoops(double h)
{
    using C = AxisParameterCatalogue;
    const Bank& b = bank(0);
    const double maxVelocity = std::max(0, b.actual[C::MaxRampVelocity]);
    const double acceleration = std::max(1, b.actual[C::Acceleration]);
    const double maxCurrent = std::max(0, b.actual[C::MaxCurrent]);
    const bool rampOn = b.actual[C::EnableVelocityRamp] != 0;
    const double gain = plant.gainScale;

    if (motor.mode == Motor::Mode::Torque) {
        motor.currentDemand =
            std::clamp(double(b.actual[C::TargetCurrent]), -maxCurrent, maxCurrent);
        motor.ramp = motor.velocity;
        motor.velocityIntegral = 0;
        motor.velocityErrorSum = 0;
        return;
    }
    double wanted = 0;
    if (motor.mode == Motor::Mode::Velocity) {
        wanted = std::clamp(double(b.actual[C::TargetVelocity]), -maxVelocity, maxVelocity);
    } else {
        const double error = b.actual[C::TargetPosition] - motor.position;
        double speed =
            std::min(b.actual[C::PositionP] * PositionPUnit * gain * std::abs(error), maxVelocity);
        // With the ramp on, never faster than the ramp can still stop from at the target.
        if (rampOn) {
            const double stepsPerTurn =
                b.actual[C::EncoderSteps] > 0 ? b.actual[C::EncoderSteps] : 4000;
            speed =
                std::min(speed, std::sqrt(120.0 * acceleration * std::abs(error) / stepsPerTurn));
        }
        wanted = std::copysign(speed, error);
        const double tolerance = std::max(1, b.actual[C::TargetReachedDistance]);
        const double still = std::max(1, b.actual[C::TargetReachedVelocity]);
        motor.positionEnd = std::abs(error) <= tolerance && std::abs(motor.velocity) <= still;
    }
    motor.ramp = rampOn ? approach(motor.ramp, wanted, acceleration * h) : wanted;

    // How long the motor has rested with its target at 0, and how far new gains moved it off.
    const bool resting = motor.mode == Motor::Mode::Velocity && b.actual[C::TargetVelocity] == 0 &&
                         std::abs(motor.velocity) <= 20;
    motor.restSeconds = resting ? motor.restSeconds + h : 0;
    if (motor.gainWrittenAtRest)
        motor.kick = std::max(motor.kick, std::abs(motor.velocity));

    const double error = motor.ramp - motor.velocity;
    const double proportional = b.actual[C::VelocityP] * VelocityPUnit * gain * error;
    const double iGain = b.actual[C::VelocityI] * VelocityIUnit * gain;
    // The integral stops where the demand is at its limit and would only grow further.
    const auto takes = [&](double integral) {
        const double demand = proportional + integral;
        return std::abs(demand) <= maxCurrent || (demand > 0) != (error > 0);
    };
    if (plant.summingIntegrator) {
        const double sum = motor.velocityErrorSum + error * h;
        if (takes(iGain * sum))
            motor.velocityErrorSum = sum;
        motor.velocityIntegral = iGain * motor.velocityErrorSum;
    } else if (const double integral = motor.velocityIntegral + iGain * error * h;
               takes(integral)) {
        motor.velocityIntegral = integral;
    }
    motor.currentDemand =
        std::clamp(proportional + motor.velocityIntegral, -maxCurrent, maxCurrent);

    // A loop that throws the current from one limit to the other is unstable.
    motor.sinceFlip += h;
    const int side = motor.currentDemand >= maxCurrent    ? 1
                     : motor.currentDemand <= -maxCurrent ? -1
                                                          : 0;
    if (side != 0 && maxCurrent > 0) {
        if (motor.saturationSign != 0 && side != motor.saturationSign) {
            motor.saturationFlips =
                motor.sinceFlip < FlipWindowSeconds ? motor.saturationFlips + 1 : 1;
            motor.sinceFlip = 0;
        }
        motor.saturationSign = side;
    }
    if (motor.saturationFlips >= FlipsToTrip)
        trip();
}

void VirtualModule::step(double h)
{
    using C = AxisParameterCatalogue;
    const Bank& b = bank(0);
    const double maxCurrent = std::max(0, b.actual[C::MaxCurrent]);
    const double stepsPerTurn = b.actual[C::EncoderSteps] > 0 ? b.actual[C::EncoderSteps] : 4000;
    const double gain = plant.gainScale;

    motor.sinceOuterLoop += h;
    if (motor.sinceOuterLoop >= OuterLoopSeconds - 1e-12) {
        if (!motor.tripped)
            outerLoops(motor.sinceOuterLoop);
        motor.sinceOuterLoop = 0;
    }

    // The current loop drives the coil; a tripped module switches it off.
    const double backEmf = BackEmfVoltPerRpm * motor.velocity;
    if (motor.tripped) {
        motor.voltage = 0;
    } else {
        const double error = (motor.currentDemand - motor.current) / 1000.0; // A
        const double proportional = b.actual[C::CurrentP] * CurrentPUnit * gain * error;
        const double integral =
            motor.currentIntegral + b.actual[C::CurrentI] * CurrentIUnit * gain * error * h;
        const double wanted = proportional + integral + backEmf;
        if (std::abs(wanted) <= SupplyVolt || (wanted > 0) != (error > 0))
            motor.currentIntegral = integral;
        motor.voltage =
            std::clamp(proportional + motor.currentIntegral + backEmf, -SupplyVolt, SupplyVolt);
    }
    // The coil, in a step small against its time constant; a tripped bridge lets no current
    // through at all.
    const double amps = motor.current / 1000.0;
    motor.current += (motor.voltage - CoilOhm * amps - backEmf) / CoilHenry * h * 1000.0;
    if (motor.tripped)
        motor.current = 0;
    if (maxCurrent > 0 && std::abs(motor.current) > 2 * maxCurrent + 100)
        trip();

    // The rotor: torque from the coil against friction (smooth through 0, no chatter at rest).
    const double inertia = std::max(1e-6, plant.inertia);
    const double friction = plant.friction * (ViscousPerSecond * motor.velocity +
                                              DryRpmPerSecond * std::tanh(motor.velocity / 5.0));
    double spring = 0; // what the load's spring takes of the torque
    if (plant.loadRatio > 0 && plant.loadHz > 0) {
        // The pair's resonance w^2 = k (1/Jm + 1/Jl); its damping 2 zeta w Jm Jl / (Jm + Jl).
        const double load = plant.loadRatio * inertia;
        const double reduced = inertia * load / (inertia + load);
        const double w = 2 * 3.14159265358979323846 * plant.loadHz;
        // The twist is in rpm s: a sixth of a degree each.
        const double play = plant.backlashDeg / 6.0 / 2.0;
        const double wound = motor.twist - std::clamp(motor.twist, -play, play);
        if (wound != 0 || play <= 0)
            spring = w * w * reduced * wound +
                     2 * plant.loadDamping * w * reduced * (motor.velocity - motor.loadVelocity);
        motor.loadVelocity += spring / load * h;
    }
    motor.velocity += (RpmPerSecondPerMilliamp * motor.current - friction - spring) / inertia * h;
    if (plant.loadRatio > 0 && plant.loadHz > 0)
        motor.twist += (motor.velocity - motor.loadVelocity) * h;
    else
        motor.loadVelocity = motor.velocity;
    motor.position += motor.velocity / 60.0 * stepsPerTurn * h;
}

void VirtualModule::publishMotor()
{
    using C = AxisParameterCatalogue;
    Bank& b = bank(0);
    b.actual[C::RampVelocity] = toParameter(motor.ramp);
    b.actual[C::ActualVelocity] = toParameter(motor.velocity);
    b.actual[C::ActualPosition] = toParameter(motor.position);
    b.actual[C::ActualCurrent] = toParameter(motor.current);
    std::int32_t status = 1 << 15; // module initialised
    switch (motor.mode) {
    case Motor::Mode::Velocity:
        status |= 1 << 9;
        break;
    case Motor::Mode::Position:
        status |= 1 << 10;
        break;
    case Motor::Mode::Torque:
        status |= 1 << 11;
        break;
    }
    if (motor.positionEnd && motor.mode == Motor::Mode::Position)
        status |= 1 << 14;
    if (motor.tripped)
        status |= (1 << 0) | (1 << 4); // over-current, motor halted
    b.actual[C::StatusFlags] = status;
}
