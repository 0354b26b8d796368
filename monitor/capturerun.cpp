// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/capturerun.h"

#include "link/exchangeresult.h"

#include <QMetaObject>
#include <QThread>

CaptureRun::CaptureRun(QObject* parent)
    : QObject(parent)
{
    qRegisterMetaType<Capture::End>();
}

CaptureRun::~CaptureRun()
{
    if (thread) {
        current->requestStop();
        thread->wait();
        delete thread;
    }
}

bool CaptureRun::start(SerialUSBCommandHandler& handler, const Capture::Settings& settings)
{
    if (thread)
        return false;
    current = std::make_unique<Capture>(handler, settings);
    current->setWriteReport([this](int type, const ExchangeResult& result) {
        const bool answered = result.isAnswered();
        const std::int32_t value = result.value();
        QMetaObject::invokeMethod(
            this, [this, type, answered, value] { emit written(type, answered, value); },
            Qt::QueuedConnection);
    });
    current->setMotorStopReport([this](bool stopped, const QString& failure) {
        QMetaObject::invokeMethod(
            this, [this, stopped, failure] { emit motorStopEnded(stopped, failure); },
            Qt::QueuedConnection);
    });
    Capture* capture = current.get();
    auto end = std::make_shared<Capture::End>(Capture::End::Stopped);
    outcome = end;
    thread = QThread::create([capture, end] { *end = capture->run(); });
    connect(thread, &QThread::finished, this, [this, end] {
        // Already taken care of by stopAndWait() when it is not this run's any more.
        if (thread && outcome == end)
            ended(*end);
    });
    thread->start();
    return true;
}

void CaptureRun::ended(Capture::End end)
{
    thread->wait();
    delete thread;
    thread = nullptr;
    outcome.reset();
    emit finished(end);
}

void CaptureRun::stopAndWait()
{
    if (!thread)
        return;
    current->requestStop();
    thread->wait();
    ended(*outcome);
}

void CaptureRun::stop()
{
    if (thread)
        current->requestStop();
}

void CaptureRun::sendBetweenExchanges(const QList<std::pair<int, std::int32_t>>& writes)
{
    if (thread)
        current->requestWrites(writes);
}

bool CaptureRun::stopMotorBetweenExchanges(const StopSequence::Options& options)
{
    if (!thread)
        return false;
    current->requestMotorStop(options);
    return true;
}
