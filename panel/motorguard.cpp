// SPDX-License-Identifier: GPL-3.0-or-later
#include "panel/motorguard.h"

#include "link/diagnostic.h"
#include "link/portdevice.h"
#include "panel/axisparametercatalogue.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

MotorGuard::MotorGuard(QObject* parent)
    : QObject(parent)
{}

MotorGuard::~MotorGuard()
{
    leave();
}

// The environment variable wins whenever it is set and not empty. Otherwise the program looks
// beside this executable, then in libexec/vure one level up, and returns the canonical path of the
// first executable file found. An empty result makes start() report that the motor is not watched.
QString MotorGuard::program()
{
    // A build's tests run their programs from elsewhere and name it.
    const QString named = qEnvironmentVariable("VURE_GUARD");
    if (!named.isEmpty())
        return named;
    const QDir here(QCoreApplication::applicationDirPath());
    for (const QString& candidate : {here.filePath(QStringLiteral("vure-guard")),
                                     here.filePath(QStringLiteral("../libexec/vure/vure-guard"))}) {
        if (QFileInfo(candidate).isExecutable())
            return QFileInfo(candidate).canonicalFilePath();
    }
    return {};
}

// Other parameter types return without re-evaluating anything. The two targets are tracked
// separately: after velocity 1000 and then current 0, the motor still counts as turning. Only when
// both are 0 does follow() end the guard.
void MotorGuard::noteTarget(int type, std::int32_t value)
{
    if (type == AxisParameterCatalogue::TargetVelocity)
        velocity = value;
    else if (type == AxisParameterCatalogue::TargetCurrent)
        current = value;
    else
        return;
    follow();
}

void MotorGuard::setDevice(PortDevice* newDevice)
{
    // A null device, or a port that has been closed, gives follow() no descriptor, so the guard
    // leaves.
    device = newDevice;
    follow();
}

void MotorGuard::forget()
{
    // Zeroing both targets first means a later follow() will not re-arm the guard until a new
    // target other than 0 is noted.
    velocity = 0;
    current = 0;
    leave();
}

void MotorGuard::follow()
{
    const int descriptor = device && device->isPortOpen() ? device->descriptor() : -1;
    if (!isMotorTurning() || descriptor < 0) {
        leave();
        return;
    }
    // Repeated non-zero targets on the same open port return here, so they never spawn a second
    // guard.
    if (isArmed() && descriptor == guardedDescriptor)
        return;
    // A guard on another port (or on one reopened) holds the wrong line.
    leave();
    // If spawning fails, guardedDescriptor stays -1 and isArmed() stays false, so the next target
    // or device change tries again.
    if (!start(descriptor))
        return;
    guardedDescriptor = descriptor;
}

bool MotorGuard::start(int portDescriptor)
{
    const QString path = program();
    if (path.isEmpty()) {
        emit failed(tr("the motor is not watched: vure-guard was not found"));
        return false;
    }
    int ends[2];
    // A socket rather than a pipe: a write to a guard that is gone fails instead of killing
    // this process with SIGPIPE.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        emit failed(
            tr("the motor is not watched: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only these two reach the guard; dup2 clears close-on-exec on the copies.
    posix_spawn_file_actions_adddup2(&actions, portDescriptor, 3);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 4);
    const QByteArray program = QFile::encodeName(path);
    // These arguments tell the guard which descriptor numbers hold the port and the control
    // socket. They must match the dup2 targets above.
    char portArgument[] = "3";
    char controlArgument[] = "4";
    char* const argv[] = {const_cast<char*>(program.constData()), portArgument, controlArgument,
                          nullptr};
    pid_t pid = -1;
    // posix_spawn returns its error number rather than setting errno, which is why the message
    // below is built from that return value.
    const int error = ::posix_spawn(&pid, program.constData(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (error != 0) {
        ::close(ends[0]);
        emit failed(
            tr("the motor is not watched: %1").arg(QString::fromLocal8Bit(std::strerror(error))));
        return false;
    }
    child = pid;
    control = ends[0];
    Diagnostic() << "motor guard" << int(pid) << "watches" << device->portNameText();
    return true;
}

void MotorGuard::leave()
{
    // The quit byte is sent without raising SIGPIPE, and its result is ignored: if the guard is
    // already gone, the send simply fails.
    if (control >= 0) {
        const char quit = 'Q';
        [[maybe_unused]] const ssize_t n = ::send(control, &quit, 1, MSG_NOSIGNAL);
        ::close(control);
        control = -1;
    }
    if (child > 0) {
        // It leaves at once; the port's lock it shares is free only once it has.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        // The child is polled about every millisecond. For example, a guard that exits after 3 ms
        // ends the loop on a later poll. One still running after 500 ms is killed and waited for
        // without a timeout, so no zombie is left.
        while (::waitpid(child, nullptr, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(child, SIGKILL);
                ::waitpid(child, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        child = -1;
    }
    // Reset in every case so that the next follow() treats the port as unguarded.
    guardedDescriptor = -1;
}
