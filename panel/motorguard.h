// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <sys/types.h>

class PortDevice;

// While a target velocity or target current other than 0 is set, a guard process (vure-guard)
// holds a duplicate of the port's descriptor and one end of a socket whose other end this
// process holds: when this process ends without having sent the stop itself, SIGKILL and
// crashes included, the guard sends target velocity 0 and target current 0, then leaves.
class MotorGuard : public QObject
{
    Q_OBJECT

public:
    explicit MotorGuard(QObject* parent = nullptr);
    // A normal end: the guard leaves without sending; whoever ends decided about the motor.
    ~MotorGuard() override;

    // Where vure-guard is: beside this program, or in libexec/vure beside its bin folder.
    static QString program();

    // The module took a motion target: one other than 0 arms the guard, both at 0 disarm it.
    void noteTarget(int type, std::int32_t value);
    // The port the targets went to; none while the link is not open. The guard follows it.
    void setDevice(PortDevice* device);
    // The targets are known to be 0, or no longer the user's concern: the guard leaves.
    void forget();

    bool isMotorTurning() const { return velocity != 0 || current != 0; }
    bool isArmed() const { return child > 0; }

signals:
    // The guard could not be started: the motor is not watched. Said once per arming.
    void failed(const QString& reason);

private:
    void follow();
    bool start(int portDescriptor);
    void leave();

    PortDevice* device = nullptr;
    std::int32_t velocity = 0;
    std::int32_t current = 0;
    pid_t child = -1;
    int control = -1;
    int guardedDescriptor = -1;
};
