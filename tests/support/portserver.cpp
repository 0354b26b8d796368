// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/portserver.h"

#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A fresh loopback socket is used for each attempt and closed at once; this is true only if a
// connection is accepted now.
bool listening(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected =
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

} // namespace

PortServer::PortServer(const QString& device)
    : device(device)
{
    // Both ports are picked once and kept for the object's life, so a stop and a new start serve
    // the same addresses; the loop retries only while the second port equals the first.
    ports[0] = freePort();
    do {
        ports[1] = freePort();
    } while (ports[1] == ports[0]);
}

PortServer::~PortServer()
{
    stop();
}

int PortServer::freePort()
{
    // Binding to port 0 lets the kernel choose a free port, which getsockname reads back; the
    // socket is then closed, so the port is only free at the moment it is asked for.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

QString PortServer::telnetAddress() const
{
    return QStringLiteral("rfc2217://127.0.0.1:%1").arg(ports[0]);
}

QString PortServer::rawAddress() const
{
    return QStringLiteral("tcp://127.0.0.1:%1").arg(ports[1]);
}

bool PortServer::start(QString* why)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("ser2net"));
    if (program.isEmpty()) {
        *why = QStringLiteral("ser2net is not installed (the test command installs it)");
        return false;
    }
    // Without chardelay ser2net passes a reply on at once instead of waiting for more.
    QString config;
    // Connection c0 takes Telnet with RFC 2217 on ports[0], and c1 raw TCP on ports[1]; both serve
    // the same device at 115200 baud, 8 bits, no parity, 1 stop bit.
    const char* accepters[] = {"telnet(rfc2217),tcp", "tcp"};
    for (int i = 0; i < 2; ++i)
        config += QStringLiteral("connection: &c%1\n"
                                 "  accepter: %2,127.0.0.1,%3\n"
                                 "  connector: serialdev,%4,115200n81,local\n"
                                 "  options:\n"
                                 "    chardelay: false\n")
                      .arg(i)
                      .arg(QLatin1String(accepters[i]))
                      .arg(ports[i])
                      .arg(device);
    QFile file(dir.filePath(QStringLiteral("ser2net.yaml")));
    // A short write counts as a failure: the bytes written must equal the full UTF-8 size.
    if (!file.open(QIODevice::WriteOnly) || file.write(config.toUtf8()) != config.toUtf8().size()) {
        *why = QStringLiteral("cannot write the configuration");
        return false;
    }
    file.close();
    // ser2net's error output goes to the test's own error output, so its complaints show in the
    // test log.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The configuration and pid file live in this object's temporary folder, so two servers never
    // share them.
    process.start(program, {QStringLiteral("-n"), QStringLiteral("-d"), QStringLiteral("-c"),
                            file.fileName(), QStringLiteral("-P"),
                            dir.filePath(QStringLiteral("ser2net.pid"))});
    if (!process.waitForStarted(5000)) {
        *why = QStringLiteral("ser2net did not start: ") + process.errorString();
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    // A started process is not yet listening, so this polls every 20 ms until both ports accept;
    // it gives up after 10 s, or as soon as ser2net is no longer running.
    while (!(listening(ports[0]) && listening(ports[1]))) {
        if (clock.elapsed() > 10000 || process.state() != QProcess::Running) {
            *why =
                QStringLiteral("ser2net does not listen on %1 and %2").arg(ports[0]).arg(ports[1]);
            return false;
        }
        QThread::msleep(20);
    }
    return true;
}

void PortServer::stop()
{
    // Returns at once if ser2net never started or has already ended, so the destructor can safely
    // follow an explicit stop().
    if (process.state() == QProcess::NotRunning)
        return;
    // Asks ser2net to end first; if it has not ended after 5 s, it is killed and waited for up to
    // another 5 s.
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}
