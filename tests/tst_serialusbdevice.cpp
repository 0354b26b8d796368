// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/linerate.h"
#include "link/serialusbdevice.h"
#include "sim/virtualmoduleserver.h"
#include "tests/support/messagecapture.h"
#include "tests/support/stdoutcapture.h"
#include "tests/support/wire.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

// Each test slot runs against a port provided by a fresh VirtualModuleServer created in init.
class TestSerialUSBDevice : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void openFailure_data();
    void openFailure();
    void permissionDeniedNamesTheRule();
    void bytesWaitingInEachState();
    void secondOpenKeepsPort();
    void exclusiveUse();
    void serialLineSettings();
    void usbModeKeepsLineRate();
    void exchangeBytes();
    void readTimesOut();
    void foreignExclusiveFlagRespected();
    void rateWithoutConstant();
    void stuckLineFailsTheWrite();

private:
    std::unique_ptr<VirtualModuleServer> server;
    QString port() const { return QString::fromStdString(server->devicePath()); }
};

void TestSerialUSBDevice::init()
{
    server = std::make_unique<VirtualModuleServer>();
    // A server that fails to start fails the test before its slot runs.
    QVERIFY(server->start());
}

void TestSerialUSBDevice::cleanup()
{
    server.reset();
}

// A missing port fails with "no such port" whether named bare or by absolute path. /dev/null
// exists but is no terminal, so setting it up fails with the ENOTTY text "Inappropriate ioctl for
// device".
void TestSerialUSBDevice::openFailure_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no such port") << "ttyVURE99"
                                  << "no such port";
    QTest::newRow("absolute path") << "/nonexistent/ttyACM0"
                                   << "no such port";
    QTest::newRow("not a terminal") << "/dev/null"
                                    << "Inappropriate ioctl";
}

// A failed open prints "could not open:" and the name to stdout and emits one warning holding the
// reason. Afterwards the device is closed both as a QIODevice and as a port, and bytesWaiting is
// -1.
void TestSerialUSBDevice::openFailure()
{
    QFETCH(QString, name);
    QFETCH(QString, reason);

    MessageCapture messages;
    StdoutCapture out;
    SerialUSBDevice device(name);
    QVERIFY(!device.open(QIODevice::ReadWrite));
    QCOMPARE(out.text(), QByteArray("could not open: ") + name.toUtf8() + "\n");
    QVERIFY(!device.isOpen());
    QVERIFY(!device.isPortOpen());
    QCOMPARE(device.bytesWaiting(), qint64(-1));
    QVERIFY(device.openError().contains(reason));
    // The cause, for the user who has to fix it.
    QCOMPARE(messages.lines(QtWarningMsg).size(), 1);
    QVERIFY2(messages.lines(QtWarningMsg).first().contains(reason),
             qPrintable(messages.lines(QtWarningMsg).first()));
}

void TestSerialUSBDevice::permissionDeniedNamesTheRule()
{
    // What to do about it, where the user reads it.
    const QString said = SerialUSBDevice::reasonText(EACCES);
    // The advice text comes first, so the user sees what to run before any system detail.
    QVERIFY2(said.startsWith("permission denied: run vure-cli udev-rule --install"),
             qPrintable(said));
    // Root bypasses file permission bits, so the real open below would succeed and cannot be
    // tested.
    if (::geteuid() == 0)
        return; // root opens whatever the mode says
    QTemporaryDir dir;
    const QString path = dir.filePath("ttyLOCKED");
    QFile locked(path);
    QVERIFY(locked.open(QIODevice::WriteOnly));
    locked.close();
    // Clearing every permission bit makes a read-write open fail with EACCES for a normal user,
    // and openError must then include the advice text.
    QVERIFY(locked.setPermissions({}));
    MessageCapture messages;
    StdoutCapture out;
    SerialUSBDevice device(path);
    QVERIFY(!device.open(QIODevice::ReadWrite));
    QVERIFY(device.openError().contains(said));
}

// bytesWaiting is -1 whenever the port is not open, whether never opened or already closed, and
// otherwise the count of queued input bytes.
void TestSerialUSBDevice::bytesWaitingInEachState()
{
    SerialUSBDevice device(port());
    QCOMPARE(device.bytesWaiting(), qint64(-1)); // never opened: nothing to wait for
    QVERIFY(device.open(QIODevice::ReadWrite));
    QVERIFY(device.isPortOpen());
    QCOMPARE(device.bytesWaiting(), qint64(0));
    server->sendRaw({1, 2, 3});
    // QTRY_COMPARE retries until its default timeout, so the three bytes need not be queued the
    // moment sendRaw returns.
    QTRY_COMPARE(device.bytesWaiting(), qint64(3));
    device.close();
    QVERIFY(!device.isPortOpen());
    QVERIFY(device.isOpen()); // the framework's notion of open is not reset by close()
    QCOMPARE(device.bytesWaiting(), qint64(-1));
    device.close(); // closing twice does nothing
    QCOMPARE(device.bytesWaiting(), qint64(-1));
}

