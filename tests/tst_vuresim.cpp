// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/serialusbcommandhandler.h"
#include "link/serialusbdevice.h"
#include "tests/support/messagecapture.h"

#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// Runs the program named by VURE_SIM as a child process and talks to it through
// SerialUSBCommandHandler.
class TestVureSim : public QObject
{
    Q_OBJECT

private slots:
    void servesUntilTerminated();
    void hangUpEndsProgram();
    void badArgument();

private:
    static QString program() { return qEnvironmentVariable("VURE_SIM"); }
    static QString startAndReadPath(QProcess& process, const QStringList& arguments);
};

// Returns the first line the program prints, trimmed. Returns an empty string if the program did
// not start or printed nothing within five seconds.
QString TestVureSim::startAndReadPath(QProcess& process, const QStringList& arguments)
{
    process.start(program(), arguments);
    if (!process.waitForStarted() || !process.waitForReadyRead(5000))
        return {};
    return QString::fromUtf8(process.readLine()).trimmed();
}

void TestVureSim::servesUntilTerminated()
{
    QTemporaryDir dir;
    const QString link = dir.filePath("module");
    QProcess sim;
    const QString path = startAndReadPath(sim, {"--link", link});
    QVERIFY(path.startsWith("/dev/pts/"));
    // With --link, the given path must be a symlink to the printed terminal.
    QCOMPARE(QFileInfo(link).symLinkTarget(), path);

    MessageCapture messages;
    SerialUSBCommandHandler handler;
    handler.setDevice(new SerialUSBDevice(link));
    handler.open();
    QSignalSpy values(&handler, &SerialUSBCommandHandler::requestedValue);
    handler.requestValue(0, char(253));
    // The request answers at once: one signal is already counted, with no wait.
    QCOMPARE(values.size(), 1);
    QCOMPARE(values.at(0).at(2).toInt(), 8);
    handler.close();

    // After terminate, the program must exit normally with code 0 and leave no link behind.
    sim.terminate();
    QVERIFY(sim.waitForFinished(5000));
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 0);
    QVERIFY(!QFileInfo::exists(link) && !QFileInfo(link).isSymLink());
}

void TestVureSim::hangUpEndsProgram()
{
    QProcess sim;
    // With --hangup-after 1, this test sends a single request and expects the program to end by
    // itself with code 0.
    const QString path = startAndReadPath(sim, {"--hangup-after", "1"});
    QVERIFY(!path.isEmpty());
    MessageCapture messages;
    SerialUSBCommandHandler handler;
    handler.setDevice(new SerialUSBDevice(path));
    handler.open();
    handler.requestValue(0, 4);
    QVERIFY(sim.waitForFinished(5000));
    QCOMPARE(sim.exitCode(), 0);
}

void TestVureSim::badArgument()
{
    QProcess sim;
    // A --delay value that is not a number must end the program with code 2 and name the option on
    // stderr.
    sim.start(program(), {"--delay", "soon"});
    QVERIFY(sim.waitForFinished(5000));
    QCOMPARE(sim.exitCode(), 2);
    QVERIFY(sim.readAllStandardError().contains("bad argument: --delay"));
}

QTEST_GUILESS_MAIN(TestVureSim)
#include "tst_vuresim.moc"
