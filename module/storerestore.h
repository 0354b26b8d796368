// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class SerialUSBCommandHandler;

// Makes the module store (command 7) or restore (command 8) every axis parameter 0 to 255, one
// exchange each; a restored value is read back so that the panels show it, and a read-back that
// differs from what the module restored is a failed step.
class StoreRestore
{
public:
    // Called after each step with the number of steps done; returning false ends the run there.
    using Progress = std::function<bool(int done)>;

    static constexpr int Steps = 256;
    // A line that garbles or cuts short every reply would take half a second for each of the
    // 256 steps: the run ends after this many failed steps in a row. (A refusal is an answer.)
    static constexpr int FailuresInARow = 3;

    struct Report
    {
        int steps = 0;          // steps run
        bool cancelled = false; // the progress callback ended it
        QList<int> failed;      // parameters whose step failed
        QStringList problems;   // for each of them: "MaxRampVelocity (4): a garbled reply"
        QString endedEarly;     // why the run gave up before its last step

        bool complete() const { return steps == Steps && failed.isEmpty(); }
        // The parameters not done: those that failed and those never reached.
        QList<int> notDone() const;
        // What went wrong, said of what ("store", "restore"); empty when complete or cancelled.
        QString failureText(const QString& what) const;
    };

    static Report store(SerialUSBCommandHandler& handler, const Progress& progress = {});
    static Report restore(SerialUSBCommandHandler& handler, const Progress& progress = {});

    // A parameter as the user reads it: "MotorCoilResistance (240)", "100".
    static QString parameterName(int number);
    static QString parameterList(const QList<int>& numbers);

private:
    static Report run(SerialUSBCommandHandler& handler, bool restoring, const Progress& progress);
};