// Opening an already open device returns true without reopening the port, so input already queued
// stays.
void TestSerialUSBDevice::secondOpenKeepsPort()
{
    SerialUSBDevice device(port());
    QVERIFY(device.open(QIODevice::ReadWrite));
    server->sendRaw({7, 7});
    QTRY_COMPARE(device.bytesWaiting(), qint64(2));
    // A reopen would flush these bytes.
    QVERIFY(device.open(QIODevice::ReadWrite));
    QCOMPARE(device.bytesWaiting(), qint64(2));
}

// The first holder makes the port unavailable: canOpen is false, and a second open fails with a
// message saying it is in use. Once the first closes, canOpen is true again and a new device
// opens.
void TestSerialUSBDevice::exclusiveUse()
{
    SerialUSBDevice first(port());
    QVERIFY(first.open(QIODevice::ReadWrite));
    QVERIFY(!SerialUSBDevice::canOpen(port()));

    MessageCapture messages;
    StdoutCapture out;
    SerialUSBDevice second(port());
    QVERIFY(!second.open(QIODevice::ReadWrite));
    QCOMPARE(out.text(), QByteArray("could not open: ") + port().toUtf8() + "\n");
    QVERIFY(messages.contains(QStringLiteral("in use")));

    first.close();
    QVERIFY(SerialUSBDevice::canOpen(port()));
    SerialUSBDevice third(port());
    QVERIFY(third.open(QIODevice::ReadWrite));
}

// The observer turns on flow control, CR translation, stripping, canonical mode, echo, signals,
// two stop bits and parity. Opening at 115200 must clear all of these and set 8-bit characters,
// leaving a raw line.
void TestSerialUSBDevice::serialLineSettings()
{
    // A descriptor opened before the device sees the terminal's settings as the device left them.
    const int observer = ::open(server->devicePath().c_str(), O_RDWR | O_NOCTTY);
    QVERIFY(observer >= 0);
    struct termios before;
    ::tcgetattr(observer, &before);
    before.c_iflag |= IXON | IXOFF | ICRNL | ISTRIP;
    before.c_oflag |= OPOST;
    before.c_lflag |= ICANON | ECHO | ISIG;
    before.c_cflag |= CSTOPB | PARENB | CRTSCTS;
    ::tcsetattr(observer, TCSANOW, &before);

    SerialUSBDevice device(port());
    device.setBaudRate(115200);
    QVERIFY(device.open(QIODevice::ReadWrite));

    struct termios after;
    QCOMPARE(::tcgetattr(observer, &after), 0);
    QCOMPARE(::cfgetospeed(&after), speed_t(B115200));
    QCOMPARE(::cfgetispeed(&after), speed_t(B115200));
    // Masking with CSIZE isolates the character size field, which must be exactly CS8.
    QCOMPARE(after.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(after.c_cflag & (CSTOPB | PARENB | CRTSCTS), tcflag_t(0));
    QCOMPARE(after.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP | INPCK), tcflag_t(0));
    QCOMPARE(after.c_oflag & OPOST, tcflag_t(0));
    QCOMPARE(after.c_lflag & (ICANON | ECHO | ISIG), tcflag_t(0));
    ::close(observer);
}

// With no rate set, opening keeps the line's existing speed (4800 here) and stop bits, yet still
// clears IXON.
void TestSerialUSBDevice::usbModeKeepsLineRate()
{
    const int observer = ::open(server->devicePath().c_str(), O_RDWR | O_NOCTTY);
    QVERIFY(observer >= 0);
    struct termios before;
    ::tcgetattr(observer, &before);
    ::cfsetspeed(&before, B4800);
    before.c_cflag |= CSTOPB;
    before.c_iflag |= IXON;
    ::tcsetattr(observer, TCSANOW, &before);

    SerialUSBDevice device(port());
    QVERIFY(device.open(QIODevice::ReadWrite));
    struct termios after;
    ::tcgetattr(observer, &after);
    QCOMPARE(::cfgetospeed(&after), speed_t(B4800));
    QVERIFY(after.c_cflag & CSTOPB);
    QCOMPARE(after.c_iflag & IXON, tcflag_t(0)); // raw all the same
    ::close(observer);
}

