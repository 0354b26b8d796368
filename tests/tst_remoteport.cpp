// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/mainwindow.h"
#include "link/portdevice.h"
#include "link/telnetcodec.h"
#include "panel/vure.h"
#include "sim/virtualmoduleserver.h"
#include "tests/support/portserver.h"
#include "tests/support/stallprobe.h"
#include "widgets/elidedlabel.h"
#include "widgets/wconnection.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <atomic>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// A TCP listener on 127.0.0.1 run by a script of its own: what a server that is not ser2net
// does on each connection.
class ScriptedServer
{
public:
    enum class Script
    {
        Silent,       // takes the connection, says nothing
        OtherBaudRate // a Telnet COM-port server whose line stays at 9600 baud
    };

    explicit ScriptedServer(Script script)
        : script(script)
    {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener, 4);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        worker = std::thread([this] { serve(); });
    }
    ~ScriptedServer()
    {
        running = false;
        worker.join();
        ::close(listener);
    }
    QString address(const char* scheme) const
    {
        return QStringLiteral("%1://127.0.0.1:%2").arg(QLatin1String(scheme)).arg(port);
    }
    // Data bytes that reached it outside Telnet commands.
    int dataBytes() const { return received.load(); }

private:
    void serve()
    {
        while (running) {
            struct pollfd pfd = {listener, POLLIN, 0};
            if (::poll(&pfd, 1, 20) <= 0)
                continue;
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0)
                continue;
            talk(fd);
            ::close(fd);
        }
    }
    void talk(int fd)
    {
        using T = TelnetCodec;
        if (script == Script::OtherBaudRate) {
            const std::uint8_t offer[] = {T::Iac,    T::Do,     T::ComPort, T::Iac,
                                          T::Will,   T::Binary, T::Iac,     T::Do,
                                          T::Binary, T::Iac,    T::Will,    T::SuppressGoAhead};
            [[maybe_unused]] auto n = ::send(fd, offer, sizeof offer, MSG_NOSIGNAL);
        }
        TelnetCodec codec;
        std::vector<std::uint8_t> data, replies;
        while (running) {
            struct pollfd pfd = {fd, POLLIN, 0};
            if (::poll(&pfd, 1, 20) <= 0)
                continue;
            std::uint8_t buffer[256];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            if (script == Script::Silent) {
                received += int(n);
                continue;
            }
            std::vector<std::uint8_t> raw(buffer, buffer + n);
            // A SET-BAUDRATE command gets 9600 back, whatever it asked for.
            for (std::size_t i = 0; i + 3 < raw.size(); ++i) {
                if (raw[i] == T::Iac && raw[i + 1] == T::Sb && raw[i + 2] == T::ComPort &&
                    raw[i + 3] == T::SetBaudRate) {
                    const std::vector<std::uint8_t> answer =
                        TelnetCodec::comPortCommand(T::SetBaudRate + T::ServerOffset, 9600);
                    [[maybe_unused]] auto sent =
                        ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
                }
            }
            codec.feed(raw.data(), raw.size(), &data, &replies);
            received = int(data.size());
        }
    }

    Script script;
    int listener = -1;
    int port = 0;
    std::atomic<bool> running{true};
    std::atomic<int> received{0};
    std::thread worker;
};

} // namespace

// A module on another machine, through Debian's ser2net: the same commands, the same bytes at
// the module, the same files, as over its own port.
class TestRemotePort : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void sameAsOverTheLocalPort_data();
    void sameAsOverTheLocalPort();
    void baudRateReachesTheServersLine();
    void lostMidway_data();
    void lostMidway();
    void failuresAreFastAndSendNothing_data();
    void failuresAreFastAndSendNothing();
    void refusedRateFailsTheOpen();
    void windowConnectsAndReconnects();

private:
    struct Result
    {
        int code;
        QString out;
        QString err;
        qint64 ms;
    };
    Result cli(const QString& port, const QStringList& arguments);
    QString localPort() const { return QString::fromStdString(module->devicePath()); }

    std::unique_ptr<VirtualModuleServer> module;
    std::unique_ptr<PortServer> server;
    std::unique_ptr<QTemporaryDir> dir;
};

void TestRemotePort::init()
{
    module = std::make_unique<VirtualModuleServer>();
    module->freezeMotor(true);
    QVERIFY(module->start());
    server = std::make_unique<PortServer>(localPort());
    QString why;
    QVERIFY2(server->start(&why), qPrintable(why));
    dir = std::make_unique<QTemporaryDir>();
}

void TestRemotePort::cleanup()
{
    server.reset();
    module.reset();
    dir.reset();
}

TestRemotePort::Result TestRemotePort::cli(const QString& port, const QStringList& arguments)
{
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    process.start(qEnvironmentVariable("VURE_CLI"), QStringList{"--port", port} + arguments);
    if (!process.waitForFinished(30000))
        return {-1, {}, QStringLiteral("did not finish"), clock.elapsed()};
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError()), clock.elapsed()};
}

