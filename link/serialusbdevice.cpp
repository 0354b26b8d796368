// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/serialusbdevice.h"

#include "link/diagnostic.h"
#include "link/linerate.h"

#include <QFile>
#include <QMutexLocker>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Read limits of serial-line mode: 10 ms between bytes, 10 ms + 1 ms per byte in total.
constexpr int ReadIntervalMs = 10;
constexpr int ReadTotalConstantMs = 10;
constexpr int ReadTotalPerByteMs = 1;
// Write limits: 10 ms + 1 ms per byte.
constexpr int WriteTotalConstantMs = 10;
constexpr int WriteTotalPerByteMs = 1;

speed_t speedFor(int baudrate)
{
    switch (baudrate) {
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
    case 460800:
        return B460800;
    case 921600:
        return B921600;
    case 1000000:
        return B1000000;
    default:
        return B0;
    }
}

int remainingMs(std::chrono::steady_clock::time_point deadline)
{
    using namespace std::chrono;
    const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    return left > 0 ? int(left) : 0;
}

} // namespace

SerialUSBDevice::SerialUSBDevice(const QString& portName)
    : PortDevice(portName)
{}

SerialUSBDevice::~SerialUSBDevice()
{
    if (portHandle >= 0)
        releasePort(portHandle);
}

void SerialUSBDevice::setBaudRate(int baudrate)
{
    useBaudRate = true;
    this->baudrate = baudrate;
}

QString SerialUSBDevice::devicePath(const QString& portName)
{
    if (portName.startsWith(QLatin1Char('/')))
        return portName;
    return QStringLiteral("/dev/") + portName;
}

bool SerialUSBDevice::isDeviceName(const QString& portName)
{
    return !portName.contains(QLatin1String("://"));
}

int SerialUSBDevice::openPort(const QString& path, int* error)
{
    // Non-blocking so that a line without carrier cannot hang the open itself; it stays so,
    // since every read and write waits with poll() and a limit of its own.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    struct termios probe;
    if (::tcgetattr(fd, &probe) != 0) {
        *error = ENOTTY;
        ::close(fd);
        return -1;
    }
    // Root gets past another program's exclusive flag: ask for it, so that a port in use stays
    // in use for everybody.
    int exclusive = 0;
    if (::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive) {
        *error = EBUSY;
        ::close(fd);
        return -1;
    }
    // The lock also keeps out a second open of this process.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        *error = EBUSY;
        ::close(fd);
        return -1;
    }
    ::ioctl(fd, TIOCEXCL);
    return fd;
}

void SerialUSBDevice::releasePort(int fd)
{
    // Only ports whose flag was clear are opened, so the flag on the line is ours. It belongs to
    // the terminal, not to this descriptor: a virtual port whose other end stays open would
    // otherwise keep it after we are gone.
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);
}

bool SerialUSBDevice::canOpen(const QString& portName)
{
    return openProblem(portName).isEmpty();
}

QString SerialUSBDevice::openProblem(const QString& portName)
{
    int error = 0;
    const int fd = openPort(devicePath(portName), &error);
    if (fd < 0)
        return reasonText(error);
    releasePort(fd);
    return {};
}

QStringList SerialUSBDevice::serialPorts(const QString& directory)
{
    const bool inDev = directory == QLatin1String("/dev");
    QStringList ports;
    for (const char* family : {"ttyS", "ttyUSB"}) {
        for (int n = 0; n < 32; ++n) {
            const QString name = QLatin1String(family) + QString::number(n);
            const QString path = directory + QLatin1Char('/') + name;
            // The same open as a connection, so a port in use (exclusive) is left out.
            if (canOpen(path))
                ports << (inDev ? name : path);
        }
    }
    return ports;
}

QString SerialUSBDevice::reasonText(int error)
{
    if (error == EBUSY)
        return QStringLiteral("the port is in use by another program");
    if (error == EACCES)
        return QStringLiteral("permission denied: run vure-cli udev-rule --install to open "
                              "the module's port without it, or add yourself to the group "
                              "dialout and log in again");
    if (error == ENOENT)
        return QStringLiteral("no such port");
    return QString::fromLocal8Bit(std::strerror(error));
}

bool SerialUSBDevice::open(OpenMode mode)
{
    if (mode == NotOpen)
        return isOpen();
    if (isOpen())
        return true;

    int error = 0;
    const int fd = openPort(devicePath(portNameText()), &error);
    if (fd < 0) {
        std::fputs(
            qPrintable(QStringLiteral("could not open: ") + portNameText() + QLatin1Char('\n')),
            stdout);
        std::fflush(stdout);
        setOpenError(reasonText(error));
        Diagnostic(QtWarningMsg) << "cannot open port" << portNameText() << openError();
        close();
        return false;
    }
    portHandle = fd;
    QString problem;
    if (!configure(&problem)) {
        setOpenError(problem);
        Diagnostic(QtWarningMsg) << "cannot open port" << portNameText() << problem;
        releasePort(portHandle);
        portHandle = -1;
        return false;
    }
    setOpenError({});
    QIODevice::open(mode | Unbuffered);
    setPortOpen(true);
    return true;
}

