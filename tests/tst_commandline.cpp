// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/serialusbdevice.h"
#include "sim/virtualmoduleserver.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <csignal>

// The tool started as a user starts it.
class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void portConnectsAfterStart_data();
    void portConnectsAfterStart();
    void badOptions_data();
    void badOptions();
    void version();
    void withoutDisplay_data();
    void withoutDisplay();
    void displayWithoutServer();
    void quietKeepsWarningsOnly_data();
    void quietKeepsWarningsOnly();
    void stopSignalsCloseCleanly_data();
    void stopSignalsCloseCleanly();

private:
    // The executable under test is read from the VURE_APP environment variable, so the test runner
    // must set it before any test starts the tool.
    static QString program() { return qEnvironmentVariable("VURE_APP"); }
    // What the tool wrote until it opened its port (or 20 s passed).
    static QByteArray outputUntilOpened(QProcess& vure)
    {
        QByteArray output;
        QElapsedTimer timer;
        timer.start();
        // Polls in 200 ms steps, appending standard output each time, until "opening usb device"
        // appears or 20000 ms pass; the output is returned either way, so each caller checks its
        // contents itself.
        while (!output.contains("opening usb device") && timer.elapsed() < 20000) {
            vure.waitForReadyRead(200);
            output += vure.readAllStandardOutput();
        }
        return output;
    }
};

// Each row gives the arguments added after --port and the line expected in the output: with no
// extra arguments the first expected line is the USB open, with --baud 115200 it is the baud rate
// and address line.
void TestCommandLine::portConnectsAfterStart_data()
{
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<QString>("firstLine");
    QTest::newRow("usb") << QStringList{} << "Debug: opening usb device:  \"";
    QTest::newRow("serial") << QStringList{"--baud", "115200"}
                            << "Debug: baudrate:  115200    address:  1 ";
}

void TestCommandLine::portConnectsAfterStart()
{
    QFETCH(QStringList, extra);
    QFETCH(QString, firstLine);

    // The virtual module server supplies the device path the tool is pointed at; the test stops at
    // once if the server cannot start.
    VirtualModuleServer server;
    QVERIFY(server.start());
    QProcess vure;
    vure.start(program(),
               QStringList{"--port", QString::fromStdString(server.devicePath())} + extra);
    QVERIFY(vure.waitForStarted());
    const QByteArray output = outputUntilOpened(vure);
    // The tool is killed before any check, so a failing check never leaves it running.
    vure.kill();
    vure.waitForFinished();
    QVERIFY2(output.contains(firstLine.toUtf8()), output.constData());
    QVERIFY(output.contains(QByteArray("opening usb device:  \"") + server.devicePath().c_str()));
    // The start-up lines come first: nothing is opened during construction.
    QVERIFY(output.indexOf("TraceCommand->size(): ") < output.indexOf("opening usb device"));
}

// Each row pairs arguments with text expected on standard error; the bad rate row passes a port,
// so the row reaches the unparsable rate rather than the missing port.
void TestCommandLine::badOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown") << QStringList{"--bogus"} << "Unknown option 'bogus'";
    QTest::newRow("baud without port") << QStringList{"--baud", "9600"} << "--baud needs";
    QTest::newRow("bad rate") << QStringList{"--port", "x", "--baud", "fast"} << "--baud needs";
    QTest::newRow("positional") << QStringList{"extra"} << "unexpected argument: extra";
}

void TestCommandLine::badOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QProcess vure;
    vure.start(program(), arguments);
    QVERIFY(vure.waitForFinished(20000));
    QCOMPARE(vure.exitStatus(), QProcess::NormalExit);
    // Every usage error must end in a normal exit with code 2, apart from the code 1 used when no
    // display can be opened.
    QCOMPARE(vure.exitCode(), 2);
    QVERIFY2(vure.readAllStandardError().contains(message.toUtf8()), qPrintable(message));
}