void TestRemotePort::sameAsOverTheLocalPort_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("file");
    // Values whose bytes hold 0xFF go both ways: a set of -1, its reply, a get of it.
    const QList<std::pair<const char*, QStringList>> commands = {
        {"get", {"get", "6", "253"}},
        {"set -1", {"set", "1", "--", "-1"}},
        {"get -1", {"get", "1"}},
        {"set -2147483648", {"set", "1", "--", "-2147483648"}},
        {"set 255", {"set", "6", "255"}},
        {"send", {"send", "6", "255", "0", "0"}},
        {"store", {"store"}},
    };
    for (const char* scheme : {"rfc2217", "tcp"}) {
        for (const auto& [name, arguments] : commands)
            QTest::addRow("%s %s", scheme, name) << scheme << arguments << QString();
        QTest::addRow("%s export-ini", scheme)
            << scheme << QStringList{"export-ini", "@FILE@"} << "settings.ini";
    }
}

void TestRemotePort::sameAsOverTheLocalPort()
{
    QFETCH(QString, scheme);
    QFETCH(QStringList, arguments);
    QFETCH(QString, file);
    const QString remote = scheme == "tcp" ? server->rawAddress() : server->telnetAddress();

    auto run = [&](const QString& port, const QString& tag) {
        QStringList given = arguments;
        given.replaceInStrings("@FILE@", dir->filePath(tag + file));
        module->clearReceivedFrames();
        const Result result = cli(port, given);
        return std::pair{result, module->receivedFrames()};
    };
    // The same module both ways, so that what it holds is the same.
    const auto [local, localFrames] = run(localPort(), "local-");
    const auto [there, thereFrames] = run(remote, "remote-");
    QCOMPARE(local.code, 0);
    QCOMPARE(there.code, local.code);
    QCOMPARE(there.out, local.out);
    QVERIFY2(there.err.isEmpty(), qPrintable(there.err));
    // Every request reached the module as the same bytes, IAC bytes once each.
    QCOMPARE(thereFrames.size(), localFrames.size());
    QVERIFY(thereFrames == localFrames);
    if (!file.isEmpty()) {
        QFile a(dir->filePath("local-" + file)), b(dir->filePath("remote-" + file));
        QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        QCOMPARE(b.readAll(), a.readAll());
    }
}

void TestRemotePort::baudRateReachesTheServersLine()
{
    for (int rate : {57600, 19200}) {
        // Set while a trace runs over it; read at the module's end of the line.
        QProcess trace;
        trace.start(qEnvironmentVariable("VURE_CLI"),
                    {"--port", server->telnetAddress(), "--baud", QString::number(rate), "trace",
                     "--types", "6", "--delay", "20", "--count", "100"});
        QByteArray rows;
        QTRY_VERIFY_WITH_TIMEOUT((rows += trace.readAllStandardOutput()).count('\n') >= 3, 5000);
        QCOMPARE(module->lineRate(), rate);
        QVERIFY(trace.waitForFinished(10000));
        QCOMPARE(trace.exitCode(), 0);
    }
    // A capture over it: sweeps, and the timing said.
    const Result capture = cli(server->telnetAddress(),
                               {"--baud", "57600", "capture", "--types", "6,1", "--seconds", "1"});
    QCOMPARE(capture.code, 0);
    QVERIFY(capture.out.startsWith("t_ms,"));
    QVERIFY2(capture.out.count('\n') > 20, qPrintable(capture.out.left(200)));
    QVERIFY2(capture.err.startsWith("captured "), qPrintable(capture.err));
}

void TestRemotePort::lostMidway_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<QString>("said");
    QTest::newRow("trace") << QStringList{"trace", "--types", "6", "--delay", "20"} << 0
                           << "connection lost";
    QTest::newRow("capture") << QStringList{"capture", "--types", "3,1", "--seconds", "20"} << 0
                             << "connection lost";
    // A closed connection is said as such, not as a module that does not answer.
    QTest::newRow("store") << QStringList{"store"} << 10
                           << "3 steps in a row failed (connection lost)";
}

void TestRemotePort::lostMidway()
{
    QFETCH(QStringList, command);
    QFETCH(int, delayMs);
    QFETCH(QString, said);
    VirtualModuleServer::Faults slow;
    slow.delayMs = delayMs;
    module->setFaults(slow);
    QProcess run;
    run.start(qEnvironmentVariable("VURE_CLI"),
              QStringList{"--port", server->telnetAddress()} + command);
    QVERIFY(run.waitForStarted());
    QTest::qWait(1000);
    server->stop();
    QVERIFY(run.waitForFinished(5000));
    QCOMPARE(run.exitCode(), 1);
    const QString err = QString::fromUtf8(run.readAllStandardError());
    QVERIFY2(err.contains(said), qPrintable(err));
    // What came before is kept.
    if (command.first() != "store")
        QVERIFY(run.readAllStandardOutput().count('\n') >= 3);
}

