// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <atomic>
#include <cstdint>

class SerialUSBCommandHandler;

// The module's side of a tuning: its gains read and written, the motor brought to rest before
// they change and watched after, its error flags. Each false (or true for an error) comes with
// why.
class TuningModule
{
public:
    // velocity: the velocity loop (VelocityP and VelocityI), else the position loop (PositionP).
    // step: the size of the tuning's steps, which sets the bands of rest.
    TuningModule(SerialUSBCommandHandler& handler, bool velocity, std::int32_t step,
                 const std::atomic<bool>* stop);

    bool readGains(std::int32_t* p, std::int32_t* i, QString* why);
    // Each written with its read-back; a velocity loop's released while they change.
    bool writeGains(std::int32_t p, std::int32_t i, QString* why);
    // A gain write was tried: unanswered is not untaken, so the original gains go back.
    bool gainsTouched() const { return touched; }
    // Brings the motor to rest unless it is known to be there.
    bool restBeforeGains(QString* why);
    // Whether the last experiment ended with the motor seen at rest.
    void setAtRest(bool rest) { atRest = rest; }
    bool isAtRest() const { return atRest; }
    // Watches the motor for watchMs after new gains: false when it moves off or the module
    // reports an error.
    bool stillAtRest(QString* why, double watchMs = 100);
    bool inError(QString* why);

    // The flags a module raises for an error (over-current to driver errors, and I2t).
    static constexpr std::uint32_t ErrorFlags = 0x7fu | (1u << 17);

private:
    SerialUSBCommandHandler& handler;
    bool velocity;
    std::int32_t step;
    const std::atomic<bool>* stop;
    bool touched = false;
    bool atRest = false;
};
