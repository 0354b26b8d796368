// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>

#include <optional>

class CaptureRun;
class LinkSession;
class MotorGuard;
class PacedStop;
class SerialUSBCommandHandler;
class TuningFlow;

// Stop motor, whoever has the link: a step or a tuning ends and brings the motor to rest itself,
// a capture sends the stop between two of its exchanges, otherwise the motor is brought to rest
// a few exchanges at a time while the window answers. The guard that outlives the window follows
// every target written.
class MotorControl : public QObject
{
    Q_OBJECT

public:
    MotorControl(SerialUSBCommandHandler* handler, QObject* parent = nullptr);
    // Hands what is left to do to the guard: a motor still marked turning, values to put back.
    ~MotorControl() override;

    // The link and the work that may hold it, once they exist.
    void setWork(LinkSession* session, TuningFlow* tuning, CaptureRun* capture);
    MotorGuard* guard() const { return motorGuard; }
    bool isTurning() const;

    // statusWord: the module's status flags, when known. The torque goes too unless the module is
    // known not to be in torque mode: once the velocity loop has braked the motor, so that it
    // does not coast.
    void stop(std::optional<quint32> statusWord);
    // Nobody is there to wait (the link or the window ends): braked and released now, each
    // write read back.
    void stopNow();
    // The user leaves the motor as it is: the guard leaves without stopping anything.
    void leave();
    // The link is going: a stop under way ends.
    void cancel();
    // How a stop ended, whichever way it was made.
    void stopEnded(bool stopped, const QString& failure);

signals:
    void notice(const QString& text);
    void alert(const QString& text);

private:
    bool linkFree() const;

    SerialUSBCommandHandler* handler;
    LinkSession* session = nullptr;
    TuningFlow* tuning = nullptr;
    CaptureRun* capture = nullptr;
    MotorGuard* motorGuard;
    PacedStop* pacedStop;
};
