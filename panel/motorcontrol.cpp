// SPDX-License-Identifier: GPL-3.0-or-later
#include "panel/motorcontrol.h"

#include "link/motorstop.h"
#include "link/serialusbcommandhandler.h"
#include "module/axisparametercatalogue.h"
#include "module/linksession.h"
#include "module/motorguard.h"
#include "module/pacedstop.h"
#include "monitor/capturerun.h"
#include "panel/tuningflow.h"
#include "widgets/wfocstatusflagsv.h"

MotorControl::MotorControl(SerialUSBCommandHandler* handler, QObject* parent)
    : QObject(parent)
    , handler(handler)
{
    using C = AxisParameterCatalogue;
    // A motion target other than 0 is watched by a process that outlives this one.
    motorGuard = new MotorGuard(this);
    motorGuard->watch(handler);
    connect(motorGuard, &MotorGuard::failed, this, &MotorControl::notice);
    // A new target the user sets during a paced stop is theirs.
    pacedStop = new PacedStop(handler, this);
    connect(pacedStop, &PacedStop::finished, this, &MotorControl::stopEnded);
    connect(handler, &SerialUSBCommandHandler::written, pacedStop,
            [this](char motorBank, char type, int value) {
                if (motorBank == 0 && value != 0 &&
                    (quint8(type) == C::TargetVelocity || quint8(type) == C::TargetCurrent))
                    pacedStop->cancel();
            });
}

MotorControl::~MotorControl()
{
    pacedStop->cancel();
}

void MotorControl::setWork(LinkSession* linkSession, TuningFlow* tuningFlow, CaptureRun* captureRun)
{
    session = linkSession;
    tuning = tuningFlow;
    capture = captureRun;
}

bool MotorControl::isTurning() const
{
    return motorGuard->isMotorTurning();
}

void MotorControl::stop(std::optional<quint32> statusWord)
{
    StopSequence::Options options;
    options.release = !statusWord || (*statusWord & (1u << WFOCStatusFlagsV::TorqueModeBit));
    if (tuning->isRunning()) {
        // The step or the tuning ends at its next exchange and brings the motor to rest.
        tuning->stop();
        emit notice(tr("motor stop sent"));
        return;
    }
    if (capture->isRunning()) {
        // The capture has the link: the stop goes out between two of its exchanges.
        capture->stopMotorBetweenExchanges(options);
        emit notice(tr("motor stop sent"));
        return;
    }
    if (!session->isOpen()) {
        emit notice(tr("motor stop: not connected"));
        return;
    }
    // Pressed again, it starts again: its first write is the urgent one.
    pacedStop->cancel();
    pacedStop->start(options);
    if (pacedStop->isRunning())
        emit notice(tr("motor stop sent; bringing the motor to rest"));
}

void MotorControl::stopNow()
{
    pacedStop->cancel();
    if (!isTurning() || !session->isOpen())
        return;
    // Whatever mode the module is in: braked, then the torque released, each write read back.
    const StopSequence stop = MotorStop::run(*handler, {});
    stopEnded(stop.stopped(), QString::fromStdString(stop.stopFailure()));
}

void MotorControl::leave()
{
    motorGuard->forget();
}

void MotorControl::cancel()
{
    pacedStop->cancel();
}

bool MotorControl::linkFree() const
{
    return session->isOpen() && !tuning->isRunning() && !capture->isRunning();
}

void MotorControl::stopEnded(bool stopped, const QString& failure)
{
    using C = AxisParameterCatalogue;
    if (!stopped) {
        // The guard keeps watching: a crash or a kill of this window still stops the motor.
        emit alert(tr("the motor could not be stopped (%1)").arg(failure));
        return;
    }
    // The motion panels show the targets the module holds now.
    if (linkFree()) {
        handler->read(0, char(C::TargetVelocity));
        handler->read(0, char(C::TargetCurrent));
    }
    emit notice(tr("motor stopped"));
}
