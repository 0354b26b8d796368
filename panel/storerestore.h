// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>

#include <functional>

class SerialUSBCommandHandler;

// Makes the module store (command 7) or restore (command 8) every axis parameter 0 to 255, one
// exchange each; a restored value is read back so that the panels show it.
class StoreRestore
{
public:
    // Called after each step with the number of steps done; returning false ends the run there.
    using Progress = std::function<bool(int done)>;

    static constexpr int Steps = 256;

    // Both return the number of steps run; failed, when given, receives the parameters whose
    // step the module did not answer or refused (for a restore, also whose read-back failed).
    static int store(SerialUSBCommandHandler& handler, const Progress& progress = {},
                     QList<int>* failed = nullptr);
    static int restore(SerialUSBCommandHandler& handler, const Progress& progress = {},
                       QList<int>* failed = nullptr);

    // Parameters as the user reads them: "MotorCoilResistance (240), 100".
    static QString parameterList(const QList<int>& numbers);

private:
    static int run(SerialUSBCommandHandler& handler, bool restoring, const Progress& progress,
                   QList<int>* failed);
};