// A request is written whose bytes include CR (0x0d) and XON (0x11), which ICRNL and IXON would
// alter or swallow on a cooked line. The server must receive it byte for byte, and its nine-byte
// reply must read back whole.
void TestSerialUSBDevice::exchangeBytes()
{
    SerialUSBDevice device(port());
    QVERIFY(device.open(QIODevice::ReadWrite));
    // Bytes that look like line-discipline controls must pass unchanged.
    const zeva::Frame request = zeva::assemble(1, 6, 0x0d, 0x11, 0x0a130300);
    QCOMPARE(device.write(reinterpret_cast<const char*>(request.data()), 9), qint64(9));
    QTRY_COMPARE(server->receivedFrames().size(), std::size_t(1));
    QCOMPARE(hexOf(server->receivedFrames().front()), hexOf(request));

    QTRY_COMPARE(device.bytesWaiting(), qint64(9));
    zeva::Frame reply{};
    QCOMPARE(device.read(reinterpret_cast<char*>(reply.data()), 9), qint64(9));
    // The fourth reply byte echoes the request's command, 6.
    QCOMPARE(int(reply[3]), 6);
}

// With nothing sent by the server, read returns 0 rather than blocking. For 9 bytes the wait is 10
// + 9 = 19 ms, hence the lower bound of 15.
void TestSerialUSBDevice::readTimesOut()
{
    SerialUSBDevice device(port());
    device.setBaudRate(9600);
    QVERIFY(device.open(QIODevice::ReadWrite));
    char buffer[9];
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(device.read(buffer, 9), qint64(0));
    // 10 ms plus 1 ms per byte, with room for a loaded machine.
    QVERIFY2(timer.elapsed() >= 15 && timer.elapsed() < 500,
             qPrintable(QString::number(timer.elapsed())));
}

// Another descriptor sets TIOCEXCL, and openProblem must report the port as in use while the
// device's open fails. The foreign flag must still be set afterwards. After that descriptor lets
// go, the device's own open sets the flag and its close clears it.
void TestSerialUSBDevice::foreignExclusiveFlagRespected()
{
    // Another program holds the line exclusively; being root does not make it ours.
    const int other = ::open(server->devicePath().c_str(), O_RDWR | O_NOCTTY);
    QVERIFY(other >= 0);
    QCOMPARE(::ioctl(other, TIOCEXCL), 0);
    QCOMPARE(SerialUSBDevice::openProblem(port()),
             QString("the port is in use by another program"));
    StdoutCapture out;
    SerialUSBDevice device(port());
    QVERIFY(!device.open(QIODevice::ReadWrite));
    int exclusive = 0;
    QCOMPARE(::ioctl(other, TIOCGEXCL, &exclusive), 0);
    QCOMPARE(exclusive, 1); // still the other program's
    ::ioctl(other, TIOCNXCL);
    ::close(other);

    // Our own flag is cleared when we let go.
    QVERIFY(device.open(QIODevice::ReadWrite));
    const int observer = ::open(server->devicePath().c_str(), O_RDWR | O_NOCTTY);
    QVERIFY(observer >= 0);
    QCOMPARE(::ioctl(observer, TIOCGEXCL, &exclusive), 0);
    QCOMPARE(exclusive, 1);
    device.close();
    QCOMPARE(::ioctl(observer, TIOCGEXCL, &exclusive), 0);
    QCOMPARE(exclusive, 0);
    ::close(observer);
}

// 14400 has no B constant in termios. The device must still program it, and linerate::get, called
// on a separate descriptor, must read back 14400.
void TestSerialUSBDevice::rateWithoutConstant()
{
    SerialUSBDevice device(port());
    device.setBaudRate(14400);
    QVERIFY(device.open(QIODevice::ReadWrite));
    const int observer = ::open(server->devicePath().c_str(), O_RDWR | O_NOCTTY);
    QVERIFY(observer >= 0);
    QCOMPARE(linerate::get(observer), 14400);
    ::close(observer);
}

void TestSerialUSBDevice::stuckLineFailsTheWrite()
{
    // A line whose other end never reads: once the kernel's buffer is full a write must give up
    // within its limit instead of blocking.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(master >= 0);
    QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
    // ptsname gives the path of the slave side of the new pseudo-terminal. Its master is never
    // read, so written bytes pile up in the kernel buffer until writes stop fitting.
    SerialUSBDevice device(QString::fromLocal8Bit(::ptsname(master)));
    device.setBaudRate(9600);
    QVERIFY(device.open(QIODevice::ReadWrite));
    MessageCapture messages;
    const QByteArray frame(9, '\x55');
    QElapsedTimer timer;
    qint64 slowest = 0;
    bool failed = false;
    // The loop writes 9-byte frames until one write comes up short. It is capped at 200000 frames
    // (1.8 MB), and it tracks the slowest single write so that no write blocked for a second or
    // more.
    for (int i = 0; i < 200000 && !failed; ++i) {
        timer.start();
        failed = device.write(frame) != frame.size();
        slowest = qMax(slowest, timer.elapsed());
    }
    QVERIFY(failed);
    QVERIFY2(slowest < 1000, qPrintable(QString::number(slowest)));
    QVERIFY(messages.contains("did not complete"));
    device.close();
    ::close(master);
}

QTEST_GUILESS_MAIN(TestSerialUSBDevice)
#include "tst_serialusbdevice.moc"
