// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/capturerun.h"

#include "link/exchangeresult.h"
#include "monitor/linktask.h"

#include <QMetaObject>

// The task is a child of this object. Registering Capture::End lets finished carry it through
// queued connections.
CaptureRun::CaptureRun(QObject* parent)
    : QObject(parent)
    , task(new LinkTask(this))
{
    qRegisterMetaType<Capture::End>();
    // The outcome is read only once the task has finished, after run has written it.
    connect(task, &LinkTask::finished, this, [this] { emit finished(outcome); });
}

CaptureRun::~CaptureRun()
{
    // The capture goes with this object: its task ends first, telling nobody.
    if (task->isRunning())
        current->requestStop();
    // Deleted here explicitly, so the task ends before the current capture is destroyed with the
    // members; the task's body still points at that capture.
    delete task;
}

bool CaptureRun::start(SerialUSBCommandHandler& handler, const Capture::Settings& settings)
{
    if (task->isRunning())
        return false;
    // A new capture replaces the previous one only here, and only while no task runs.
    current = std::make_unique<Capture>(handler, settings);
    current->setMotorStopReport([this](bool stopped, const QString& failure) {
        // The report may come from the task's thread; the queued call makes motorStopEnded come
        // from this object's thread.
        QMetaObject::invokeMethod(
            this, [this, stopped, failure] { emit motorStopEnded(stopped, failure); },
            Qt::QueuedConnection);
    });
    Capture* capture = current.get();
    // Reset before each run, so a stale outcome from an earlier run is never reported.
    outcome = Capture::End::Stopped;
    return task->start([this, capture](const std::atomic<bool>& stop) {
        // The task's stop flag is handed to the capture, so stopping the task also ends the
        // capture's run.
        capture->setStopFlag(&stop);
        outcome = capture->run();
    });
}

bool CaptureRun::isRunning() const
{
    return task->isRunning();
}

void CaptureRun::stopAndWait()
{
    if (task->isRunning())
        current->requestStop();
    task->stopAndWait();
}

void CaptureRun::stop()
{
    if (task->isRunning())
        current->requestStop();
}

// Writes asked for while no capture runs are dropped.
void CaptureRun::sendBetweenExchanges(const QList<std::pair<int, std::int32_t>>& writes)
{
    if (task->isRunning())
        current->requestWrites(writes);
}

bool CaptureRun::stopMotorBetweenExchanges(const StopSequence::Options& options)
{
    if (!task->isRunning())
        return false;
    current->requestMotorStop(options);
    return true;
}