void TestCommandLine::displayWithoutServer()
{
    // DISPLAY names a local display nobody serves: said in words, not an abort.
    QProcess vure;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Wayland and platform overrides are removed so the tool has to try the X display named next.
    for (const char* name : {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(name);
    environment.insert("DISPLAY", ":97531");
    vure.setProcessEnvironment(environment);
    vure.start(program(), QStringList{});
    QVERIFY(vure.waitForFinished(20000));
    QCOMPARE(vure.exitStatus(), QProcess::NormalExit);
    // A normal exit with code 1 and a message shows the failure was reported rather than ending in
    // a crash.
    QCOMPARE(vure.exitCode(), 1);
    QVERIFY(vure.readAllStandardError().contains(
        "vure: cannot open the display :97531: no X server is running there"));
}

void TestCommandLine::version()
{
    QProcess vure;
    vure.start(program(), {"--version"});
    QVERIFY(vure.waitForFinished(20000));
    QCOMPARE(vure.exitCode(), 0);
    // --version must print to standard output and exit 0; withoutDisplay checks the same text
    // again with no display set.
    QVERIFY(vure.readAllStandardOutput().contains("2.1 (build 328)"));
}

// Rows give the arguments, the expected exit code and text that must appear on standard output or
// standard error.
void TestCommandLine::withoutDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");
    QTest::newRow("help") << QStringList{"--help"} << 0 << "--port <name>";
    QTest::newRow("version") << QStringList{"--version"} << 0 << "vure 2.1 (build 328)";
    QTest::newRow("window") << QStringList{} << 1 << "vure: needs a display";
    // A usage error is said as one, display or not.
    QTest::newRow("bad option") << QStringList{"--bogus"} << 2 << "Unknown option 'bogus'";
}

void TestCommandLine::withoutDisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    QProcess vure;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // All three display variables are removed, so help, version and usage errors must work with no
    // display while a plain start exits with 1.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(name);
    vure.setProcessEnvironment(environment);
    vure.start(program(), arguments);
    QVERIFY(vure.waitForFinished(20000));
    QCOMPARE(vure.exitStatus(), QProcess::NormalExit);
    QCOMPARE(vure.exitCode(), exitCode);
    // Both streams are joined because the rows do not say which stream carries the text.
    const QByteArray said = vure.readAllStandardOutput() + vure.readAllStandardError();
    QVERIFY2(said.contains(output.toUtf8()), said.constData());
}

void TestCommandLine::quietKeepsWarningsOnly_data()
{
    // The true row points the tool at the server's device, the false row at a path the server does
    // not serve.
    QTest::addColumn<bool>("reachable");
    QTest::newRow("connected and reading") << true;
    QTest::newRow("port missing") << false;
}

void TestCommandLine::quietKeepsWarningsOnly()
{
    QFETCH(bool, reachable);
    VirtualModuleServer server;
    QVERIFY(server.start());
    const QString port = reachable ? QString::fromStdString(server.devicePath())
                                   : QStringLiteral("/dev/ttyVURE-none");
    QProcess vure;
    vure.start(program(), {"--quiet", "--port", port});
    QVERIFY(vure.waitForStarted());
    QByteArray output;
    // gather waits up to 50 ms, appends standard output and always returns true, so on every retry
    // of QTRY_VERIFY_WITH_TIMEOUT it collects output before the real condition is tested.
    auto gather = [&] {
        vure.waitForReadyRead(50);
        output += vure.readAllStandardOutput();
        return true;
    };
    if (reachable) {
        // The window reads the module's parameters: many exchanges, no line for any.
        QTRY_VERIFY_WITH_TIMEOUT(gather() && server.receivedFrames().size() > 20, 20000);
    } else {
        // A warning names the port (the platform may warn first, about things of its own).
        const auto warnedOfPort = [&] {
            // Lines are tested one by one, so "Warning: " and the port name must sit on the same
            // line to count.
            for (const QByteArray& line : output.split('\n'))
                if (line.startsWith("Warning: ") && line.contains("ttyVURE-none"))
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(gather() && warnedOfPort(), 20000);
    }
    ::kill(pid_t(vure.processId()), SIGTERM);
    QVERIFY(vure.waitForFinished(20000));
    output += vure.readAllStandardOutput();
    // With --quiet neither debug lines nor TraceCommand lines may appear, whether the port was
    // reached or not.
    QVERIFY2(!output.contains("Debug: "), output.constData());
    QVERIFY2(!output.contains("TraceCommand"), output.constData());
}

void TestCommandLine::stopSignalsCloseCleanly_data()
{
    // Each of these signals must end the tool with a normal exit and code 0.
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestCommandLine::stopSignalsCloseCleanly()
{
    QFETCH(int, signalNumber);
    VirtualModuleServer server;
    QVERIFY(server.start());
    const QString port = QString::fromStdString(server.devicePath());
    QProcess vure;
    vure.start(program(), {"--port", port});
    QVERIFY(vure.waitForStarted());
    const QByteArray output = outputUntilOpened(vure);
    // While the tool runs, canOpen must report the port unavailable, which shows it is held
    // exclusively before the signal is sent.
    QVERIFY(!SerialUSBDevice::canOpen(port));
    ::kill(pid_t(vure.processId()), signalNumber);
    QVERIFY(vure.waitForFinished(20000));
    QCOMPARE(vure.exitStatus(), QProcess::NormalExit);
    QCOMPARE(vure.exitCode(), 0);
    // The exclusive flag went with the window: an ordinary open gets the port.
    QCOMPARE(SerialUSBDevice::openProblem(port), QString());
}

// QTEST_GUILESS_MAIN runs the tests without a GUI application, so the test process itself needs no
// display.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
