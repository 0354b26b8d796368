// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "link/stopsequence.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>

class SerialUSBCommandHandler;

// A stop sequence made one exchange at a time from a timer on the caller's thread, so that a
// window stays responsive (and its polling goes on) while the velocity loop brakes the motor.
class PacedStop : public QObject
{
    Q_OBJECT

public:
    explicit PacedStop(SerialUSBCommandHandler* handler, QObject* parent = nullptr);

    // Starts a sequence; false (nothing started) while one runs.
    bool start(const StopSequence::Options& options);
    bool isRunning() const { return sequence.has_value(); }
    // The user took the motor over (a new target), or the link went: no further exchange, and
    // finished() is not emitted.
    void cancel();
    // Makes the rest of the sequence at once, on this thread.
    void finishNow();

signals:
    // stopped: confirmed at rest, or released; failure says why not.
    void finished(bool stopped, const QString& failure);

private:
    void advance();
    void end();

    SerialUSBCommandHandler* handler;
    std::optional<StopSequence> sequence;
    QTimer timer;
};
