// SPDX-License-Identifier: GPL-3.0-or-later
#include "module/pacedstop.h"

#include "link/motorstop.h"

PacedStop::PacedStop(SerialUSBCommandHandler* handler, QObject* parent)
    : QObject(parent)
    , handler(handler)
{
    // Single-shot, because each step names its own wait and advance() restarts the timer once per
    // step.
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, &PacedStop::advance);
}

bool PacedStop::start(const StopSequence::Options& options)
{
    if (sequence)
        return false;
    sequence.emplace(MotorStop::through(*handler), options);
    // The first write goes out before this returns: a stop does not wait for the event loop.
    advance();
    return true;
}

void PacedStop::cancel()
{
    timer.stop();
    sequence.reset();
}

void PacedStop::finishNow()
{
    if (!sequence)
        return;
    timer.stop();
    sequence->run();
    end();
}

void PacedStop::advance()
{
    // A timeout already queued when cancel() or finishNow() reset the sequence arrives here and
    // does nothing.
    if (!sequence)
        return;
    const int wait = sequence->advance();
    // A negative wait ends the sequence; zero or more is the delay in milliseconds before the next
    // exchange.
    if (wait < 0) {
        end();
        return;
    }
    timer.start(wait);
}

void PacedStop::end()
{
    // Results are read before the reset destroys the sequence, and the reset comes before the
    // signal, so a slot may call start() again.
    const bool stopped = sequence->stopped();
    const QString failure = QString::fromStdString(sequence->stopFailure());
    sequence.reset();
    emit finished(stopped, failure);
}