void TestRemotePort::failuresAreFastAndSendNothing_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("limitMs");
    const int closed = PortServer::freePort();
    QTest::newRow("refused") << QString("rfc2217://127.0.0.1:%1").arg(closed)
                             << "refused the connection" << 2000;
    QTest::newRow("refused raw") << QString("tcp://127.0.0.1:%1").arg(closed)
                                 << "refused the connection" << 2000;
    QTest::newRow("no such host") << "rfc2217://vure-module.invalid:2000"
                                  << "was not found" << 4500;
    QTest::newRow("not an address") << "rfc2217://127.0.0.1"
                                    << "not an address" << 2000;
    // A raw port named as Telnet, and the other way round: nothing reaches the module.
    QTest::newRow("raw port as rfc2217") << "@RAW-AS-TELNET@"
                                         << "is it a raw TCP port (tcp://)?" << 4500;
    QTest::newRow("telnet port as tcp") << "@TELNET-AS-RAW@"
                                        << "speaks Telnet" << 2000;
}

void TestRemotePort::failuresAreFastAndSendNothing()
{
    QFETCH(QString, address);
    QFETCH(QString, reason);
    QFETCH(int, limitMs);
    address.replace("@RAW-AS-TELNET@", "rfc2217://" + server->rawAddress().mid(6));
    address.replace("@TELNET-AS-RAW@", "tcp://" + server->telnetAddress().mid(10));
    module->clearReceivedFrames();
    const int repliesBefore = module->replyCount();
    const Result result = cli(address, {"get", "6"});
    QCOMPARE(result.code, 1);
    QVERIFY2(result.err.startsWith("vure-cli: cannot open " + address + ": "),
             qPrintable(result.err));
    QVERIFY2(result.err.contains(reason), qPrintable(result.err));
    QVERIFY2(result.ms < limitMs, qPrintable(QString::number(result.ms)));
    QCOMPARE(module->replyCount(), repliesBefore);
    // The module is still in step: the next exchange over the right address is answered.
    QCOMPARE(cli(server->rawAddress(), {"get", "6"}).out, QString("6 2000\n"));
}

void TestRemotePort::refusedRateFailsTheOpen()
{
    ScriptedServer otherRate(ScriptedServer::Script::OtherBaudRate);
    Result result = cli(otherRate.address("rfc2217"), {"--baud", "57600", "get", "6"});
    QCOMPARE(result.code, 1);
    QVERIFY2(result.err.contains("does not take 57600 baud (it is at 9600)"),
             qPrintable(result.err));
    QCOMPARE(otherRate.dataBytes(), 0);

    // A server that takes the connection and says nothing: at most the open's limit, and not a
    // byte sent to what may be a module's raw port.
    ScriptedServer silent(ScriptedServer::Script::Silent);
    result = cli(silent.address("rfc2217"), {"get", "6"});
    QCOMPARE(result.code, 1);
    QVERIFY2(result.ms < 3500, qPrintable(QString::number(result.ms)));
    QCOMPARE(silent.dataBytes(), 0);
}

void TestRemotePort::windowConnectsAndReconnects()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* link = window.statusBar()->findChild<ElidedLabel*>("lblLinkState");
    QWidget* panel = window.centralPanel()->usbConnection();
    // Typed into the port field, as a user would.
    auto* ports = panel->findChild<QComboBox*>("cmbDevices");
    ports->setEditText(server->telnetAddress());
    StallProbe probe;
    QTest::mouseClick(panel->findChild<QPushButton*>("btnConnect"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(link->text(), "connected to " + server->telnetAddress(), 5000);

    // The server goes away: the link is lost and waited for, and comes back with the server.
    server->stop();
    QTRY_VERIFY_WITH_TIMEOUT(link->text().contains("connection lost"), 5000);
    QString why;
    QVERIFY2(server->start(&why), qPrintable(why));
    QTRY_COMPARE_WITH_TIMEOUT(link->text(), "connected to " + server->telnetAddress(), 10000);

    // An address that does not answer is tried off the window's thread.
    ScriptedServer silent(ScriptedServer::Script::Silent);
    window.centralPanel()->usbConnection()->connectToPort(silent.address("rfc2217"));
    QTRY_VERIFY_WITH_TIMEOUT(link->text().startsWith("cannot open"), 5000);
    // An open made on the window's thread would hold it for the open's 3 s limit; a busy host
    // alone may hold it a few hundred milliseconds.
    QVERIFY2(probe.longestMs() < 1000, qPrintable(QString::number(probe.longestMs())));
}

QTEST_MAIN(TestRemotePort)
#include "tst_remoteport.moc"
