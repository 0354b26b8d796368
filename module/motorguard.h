// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <sys/types.h>
#include <vector>

class PortDevice;
class SerialUSBCommandHandler;

// While a target velocity or target current other than 0 is set, or an experiment has values
// to put back, a guard process (vure-guard) holds a duplicate of the port's descriptor and one
// end of a socket whose other end this process holds. When this process ends without having
// settled things itself, SIGKILL and crashes included, the guard brings the motor to rest, puts
// back what its journal holds (each value read back), and leaves.
//
// Thread-safe: an experiment on a worker thread keeps the journal while the window notes
// targets on its own.
class MotorGuard : public QObject
{
    Q_OBJECT

public:
    explicit MotorGuard(QObject* parent = nullptr);
    // With a motor still marked turning or a journal not empty, the guard is left to do its
    // work (it starts at once); otherwise it leaves without sending.
    ~MotorGuard() override;

    // Where vure-guard is: beside this program, or in libexec/vure beside its bin folder.
    static QString program();

    // Follows every write on the link, from any thread: a motion target other than 0 arms the
    // guard before it goes out (a death between the write and its answer still stops the
    // motor); both taken back to 0 by the module disarm it. A write left unanswered keeps it
    // armed, and so does a 0 left unanswered (or not sent: the link was gone): the motor counts
    // as turning until a write of that target is answered, so that whoever was told that it
    // could not be stopped is asked about it again, and a death meanwhile still stops it.
    void watch(SerialUSBCommandHandler* handler);
    // A value an experiment is about to change, to be put back if this process dies before it
    // does so itself. The first value remembered for a parameter is the one kept.
    void remember(int type, std::int32_t value);
    // Everything remembered was put back: the journal is empty again.
    void settled();
    // The port the targets went to; none while the link is not open. The guard follows it.
    void setDevice(PortDevice* device);
    // The targets are known to be 0, or no longer the user's concern: the guard leaves.
    void forget();

    // Any module on the line, as far as this process knows.
    bool isMotorTurning() const;
    // The modules whose motor counts as turning, by address.
    std::vector<std::uint8_t> turningModules() const;
    bool isArmed() const;

signals:
    // The guard could not be started: the motor is not watched. Said once per arming.
    void failed(const QString& reason);

private:
    // What the guard holds for one module on the line.
    struct Module
    {
        std::int32_t velocity = 0;
        std::int32_t current = 0;
        // Targets whose last write went out without an answer (until one is answered).
        std::set<int> unanswered;
        std::map<int, std::int32_t> journal;
        bool turning() const { return velocity != 0 || current != 0 || !unanswered.empty(); }
        bool needed() const { return turning() || !journal.empty(); }
    };

    bool needed() const;
    // The module at the address the watched link talks to now.
    std::uint8_t address() const;
    // The module holds a motion target as far as this process knows.
    void noteTarget(std::uint8_t address, int type, std::int32_t value);
    // A target write went without an answer: whether the module took it is unknown.
    void noteUnanswered(std::uint8_t address, int type);
    // The rest hold the lock.
    void follow();
    // Tells the guard whether it has anything to do for the module at address.
    void tell(std::uint8_t address);
    bool start(int portDescriptor, bool telnet);
    void send(const QByteArray& message);
    void leave();
    void handOver();

    mutable std::mutex mutex;
    PortDevice* device = nullptr;
    SerialUSBCommandHandler* watched = nullptr;
    std::map<std::uint8_t, Module> modules;
    pid_t child = -1;
    int control = -1;
    int guardedDescriptor = -1;
};
