// SPDX-License-Identifier: GPL-3.0-or-later
#include "module/motorguard.h"

#include "link/diagnostic.h"
#include "link/portdevice.h"
#include "link/serialusbcommandhandler.h"
#include "link/zevaframe.h"
#include "module/axisparametercatalogue.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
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

namespace {

// The guard's control messages: 'A' address: the module the messages that follow concern (1
// until told); 'S' that module is to be stopped, 'D' it needs nothing; 'J' type value (4 bytes,
// most significant first) a value to put back there; 'K' its journal is empty again; 'Q' leave
// without sending.
QByteArray addressMessage(std::uint8_t address)
{
    QByteArray message(1, 'A');
    message.append(char(address));
    return message;
}

QByteArray journalMessage(int type, std::int32_t value)
{
    QByteArray message(1, 'J');
    message.append(char(std::uint8_t(type)));
    for (std::uint8_t byte : zeva::valueBytes(value))
        message.append(char(byte));
    return message;
}

} // namespace

MotorGuard::MotorGuard(QObject* parent)
    : QObject(parent)
{}

MotorGuard::~MotorGuard()
{
    std::lock_guard<std::mutex> lock(mutex);
    // Ending is not settling: a motor still marked turning, or values not yet put back, are
    // the guard's to take care of now.
    if (needed() && child > 0)
        handOver();
    else
        leave();
}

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

bool MotorGuard::needed() const
{
    return std::any_of(modules.begin(), modules.end(),
                       [](const auto& entry) { return entry.second.needed(); });
}

bool MotorGuard::isMotorTurning() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return std::any_of(modules.begin(), modules.end(),
                       [](const auto& entry) { return entry.second.turning(); });
}

std::vector<std::uint8_t> MotorGuard::turningModules() const
{
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::uint8_t> turning;
    for (const auto& [address, module] : modules)
        if (module.turning())
            turning.push_back(address);
    return turning;
}

bool MotorGuard::isArmed() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return child > 0;
}

std::uint8_t MotorGuard::address() const
{
    return watched ? watched->moduleAddress() : zeva::ModuleAddress;
}

void MotorGuard::watch(SerialUSBCommandHandler* handler)
{
    using H = SerialUSBCommandHandler;
    watched = handler;
    // Direct: the write goes out on the thread that makes it, right after this returns; the
    // handler still names the module it goes to.
    connect(
        handler, &H::aboutToWrite, this,
        [this, handler](char motorBank, char type, int value) {
            if (motorBank == 0 && value != 0)
                noteTarget(handler->exchangeAddress(), quint8(type), value);
        },
        Qt::DirectConnection);
    connect(
        handler, &H::writeUnanswered, this,
        [this, handler](char motorBank, char type, int) {
            if (motorBank == 0)
                noteUnanswered(handler->exchangeAddress(), quint8(type));
        },
        Qt::DirectConnection);
    connect(
        handler, &H::written, this,
        [this, handler](char motorBank, char type, int value) {
            if (motorBank == 0)
                noteTarget(handler->exchangeAddress(), quint8(type), value);
        },
        Qt::DirectConnection);
}

void MotorGuard::noteTarget(std::uint8_t address, int type, std::int32_t value)
{
    std::lock_guard<std::mutex> lock(mutex);
    Module& module = modules[address];
    if (type == AxisParameterCatalogue::TargetVelocity)
        module.velocity = value;
    else if (type == AxisParameterCatalogue::TargetCurrent)
        module.current = value;
    else
        return;
    module.unanswered.erase(type);
    tell(address);
    follow();
}

void MotorGuard::noteUnanswered(std::uint8_t address, int type)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (type != AxisParameterCatalogue::TargetVelocity &&
        type != AxisParameterCatalogue::TargetCurrent)
        return;
    modules[address].unanswered.insert(type);
    tell(address);
    // Armed while the port is there; one that went away (the likeliest cause) leaves a guard
    // that holds it as it is.
    if (device && device->isPortOpen())
        follow();
}

void MotorGuard::remember(int type, std::int32_t value)
{
    std::lock_guard<std::mutex> lock(mutex);
    const std::uint8_t at = address();
    Module& module = modules[at];
    if (module.journal.count(type))
        return;
    module.journal[type] = value;
    // Told before the value changes on the module: a death in between puts back what was there.
    send(addressMessage(at));
    send(journalMessage(type, value));
    tell(at);
    follow();
}

void MotorGuard::settled()
{
    std::lock_guard<std::mutex> lock(mutex);
    const std::uint8_t at = address();
    modules[at].journal.clear();
    send(addressMessage(at));
    send(QByteArray(1, 'K'));
    tell(at);
    follow();
}

void MotorGuard::tell(std::uint8_t address)
{
    send(addressMessage(address));
    send(QByteArray(1, modules[address].needed() ? 'S' : 'D'));
}

void MotorGuard::setDevice(PortDevice* newDevice)
{
    std::lock_guard<std::mutex> lock(mutex);
    device = newDevice;
    follow();
}

void MotorGuard::forget()
{
    std::lock_guard<std::mutex> lock(mutex);
    modules.clear();
    leave();
}

void MotorGuard::send(const QByteArray& message)
{
    if (control < 0)
        return;
    [[maybe_unused]] const ssize_t n =
        ::send(control, message.constData(), std::size_t(message.size()), MSG_NOSIGNAL);
}

void MotorGuard::follow()
{
    const int descriptor = device && device->isPortOpen() ? device->descriptor() : -1;
    if (!needed() || descriptor < 0) {
        leave();
        return;
    }
    if (child > 0 && descriptor == guardedDescriptor)
        return;
    // A guard on another port (or on one reopened) holds the wrong line.
    leave();
    if (!start(descriptor, device->isTelnet()))
        return;
    guardedDescriptor = descriptor;
    for (const auto& [at, module] : modules) {
        send(addressMessage(at));
        for (const auto& [type, value] : module.journal)
            send(journalMessage(type, value));
        send(QByteArray(1, module.needed() ? 'S' : 'D'));
    }
}

bool MotorGuard::start(int portDescriptor, bool telnet)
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
    char portArgument[] = "3";
    char controlArgument[] = "4";
    char telnetArgument[] = "telnet";
    char* const argv[] = {const_cast<char*>(program.constData()), portArgument, controlArgument,
                          telnet ? telnetArgument : nullptr, nullptr};
    pid_t pid = -1;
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

void MotorGuard::handOver()
{
    // The connection under the port stays for the guard when this process closes its part.
    if (device)
        device->leaveToHelper();
    Diagnostic(QtWarningMsg) << "motor guard" << int(child)
                             << "stops the motor and puts back what was changed";
    // The end of the socket is its signal; it is not waited for, and nothing kills it.
    ::close(control);
    control = -1;
    child = -1;
    guardedDescriptor = -1;
}

void MotorGuard::leave()
{
    if (control >= 0) {
        send(QByteArray(1, 'Q'));
        ::close(control);
        control = -1;
    }
    if (child > 0) {
        // It leaves at once; the port's lock it shares is free only once it has.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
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
    guardedDescriptor = -1;
}
