// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// Debian's ser2net serving one device on 127.0.0.1: a Telnet accepter with COM-port control and
// a raw TCP one, each on a port of its own, kept across restarts.
class PortServer
{
public:
    explicit PortServer(const QString& device);
    ~PortServer();

    // Starts ser2net and waits until both accepters take connections; false, with why.
    bool start(QString* why);
    // Ends it with SIGTERM, as a stopped service would end.
    void stop();

    QString telnetAddress() const;
    QString rawAddress() const;
    int telnetPort() const { return ports[0]; }

    // A port on 127.0.0.1 that nothing listens on (free when asked).
    static int freePort();

private:
    QString device;
    int ports[2] = {0, 0};
    QTemporaryDir dir;
    QProcess process;
};
