// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "monitor/capture.h"

#include <QObject>

#include <memory>

class LinkTask;

// A capture run off the caller's thread (a link task like a step's), so that a window stays
// responsive while the line is read as fast as it allows. The handler belongs to the capture while
// it runs: nobody else may use it until finished() has come.
class CaptureRun : public QObject
{
    Q_OBJECT

public:
    explicit CaptureRun(QObject* parent = nullptr);
    // Waits for a capture still running, after asking it to stop.
    ~CaptureRun() override;

    // False (and nothing started) while one runs.
    bool start(SerialUSBCommandHandler& handler, const Capture::Settings& settings);
    bool isRunning() const;
    // The capture under way or the last one; none before the first.
    Capture* capture() const { return current.get(); }
    void stop();
    // Stops the capture and waits for it (at most the exchange under way); finished() comes
    // before this returns.
    void stopAndWait();
    // Writes (type, value) sent between two of the capture's exchanges.
    void sendBetweenExchanges(const QList<std::pair<int, std::int32_t>>& writes);
    // Brings the motor to rest between the capture's exchanges; false when none runs.
    bool stopMotorBetweenExchanges(const StopSequence::Options& options);

signals:
    // The motor stop asked for ended (on this object's thread).
    void motorStopEnded(bool stopped, const QString& failure);
    void finished(Capture::End end);

private:
    LinkTask* task;
    std::unique_ptr<Capture> current;
    Capture::End outcome = Capture::End::Stopped; // written by the task, read once it ended
};