bool SerialUSBDevice::configure(QString* problem)
{
    ::tcgetattr(portHandle, &portConfig);
    // Every mode: raw binary bytes, no software flow control, nothing stripped or translated.
    portConfig.c_iflag &=
        ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
    portConfig.c_oflag &= ~tcflag_t(OPOST);
    portConfig.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // Reads return at once; readData does its own timing with poll().
    portConfig.c_cc[VMIN] = 0;
    portConfig.c_cc[VTIME] = 0;

    const speed_t speed = useBaudRate ? speedFor(baudrate) : B0;
    if (useBaudRate) {
        if (speed != B0)
            ::cfsetspeed(&portConfig, speed);
        portConfig.c_cflag &= ~tcflag_t(CSIZE | CSTOPB | PARENB | CRTSCTS);
        portConfig.c_cflag |= CS8 | CLOCAL | CREAD;
        portConfig.c_iflag &= ~tcflag_t(INPCK);
    }
    ::tcsetattr(portHandle, TCSANOW, &portConfig);
    // A rate without its own constant goes through the arbitrary-rate interface; either way
    // the line must have the rate afterwards, or the module would hear noise.
    if (useBaudRate && ((speed == B0 && !linerate::set(portHandle, baudrate)) ||
                        linerate::get(portHandle) != baudrate)) {
        *problem = QStringLiteral("the line does not take %1 baud").arg(baudrate);
        return false;
    }

    if (useBaudRate) {
        int rts = TIOCM_RTS;
        ::ioctl(portHandle, TIOCMBIC, &rts);
    }
    // Whatever arrived before we were listening belongs to nobody.
    ::tcflush(portHandle, TCIFLUSH);
    return true;
}

void SerialUSBDevice::close()
{
    // Never under an exchange of another thread: its descriptor would be gone (or another's).
    QMutexLocker locker(&portLock);
    if (!isPortOpen())
        return;
    releasePort(portHandle);
    portHandle = -1;
    setPortOpen(false);
}

qint64 SerialUSBDevice::bytesWaiting()
{
    QMutexLocker locker(&portLock);
    if (portHandle < 0)
        return -1;
    int count = 0;
    if (::ioctl(portHandle, FIONREAD, &count) != 0)
        return -1;
    return count + QIODevice::bytesAvailable();
}

qint64 SerialUSBDevice::readArrived(char* data, qint64 maxSize)
{
    QMutexLocker locker(&portLock);
    if (portHandle < 0)
        return -1;
    // The descriptor does not block: one read takes what is there.
    for (;;) {
        const ssize_t n = ::read(portHandle, data, size_t(maxSize));
        if (n > 0)
            return n;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        return -1; // end of file or an error: the line hung up
    }
}

bool SerialUSBDevice::waitForBytes(int ms)
{
    QMutexLocker locker(&portLock);
    if (portHandle < 0) {
        // Nothing to wait on: keep the caller's pace rather than spinning.
        if (ms > 0)
            ::usleep(useconds_t(ms) * 1000);
        return false;
    }
    struct pollfd pfd = {portHandle, POLLIN, 0};
    int result;
    do {
        result = ::poll(&pfd, 1, ms);
    } while (result < 0 && errno == EINTR);
    return result > 0;
}

bool SerialUSBDevice::isGone()
{
    QMutexLocker locker(&portLock);
    if (portHandle < 0)
        return false;
    struct pollfd pfd = {portHandle, 0, 0};
    if (::poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)))
        return true;
    // A name made again for another device (a re-plugged module, a new link) is not this port.
    struct stat opened
    {
    }, named{};
    if (::fstat(portHandle, &opened) != 0)
        return true;
    if (::stat(QFile::encodeName(devicePath(portNameText())).constData(), &named) != 0)
        return true;
    return opened.st_rdev != named.st_rdev || opened.st_ino != named.st_ino;
}

qint64 SerialUSBDevice::readData(char* data, qint64 maxSize)
{
    QMutexLocker locker(&portLock);
    if (portHandle < 0 || maxSize <= 0)
        return 0;
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(ReadTotalConstantMs +
                                                                   ReadTotalPerByteMs * maxSize);
    qint64 got = 0;
    while (got < maxSize) {
        const int left = remainingMs(deadline);
        const int timeout = got == 0 ? left : std::min(left, ReadIntervalMs);
        struct pollfd pfd = {portHandle, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, timeout);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        const ssize_t n = ::read(portHandle, data + got, size_t(maxSize - got));
        if (n > 0)
            got += n;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    return got;
}

qint64 SerialUSBDevice::writeData(const char* data, qint64 size)
{
    QMutexLocker locker(&portLock);
    if (portHandle < 0)
        return -1;
    // A stuck line fails the write within its limit instead of blocking the caller.
    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::milliseconds(WriteTotalConstantMs + WriteTotalPerByteMs * size);
    qint64 written = 0;
    while (written < size) {
        const ssize_t n = ::write(portHandle, data + written, size_t(size - written));
        if (n > 0) {
            written += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            const int left = remainingMs(deadline);
            struct pollfd pfd = {portHandle, POLLOUT, 0};
            if (left <= 0 || ::poll(&pfd, 1, left) <= 0)
                break;
        } else {
            break;
        }
    }
    if (written < size) {
        // What did not go out would only reach the module as part of a later request.
        ::tcflush(portHandle, TCOFLUSH);
        Diagnostic(QtWarningMsg) << "write on" << portNameText()
                                 << "did not complete:" << int(written) << "of" << int(size)
                                 << "bytes";
        return -1;
    }
    return written;
}
