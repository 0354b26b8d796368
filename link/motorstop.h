// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "link/stopsequence.h"

#include <QStringList>

class SerialUSBCommandHandler;

// A stop sequence on the tool's own link: its requests go out whatever stop was asked for (they
// are what a stop asks for), and a silence does not close the link before its tries are spent.
class MotorStop
{
public:
    static StopSequence::Exchange through(SerialUSBCommandHandler& handler);
    // Runs the whole sequence on this thread.
    static StopSequence run(SerialUSBCommandHandler& handler, StopSequence::Options options);
    // Writes each value with its read-back, tried again as a stop's writes are: what failed, in
    // words ("writing parameter 234 = 500: no answer from the module"); empty when all hold.
    static QStringList
    writeConfirmed(SerialUSBCommandHandler& handler,
                   const std::vector<std::pair<std::uint8_t, std::int32_t>>& values);
};
