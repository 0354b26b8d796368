// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/serialusbdevice.h"
#include "link/udevrule.h"
#include "sim/virtualmoduleserver.h"
#include "tests/support/fakesysfs.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>
#include <utility>

// vure-cli run as a script runs it, against virtual modules served from this process.
class TestCli : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void getAndSet_data();
    void getAndSet();
    void helpListsTheExitCodes();
    void send();
    void iniRoundTrip();
    void scriptOntoSecondModule();
    void malformedScriptSendsNothing();
    void dryRunPrintsFrames();
    void traceCsv();
    void silentModule();
    void usageErrors_data();
    void usageErrors();
    void refusingModuleFailsEveryCommand_data();
    void refusingModuleFailsEveryCommand();
    void importNamesMissingAndRefusesMalformed();
    void traceKeepsCsvOnMissingPort();
    void scriptWithCarriageReturns();
    void diffExitCodes();
    void resultsSayWhatHappened();
    void exportIsDoneOrUndoneNeverBoth();
    void stopSignalReleasesPort_data();
    void stopSignalReleasesPort();
    void signalsEndEveryCommandPromptly_data();
    void signalsEndEveryCommandPromptly();
    void fifoWithoutReaderFailsAtOnce_data();
    void fifoWithoutReaderFailsAtOnce();
    void readBackFailuresFail();
    void lateReplyAcrossInvocations();
    void filesAsTheUserWouldWriteThem();
    void udevRuleForThePluggedModule();

private:
    struct Result
    {
        int code;
        QString out;
        QString err;
    };
    // Runs the executable named by the VURE_CLI environment variable. When a module is given,
    // `--port` and its device path go before the arguments. Without one, the arguments go as they
    // are, which the help and mistyped-port cases rely on.
    Result cli(const QStringList& arguments, VirtualModuleServer* module = nullptr);
    static QString port(VirtualModuleServer& module)
    {
        return QString::fromStdString(module.devicePath());
    }

    // `first` is the module most cases talk to. `second` only receives what was exported from
    // `first`, so a copy is visible as values that changed on a second module.
    std::unique_ptr<VirtualModuleServer> first;
    std::unique_ptr<VirtualModuleServer> second;
    std::unique_ptr<QTemporaryDir> dir;
};

// Every test function gets two fresh virtual modules and a fresh temporary folder, so faults,
// received frames and files never carry from one case to the next.
void TestCli::init()
{
    first = std::make_unique<VirtualModuleServer>();
    second = std::make_unique<VirtualModuleServer>();
    // Both motors start frozen. Only the step in resultsSayWhatHappened unfreezes `first`.
    first->freezeMotor(true);
    second->freezeMotor(true);
    // If either module cannot start, the test fails here, before its body runs.
    QVERIFY(first->start() && second->start());
    dir = std::make_unique<QTemporaryDir>();
}

void TestCli::cleanup()
{
    // Resetting the modules and the folder here, not at destruction of the test object, ends each
    // module and removes its files between cases.
    first.reset();
    second.reset();
    dir.reset();
}

TestCli::Result TestCli::cli(const QStringList& arguments, VirtualModuleServer* module)
{
    QProcess process;
    const QStringList portArguments = module ? QStringList{"--port", port(*module)} : QStringList{};
    process.start(qEnvironmentVariable("VURE_CLI"), portArguments + arguments);
    // A run still going after 30 s comes back as code -1 with "did not finish" on standard error,
    // so every check on the code fails instead of the test hanging.
    if (!process.waitForFinished(30000))
        return {-1, {}, QStringLiteral("did not finish")};
    // An abnormal exit, such as a crash, also becomes -1, so a killed process is never read as one
    // of the CLI's own exit codes.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

void TestCli::getAndSet_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("output");
    // Each row gives the arguments after `--port` and the exact standard output. Each parameter
    // asked for yields one line, "name-or-number value", in the form it was asked for.
    QTest::newRow("get by number") << QStringList{"get", "253"} << "253 8\n";
    QTest::newRow("get by name") << QStringList{"get", "MaxRampVelocity", "11"}
                                 << "MaxRampVelocity 2000\n11 1000\n";
    QTest::newRow("set by name") << QStringList{"set", "EncoderSteps", "2048"}
                                 << "EncoderSteps 2048\n";
    // The printed value is what the module reports, not an echo of the request: setting 146 to 5
    // prints 1.
    QTest::newRow("set answered with the module's value")
        << QStringList{"set", "146", "5"} << "146 1\n";
    QTest::newRow("other bank") << QStringList{"--bank", "2", "set", "6", "1500"} << "6 1500\n";
}

void TestCli::getAndSet()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, output);
    const Result result = cli(arguments, first.get());
    QCOMPARE(result.err, QString());
    QCOMPARE(result.code, 0);
    QCOMPARE(result.out, output);
    // Parameter 6 of bank 2 must be 1500 only after the `--bank 2` row and 2000 after every other
    // row. This proves the bank option reaches the module and that nothing else writes to bank 2.
    QCOMPARE(first->module().parameter(2, 6), arguments.contains("--bank") ? 1500 : 2000);
}

void TestCli::send()
{
    const Result result = cli({"send", "6", "250", "0", "0"}, first.get());
    QCOMPARE(result.code, 0);
    QCOMPARE(result.out, QString("command 6 status 100 value 4000\n"));
    // An unknown command is still printed as the module's reply with its status, not turned into
    // an error message.
    const Result unknown = cli({"send", "1", "2", "0", "500"}, first.get());
    QCOMPARE(unknown.out, QString("command 1 status 2 value 0\n"));
    // Diagnostic lines only on request, and then on standard error.
    const Result verbose = cli({"--verbose", "get", "4"}, first.get());
    QCOMPARE(verbose.out, QString("4 2000\n"));
    QVERIFY(verbose.err.contains("ZEVARequest[1, 6, 4, 0, 0, 11]"));
}

void TestCli::iniRoundTrip()
{
    // A negative value is among the three, so the round trip has to carry the sign through the ini
    // file.
    first->module().setParameter(0, 253, 12);
    first->module().setParameter(0, 177, -40);
    first->module().setParameter(0, 235, 321);
    const QString ini = dir->filePath("settings.ini");
    QCOMPARE(cli({"export-ini", ini}, first.get()).code, 0);
    QCOMPARE(cli({"import-ini", ini}, second.get()).code, 0);
    for (int type : {253, 6,  177, 240, 239, 250, 251, 249, 165, 254,
                     4,   11, 146, 7,   10,  172, 173, 234, 235, 230})
        QCOMPARE(second->module().parameter(0, type), first->module().parameter(0, type));
    // Checked on its own because the loop above only proves the modules agree, which is also true
    // if neither was written.
    QCOMPARE(second->module().parameter(0, 177), -40);
}

void TestCli::scriptOntoSecondModule()
{
    // Values chosen apart from the freshly started module's, so each one `second` ends up with
    // must have come from the script.
    const QList<QPair<int, int>> distinct{{253, 14},  {6, 3300}, {177, 700}, {4, 4500},
                                          {11, 2500}, {146, 0},  {159, 7},   {230, 90},
                                          {234, 610}, {254, 1},  {10, 9}};
    for (const auto& [type, value] : distinct)
        first->module().setParameter(0, type, value);
    const QString script = dir->filePath("module.zev");
    QCOMPARE(cli({"export-script", script}, first.get()).code, 0);
    const Result result = cli({"run-script", script}, second.get());
    QCOMPARE(result.err, QString());
    QCOMPARE(result.code, 0);
    for (int type : {253, 6,   177, 240, 239, 250, 251, 249, 165, 254, 4,
                     11,  146, 7,   10,  172, 173, 234, 235, 230, 159}) {
        QCOMPARE(second->module().parameter(0, type), first->module().parameter(0, type));
        // `storedParameter` must match too: the exported script stores each value as well as
        // setting it.
        QCOMPARE(second->module().storedParameter(0, type), first->module().parameter(0, type));
    }
    // 21 parameters, two frames each (a set and a store), make 42 frames. Any extra or missing
    // exchange shows up here.
    QCOMPARE(second->receivedFrames().size(), std::size_t(42));
}

void TestCli::malformedScriptSendsNothing()
{
    const QString script = dir->filePath("bad.zev");
    QFile file(script);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("//=== motor/module settings ===\nSAP 253, 0, 8 \t// motor poles\nSTAP 253, 0 \n"
               "\nSAP 300, 0, 1\n");
    file.close();
    const Result result = cli({"run-script", script}, first.get());
    // Code 2 is the code for bad input, as in usageErrors. The message names file and line.
    QCOMPARE(result.code, 2);
    QCOMPARE(result.err,
             QString("vure-cli: %1:5: not a SAP or STAP command: SAP 300, 0, 1\n").arg(script));
    QVERIFY(first->receivedFrames().empty());
}

void TestCli::dryRunPrintsFrames()
{
    const QString script = dir->filePath("small.zev");
    QFile file(script);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("SAP 4, 0, 1000 \t// max ramp velocity\nSTAP 4, 0 \n");
    file.close();
    // With `--dry-run`, each frame the script would send is printed in hex, one line per script
    // command, and the module receives nothing.
    const Result result = cli({"run-script", script, "--dry-run"}, first.get());
    QCOMPARE(result.code, 0);
    QCOMPARE(result.out, QString("01 05 04 00 00 00 03 E8 F5\n01 07 04 00 00 00 00 00 0C\n"));
    QVERIFY(first->receivedFrames().empty());
}

void TestCli::traceCsv()
{
    const QString csv = dir->filePath("trace.csv");
    // Three types, `--count 4` and `--delay 20` give four rows of three reads each. That is twelve
    // received frames, plus one header line: five lines in all.
    const Result result =
        cli({"trace", "--types", "3,MotorPoles,156", "--delay", "20", "--count", "4", "--csv", csv},
            first.get());
    QCOMPARE(result.code, 0);
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 5);
    // The header names every column, including those asked for by number (3 and 156).
    QCOMPARE(lines[0], QString("ms,ActualVelocity,MotorPoles,StatusFlags"));
    QVERIFY(lines[1].startsWith("0,") || lines[1].startsWith("1,"));
    QCOMPARE(lines[4].section(',', 1), QString("0,8,33280"));
    // The fourth row comes at least three delays of 20 ms after the first, so no less than 60 ms.
    QVERIFY(lines[4].section(',', 0, 0).toInt() >= 60);
    QCOMPARE(first->receivedFrames().size(), std::size_t(12));
}

void TestCli::silentModule()
{
    // A module that never answers must cost less than 3 s. The CLI exits 1, names the parameter on
    // standard error and prints nothing on standard output.
    VirtualModuleServer::Faults silent;
    silent.silent = true;
    first->setFaults(silent);
    QElapsedTimer timer;
    timer.start();
    const Result result = cli({"get", "4"}, first.get());
    QCOMPARE(result.code, 1);
    QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(result.err, QString("vure-cli: no answer reading 4\n"));
    QCOMPARE(result.out, QString());
}

void TestCli::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    // Every row is a usage or input error. usageErrors expects code 2, exactly one line on
    // standard error containing the message, and no frame sent. All of these must therefore be
    // caught before the module is spoken to.
    QTest::newRow("no command") << QStringList{} << "no command given";
    QTest::newRow("unknown command") << QStringList{"fly"} << "unknown command: fly";
    QTest::newRow("unknown parameter name")
        << QStringList{"get", "Speed"} << "not a parameter: Speed";
    QTest::newRow("parameter out of range") << QStringList{"get", "256"} << "not a parameter: 256";
    QTest::newRow("set without value") << QStringList{"set", "4"} << "set needs TYPE VALUE";
    QTest::newRow("value not an integer")
        << QStringList{"set", "4", "fast"} << "not a 32-bit integer: fast";
    QTest::newRow("option of another command")
        << QStringList{"get", "4", "--dry-run"} << "--dry-run belongs to run-script";
    QTest::newRow("bad option") << QStringList{"--bogus", "get", "4"} << "Unknown option 'bogus'";
    QTest::newRow("missing script")
        << QStringList{"run-script", "/nonexistent/x.zev"} << "cannot read /nonexistent/x.zev";
    // A number that is none (NaN, the infinities) would compare as neither too small nor too
    // large: a capture or a step for ever, an overshoot nothing meets.
    const QString seconds = "--seconds needs a positive number of seconds";
    // Three rows per value make twelve rows for the four non-numbers.
    for (const char* value : {"nan", "inf", "-inf", "infinity"}) {
        QTest::addRow("capture --seconds %s", value)
            << QStringList{"capture", "--types", "3", QString("--seconds=%1").arg(value)}
            << seconds;
        QTest::addRow("step --seconds %s", value)
            << QStringList{"step", "velocity", "--to", "500", QString("--seconds=%1").arg(value)}
            << "--seconds needs a number of seconds up to 60";
        QTest::addRow("tune --overshoot %s", value)
            << QStringList{"tune", "velocity", QString("--overshoot=%1").arg(value)}
            << "--overshoot needs a percentage from 1 to 60";
    }
    QTest::newRow("trigger bit 33")
        << QStringList{"capture", "--types", "156", "--seconds", "1", "--trigger", "156:bit 33"}
        << "a bit from 0 to 31: 33";
    // 4294967296 is 2^32. The message repeats the number as it was given, rather than a value
    // reduced into 32 bits.
    QTest::newRow("trigger bit beyond 32 bits")
        << QStringList{"capture",   "--types",           "156", "--seconds", "1",
                       "--trigger", "156:bit 4294967296"}
        << "a bit from 0 to 31: 4294967296";
}

void TestCli::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const Result result = cli(arguments, first.get());
    QCOMPARE(result.code, 2);
    QVERIFY2(result.err.contains(message), qPrintable(result.err));
    QCOMPARE(result.err.count('\n'), 1);
    QVERIFY(first->receivedFrames().empty());
}

void TestCli::refusingModuleFailsEveryCommand_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    // Under a module that refuses every request with status 2, every command exits 1 and counts
    // its whole workload as failed. That is 20 settings for an ini export, 21 parameters for a
    // script, and 256 steps for store and restore.
    QTest::newRow("export-ini") << QStringList{"export-ini", "FILE"}
                                << "20 of 20 settings not read";
    QTest::newRow("export-script")
        << QStringList{"export-script", "FILE"} << "21 of 21 parameters not read";
    QTest::newRow("import-ini") << QStringList{"import-ini", "INI"}
                                << "1 of 1 settings not written";
    QTest::newRow("store") << QStringList{"store"} << "store: 256 of 256 steps failed";
    QTest::newRow("restore") << QStringList{"restore"} << "restore: 256 of 256 steps failed";
    QTest::newRow("trace") << QStringList{"trace", "--count", "2", "--csv", "FILE"}
                           << "refused with status 2";
    QTest::newRow("get") << QStringList{"get", "4"} << "refused with status 2";
}

void TestCli::refusingModuleFailsEveryCommand()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const QString file = dir->filePath("kept.txt");
    const QString ini = dir->filePath("one.ini");
    // Both files hold the same one-setting ini. "INI" is the input for import-ini, and "FILE" is
    // an output whose old text must survive the failed command unchanged.
    for (const QString& path : {file, ini}) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[motion_settings]\nMaxRampVelocity=3000\n");
    }
    arguments.replaceInStrings("FILE", file);
    arguments.replaceInStrings("INI", ini);
    VirtualModuleServer::Faults refuse;
    refuse.refuseStatus = 2;
    first->setFaults(refuse);
    const Result result = cli(arguments, first.get());
    QCOMPARE(result.code, 1);
    QVERIFY2(result.err.contains(message), qPrintable(result.err));
    QFile kept(file);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    // For rows that never name FILE, this only confirms the file was left alone.
    QCOMPARE(kept.readAll(), QByteArray("[motion_settings]\nMaxRampVelocity=3000\n"));
}

void TestCli::importNamesMissingAndRefusesMalformed()
{
    const QString ini = dir->filePath("partial.ini");
    QFile file(ini);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[motion_settings]\nMaxRampVelocity=3000\nAcceleration=1500\n");
    file.close();
    // The file holds two of the module's settings. The import writes those two, exits 0, and lists
    // the keys the file lacks as skipped.
    Result result = cli({"import-ini", ini}, first.get());
    QCOMPARE(result.code, 0);
    // Said as the window says it.
    QVERIFY2(result.err.startsWith("vure-cli: imported 2 of 2 settings from " + ini + "; not in " +
                                   ini + ", skipped: motor_and_module_settings/MotorPoles, "),
             qPrintable(result.err));
    // MaxRampVelocity is parameter 4, as the messages elsewhere in this file pair them.
    QCOMPARE(first->module().parameter(0, 4), 3000);

    QVERIFY(file.open(QIODevice::Append));
    // One bad value makes the whole file bad input: code 2 and no frame at all, not even for the
    // two good keys. The frames from the first import are cleared first, so only this run counts.
    file.write("TargetReachedVelocity=12abc\n");
    file.close();
    first->clearReceivedFrames();
    result = cli({"import-ini", ini}, first.get());
    QCOMPARE(result.code, 2);
    QVERIFY2(result.err.contains("motion_settings/TargetReachedVelocity is not a 32-bit "
                                 "integer: \"12abc\""),
             qPrintable(result.err));
    QVERIFY(first->receivedFrames().empty());
}

void TestCli::traceKeepsCsvOnMissingPort()
{
    const QString csv = dir->filePath("earlier.csv");
    QFile file(csv);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("ms,ActualVelocity\n0,5\n");
    file.close();
    // No module is given, only a port name that does not exist. The trace fails with 1, and the
    // CSV that was there must keep its two lines.
    const Result result =
        cli({"--port", "/dev/ttyVURE-mistyped", "trace", "--count", "2", "--csv", csv});
    QCOMPARE(result.code, 1);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("ms,ActualVelocity\n0,5\n"));

    // A full disk is a failure, not a quiet loss of rows or keys.
    for (const QStringList& arguments : {QStringList{"trace", "--count", "2", "--csv", "/dev/full"},
                                         QStringList{"export-ini", "/dev/full"}}) {
        const Result full = cli(arguments, first.get());
        QCOMPARE(full.code, 1);
        QVERIFY2(full.err.contains("/dev/full"), qPrintable(full.err));
    }
}

void TestCli::scriptWithCarriageReturns()
{
    const QString script = dir->filePath("mac.zev");
    QFile file(script);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The file begins with a UTF-8 byte order mark and ends its lines with lone carriage returns.
    // The value must still arrive, with exactly two frames: one set and one store.
    file.write("\xEF\xBB\xBF// old line ends\rSAP 4, 0, 4321\rSTAP 4, 0 \r");
    file.close();
    const Result result = cli({"run-script", script}, first.get());
    QCOMPARE(result.code, 0);
    QCOMPARE(first->module().parameter(0, 4), 4321);
    QCOMPARE(first->receivedFrames().size(), std::size_t(2));
}

void TestCli::diffExitCodes()
{
    const QString ini = dir->filePath("diff.ini");
    // Truncating on open means each case sees only its own text.
    auto writeIni = [&](const QByteArray& text) {
        QFile file(ini);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    };
    // Both values equal the module's: exit 0 and no output.
    writeIni("[motion_settings]\nMaxRampVelocity=2000\nAcceleration=1000\n");
    Result result = cli({"diff", ini}, first.get());
    QCOMPARE(result.code, 0);
    QCOMPARE(result.out, QString());

    writeIni("[motion_settings]\nMaxRampVelocity=3000\nAcceleration=1000\n"
             "[current_PID_values]\nP=-5\n");
    result = cli({"diff", ini}, first.get());
    QCOMPARE(result.code, 1);
    // One line per difference, as "section/key module-value file-value". The module holds 2000 and
    // the file says 3000.
    QCOMPARE(result.out, QString("motion_settings/MaxRampVelocity 2000 3000\n"
                                 "current_PID_values/P 300 -5\n"));

    // A value that is not a number is bad input, code 2, as for import-ini.
    writeIni("[motion_settings]\nMaxRampVelocity=fast\n");
    result = cli({"diff", ini}, first.get());
    QCOMPARE(result.code, 2);
    QVERIFY(result.err.contains("not a 32-bit integer"));

    for (const auto& frame : first->receivedFrames())
        QVERIFY(frame[1] != 5); // diff never writes

    // A module that falls silent half way: what it did not say is named, and the exit code is
    // not the one for "differs".
    // (The eleventh of the module's settings is MaxRampVelocity, the fifteenth
    // TargetReachedDistance: the link counts as lost after three silences in a row.)
    writeIni("[motion_settings]\nMaxRampVelocity=2000\nTargetReachedDistance=5\n");
    VirtualModuleServer::Faults silent;
    // The module answers ten more requests after the replies it has given so far, then stops.
    silent.silentAfter = first->replyCount() + 10;
    first->setFaults(silent);
    result = cli({"diff", ini}, first.get());
    // Code 4 is neither "same" (0), "differs" (1) nor bad input (2). Nothing goes to standard
    // output, because no comparison was complete.
    QCOMPARE(result.code, 4);
    QCOMPARE(result.out, QString());
    QVERIFY2(result.err.contains("not read from the module, so not compared: "
                                 "motion_settings/MaxRampVelocity (no answer from the module)"),
             qPrintable(result.err));
    QVERIFY2(result.err.contains("motion_settings/TargetReachedDistance (the module stopped "
                                 "answering)"),
             qPrintable(result.err));
}

void TestCli::resultsSayWhatHappened()
{
    // A module that answers writes and restores of MaxRampVelocity as if taken, and keeps what
    // it had: the read-back shows it, and the step failed.
    VirtualModuleServer::Faults echoing;
    // Writes to parameter 4 are answered but not applied, so only the read-back after each write
    // can show the failure.
    echoing.ignoreWritesOf = 4;
    first->setFaults(echoing);
    const QString ini = dir->filePath("ramp.ini");
    QFile file(ini);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[motion_settings]\nMaxRampVelocity=3100\n");
    file.close();
    Result result = cli({"import-ini", ini}, first.get());
    QCOMPARE(result.code, 1);
    QVERIFY2(result.err.contains("MaxRampVelocity (4): wrote 3100, the module holds 2000"),
             qPrintable(result.err));
    // The working value now differs from the stored 2000, so the restore has something to bring
    // back, and the module will not take it.
    first->module().setParameter(0, 4, 3000); // stored: 2000
    result = cli({"restore"}, first.get());
    QCOMPARE(result.code, 1);
    QVERIFY2(result.err.contains("restore: 1 of 256 steps failed (restored 2000, the module "
                                 "holds 3000): MaxRampVelocity (4)"),
             qPrintable(result.err));

    // A line that cuts every reply short: a few garbled replies in a row end the store, said as
    // garbled, not as silence, and in seconds rather than minutes.
    VirtualModuleServer::Faults cut;
    // Every reply is cut short. The store has to give up after three failures in a row, within 20
    // s, and call them garbled replies.
    cut.truncateEvery = 1;
    first->setFaults(cut);
    QElapsedTimer timer;
    timer.start();
    result = cli({"store"}, first.get());
    QCOMPARE(result.code, 1);
    QVERIFY2(result.err.contains("store ended after 3 of 256 parameters: 3 steps in a row failed "
                                 "(a garbled reply)"),
             qPrintable(result.err));
    QVERIFY2(timer.elapsed() < 20000, qPrintable(QString::number(timer.elapsed())));
    // An empty `Faults` clears every fault for the rest of the function.
    first->setFaults({});

    // Output files that cannot be written are found before the first exchange.
    first->clearReceivedFrames();
    const QString nowhere = dir->filePath("no/such/folder/out.csv");
    for (const QStringList& command :
         {QStringList{"capture", "--types", "3", "--seconds", "1", "--csv", nowhere},
          QStringList{"step", "velocity", "--to", "500", "--csv", nowhere}}) {
        result = cli(command, first.get());
        QCOMPARE(result.code, 1);
        QVERIFY2(result.err.contains("cannot write " + nowhere + ": no such folder: "),
                 qPrintable(result.err));
        // Both commands check their output path before the first exchange, so no frame arrives.
        QVERIFY(first->receivedFrames().empty());
    }
    // A step whose file fails only when written still says what it measured.
    first->freezeMotor(false);
    const QString fifo = dir->filePath("step.fifo");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    result = cli({"step", "velocity", "--to", "300", "--seconds", "1", "--csv", fifo}, first.get());
    QCOMPARE(result.code, 1);
    // Even with exit 1, the measurements are printed on standard output.
    QVERIFY2(result.out.contains("rise_ms ") && result.out.contains("overshoot_pct "),
             qPrintable(result.out));
    QVERIFY2(result.err.contains("it is a FIFO that nobody reads"), qPrintable(result.err));
    // After the failed step, parameter 2 of bank 0 is found at 0.
    QCOMPARE(first->module().parameter(0, 2), 0);
}

void TestCli::exportIsDoneOrUndoneNeverBoth()
{
    // A signal at any moment of an export: either the file is replaced and the exit says done,
    // or the file is as it was and the exit says why. Never both.
    VirtualModuleServer::Faults slow;
    // Replies delayed by 10 ms stretch the export, so the signal lands at different stages of it.
    slow.delayMs = 10;
    first->setFaults(slow);
    const QString file = dir->filePath("module.ini");
    // Seventeen tries, at 0, 25, … 400 ms after start.
    for (int delayMs = 0; delayMs <= 400; delayMs += 25) {
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // Each try starts from the same old content, so "replaced" can be told by the text
            // alone.
            f.write("[old]\n");
        }
        QProcess process;
        process.start(qEnvironmentVariable("VURE_CLI"),
                      {"--port", port(*first), "export-ini", file});
        QVERIFY(process.waitForStarted());
        QTest::qWait(delayMs);
        // (Never a pid of 0: that would be this test's own process group.)
        if (process.state() == QProcess::Running && process.processId() > 0)
            ::kill(pid_t(process.processId()), SIGTERM);
        QVERIFY(process.state() == QProcess::NotRunning || process.waitForFinished(10000));
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const bool replaced = f.readAll() != "[old]\n";
        const QString err = QString::fromUtf8(process.readAllStandardError());
        // The rule for every try: the file was replaced exactly when the exit code is 0.
        QVERIFY2(replaced == (process.exitCode() == 0),
                 qPrintable(QString("after %1 ms: exit %2, file %3: %4")
                                .arg(delayMs)
                                .arg(process.exitCode())
                                .arg(replaced ? "replaced" : "kept", err)));
    }
}

void TestCli::stopSignalReleasesPort_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<int>("exitCode");
    // SIGINT ends a trace as a normal stop with code 0. SIGTERM and SIGHUP exit normally with 128
    // plus the signal number, so the process handles them rather than being killed by them.
    QTest::newRow("SIGINT ends a trace") << int(SIGINT) << 0;
    QTest::newRow("SIGTERM") << int(SIGTERM) << 128 + SIGTERM;
    QTest::newRow("SIGHUP") << int(SIGHUP) << 128 + SIGHUP;
}

void TestCli::stopSignalReleasesPort()
{
    QFETCH(int, signalNumber);
    QFETCH(int, exitCode);
    QProcess process;
    process.start(qEnvironmentVariable("VURE_CLI"),
                  {"--port", port(*first), "trace", "--delay", "50"});
    QVERIFY(process.waitForStarted());
    QElapsedTimer timer;
    timer.start();
    QByteArray out;
    // The test waits, up to 20 s, until three lines of trace output have come. The signal
    // therefore arrives mid-trace, with the port open.
    while (out.count('\n') < 3 && timer.elapsed() < 20000) {
        process.waitForReadyRead(200);
        out += process.readAllStandardOutput();
    }
    ::kill(pid_t(process.processId()), signalNumber);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), exitCode);
    // Flag and lock went with the process: anybody may open the port now.
    QCOMPARE(SerialUSBDevice::openProblem(port(*first)), QString());
}

void TestCli::signalsEndEveryCommandPromptly_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("fileKept");
    // Three rows per signal. Exports exit 128 + N and leave the old file. A trace exits 0 on
    // SIGINT, and its file is not checked, because a trace writes rows as it goes.
    for (const auto& [name, number] : {std::pair{"SIGINT", SIGINT}, std::pair{"SIGTERM", SIGTERM},
                                       std::pair{"SIGHUP", SIGHUP}}) {
        QTest::addRow("export-ini, %s", name)
            << QStringList{"export-ini", "FILE"} << number << 128 + number << true;
        QTest::addRow("export-script, %s", name)
            << QStringList{"export-script", "FILE"} << number << 128 + number << true;
        QTest::addRow("trace --csv, %s", name)
            << QStringList{"trace", "--delay", "1", "--csv", "FILE"} << number
            << (number == SIGINT ? 0 : 128 + number) << false;
    }
}

void TestCli::signalsEndEveryCommandPromptly()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, signalNumber);
    QFETCH(int, exitCode);
    QFETCH(bool, fileKept);
    const QString file = dir->filePath("kept.txt");
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("what was there\n");
    }
    arguments.replaceInStrings("FILE", file);
    VirtualModuleServer::Faults slow;
    // 20 ms per reply keeps the command busy. The wait below holds back the signal until at least
    // three frames have arrived, so it lands mid-command.
    slow.delayMs = 20;
    first->setFaults(slow);
    QProcess process;
    process.start(qEnvironmentVariable("VURE_CLI"),
                  QStringList{"--port", port(*first)} + arguments);
    QVERIFY(process.waitForStarted());
    // If the CLI never gets three frames out within 10 s, the test fails here rather than
    // signalling an idle process.
    QTRY_VERIFY_WITH_TIMEOUT(first->receivedFrames().size() >= 3, 10000);
    QElapsedTimer timer;
    timer.start();
    ::kill(pid_t(process.processId()), signalNumber);
    QVERIFY(process.waitForFinished(10000));
    const qint64 ms = timer.elapsed();
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), exitCode);
    // Within one exchange of 20 ms, not at the end of the twenty reads.
    QVERIFY2(ms < 300, qPrintable(QString("%1 ms").arg(ms)));
    const int framesAtEnd = int(first->receivedFrames().size());
    QVERIFY2(framesAtEnd < 20, qPrintable(QString::number(framesAtEnd)));
    if (fileKept) {
        QFile kept(file);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("what was there\n"));
    }
}

void TestCli::fifoWithoutReaderFailsAtOnce_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("export-ini") << QStringList{"export-ini", "FIFO"};
    QTest::newRow("export-script") << QStringList{"export-script", "FIFO"};
    QTest::newRow("trace --csv") << QStringList{"trace", "--count", "2", "--csv", "FIFO"};
}

void TestCli::fifoWithoutReaderFailsAtOnce()
{
    QFETCH(QStringList, arguments);
    const QString fifo = dir->filePath("fifo");
    // Opening a FIFO for writing blocks until a reader opens it. Each command must instead fail
    // with exit 1 and the FIFO message within 5 s.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    arguments.replaceInStrings("FIFO", fifo);
    QElapsedTimer timer;
    timer.start();
    const Result result = cli(arguments, first.get());
    QCOMPARE(result.code, 1);
    QVERIFY2(result.err.contains("it is a FIFO that nobody reads"), qPrintable(result.err));
    QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
}

void TestCli::readBackFailuresFail()
{
    // Every reply to a read is garbled: the writes go in, their read-backs do not come back.
    VirtualModuleServer::Faults garbled;
    // Replies to command 6 are garbled, while writes still take effect on the module.
    garbled.corruptCommand = 6;
    first->setFaults(garbled);
    const QString ini = dir->filePath("one.ini");
    QFile file(ini);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[motion_settings]\nMaxRampVelocity=3000\n");
    file.close();
    // The write went in, but its read-back failed, so the setting counts as not written and the
    // reason is named.
    Result result = cli({"import-ini", ini}, first.get());
    QCOMPARE(result.code, 1);
    QVERIFY2(result.err.contains("1 of 1 settings not written: MaxRampVelocity (4): read-back: "
                                 "a garbled reply"),
             qPrintable(result.err));
    QElapsedTimer timer;
    timer.start();
    // The restore fails every one of its 256 steps. The time limit proves each failed read-back is
    // given up quickly.
    result = cli({"restore"}, first.get());
    QCOMPARE(result.code, 1);
    QVERIFY2(result.err.contains("restore: 256 of 256 steps failed"), qPrintable(result.err));
    // Each failed read-back ends when the line goes quiet, not after half a second.
    QVERIFY2(timer.elapsed() < 30000, qPrintable(QString::number(timer.elapsed())));
}

void TestCli::lateReplyAcrossInvocations()
{
    // The module answers "get 6" only when the next request comes, then that request's own
    // answer 5 ms later: the next command must not print parameter 6's value as its own.
    VirtualModuleServer::Faults withheld;
    withheld.withholdOn = 1;
    first->setFaults(withheld);
    // The first run's answer is held back, so the run fails with 1.
    Result result = cli({"get", "6"}, first.get());
    QCOMPARE(result.code, 1);
    // The second run receives the held-back answer first and then its own. It must take neither,
    // print nothing and exit 1.
    result = cli({"get", "253"}, first.get());
    QCOMPARE(result.code, 1);
    QCOMPARE(result.out, QString());
    // Two answers came to it (the withheld one first): neither is taken.
    QVERIFY2(result.err.contains("reading 253: a garbled reply"), qPrintable(result.err));
    // A third run reads 253 as 8: nothing held back from the earlier runs is mistaken for its
    // answer.
    result = cli({"get", "253"}, first.get());
    QCOMPARE(result.code, 0);
    QCOMPARE(result.out, QString("253 8\n"));
}

void TestCli::filesAsTheUserWouldWriteThem()
{
    // A key given twice is no settings file: which of the two was meant?
    const QString ini = dir->filePath("twice.ini");
    QFile file(ini);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[motion_settings]\nMaxRampVelocity=3000\nAcceleration=100\n"
               "MaxRampVelocity=1000\n");
    file.close();
    // import-ini and diff both refuse the duplicate key as bad input, code 2, and name both lines.
    for (const QString& command : {QString("import-ini"), QString("diff")}) {
        const Result result = cli({command, ini}, first.get());
        QCOMPARE(result.code, 2);
        QVERIFY2(result.err.contains("the key motion_settings/MaxRampVelocity is given twice "
                                     "(lines 2 and 4)"),
                 qPrintable(result.err));
    }
    // Neither command sent a write to the module.
    for (const auto& frame : first->receivedFrames())
        QVERIFY(frame[1] != 5);

    // A link to a file not yet there: the file is made where it points, the link stays.
    const QString link = dir->filePath("latest.ini");
    // The link is made while its target folder does not exist yet. The folder comes next, and the
    // export must write through the link without replacing it.
    QVERIFY(QFile::link(dir->filePath("exports/module.ini"), link));
    QVERIFY(QDir(dir->path()).mkdir("exports"));
    QCOMPARE(cli({"export-ini", link}, first.get()).code, 0);
    QVERIFY(QFileInfo(link).isSymLink());
    QVERIFY(QFileInfo(dir->filePath("exports/module.ini")).isFile());

    // A write failure of any output file is exit 1.
    QCOMPARE(
        cli({"trace", "--count", "1", "--csv", dir->filePath("no/such/folder.csv")}, first.get())
            .code,
        1);
}

void TestCli::helpListsTheExitCodes()
{
    // The same codes as the manual page's EXIT STATUS, without a module.
    const Result result = cli({"--help"});
    QCOMPARE(result.code, 0);
    // The text after the "Exit codes:" heading. Each line indented by two spaces and starting with
    // a number, or with "number + N", yields one code.
    const QString codes = result.out.section("Exit codes:\n", 1);
    QStringList numbers;
    for (const QString& line : codes.split('\n'))
        if (const auto match = QRegularExpression("^  (\\d+( \\+ N)?) ").match(line);
            match.hasMatch())
            numbers << match.captured(1);
    // Six codes in this order. The last one, "128 + N", is the form used for signals in the cases
    // above.
    QCOMPARE(numbers, (QStringList{"0", "1", "2", "3", "4", "128 + N"}));
    QFile manual(QFINDTESTDATA("../dist/man/vure-cli.1.in"));
    QVERIFY(manual.open(QIODevice::ReadOnly));
    const QString status = QString::fromUtf8(manual.readAll()).section(".SH EXIT STATUS", 1);
    // Only the first five, the plain numbers, are looked for in the manual page's EXIT STATUS
    // section, each as a ".B" line.
    for (const QString& number : numbers.mid(0, 5))
        QVERIFY2(status.contains(".B " + number + "\n"), qPrintable(number));
}

void TestCli::udevRuleForThePluggedModule()
{
    FakeSysfs sysfs;
    QVERIFY(sysfs.isValid());
    // Runs `udev-rule` with no module, pointing VURE_SYSFS_ROOT at the fake tree. Unlike `cli`, a
    // run that times out keeps whatever exit code QProcess reports.
    auto udevRule = [&](const QStringList& arguments) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("VURE_SYSFS_ROOT", sysfs.root());
        process.setProcessEnvironment(environment);
        process.start(qEnvironmentVariable("VURE_CLI"), QStringList{"udev-rule"} + arguments);
        process.waitForFinished(30000);
        return Result{process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                      QString::fromUtf8(process.readAllStandardError())};
    };
    QString problem;
    // The expected text comes from `UdevRule` reading the same fake tree. `find` must succeed for
    // ttyACM0, since its result is dereferenced.
    const QString acm0 = UdevRule::text(*UdevRule::find("ttyACM0", sysfs.root(), &problem));

    Result result = udevRule({"--port", "ttyACM0"});
    QCOMPARE(result.err, QString());
    QCOMPARE(result.code, 0);
    QCOMPARE(result.out, acm0);

    // Which module is meant must be clear.
    result = udevRule({});
    QCOMPARE(result.code, 2);
    QCOMPARE(result.err, QString("vure-cli: several USB serial ports (ttyACM0, ttyACM1, ttyUSB0): "
                                 "name the module's with --port\n"));
    // A port that exists but is not a USB port is a failure (1), with nothing printed on standard
    // output.
    result = udevRule({"--port", "ttyS0"});
    QCOMPARE(result.code, 1);
    QCOMPARE(result.out, QString());
    QVERIFY(result.err.contains("ttyS0 is not a USB port"));

    // Installed: the rule printed is the rule written, readable by all, in the folder named.
    result = udevRule({"--port", "ttyUSB0", "--install", "--rules-dir", dir->path()});
    QCOMPARE(result.err, QString());
    QCOMPARE(result.code, 0);
    const QString path = dir->filePath("70-vure-0403-6001.rules");
    // The output ends with the path written to, inside the folder given by `--rules-dir`.
    QVERIFY(result.out.endsWith("installed " + path + "\n"));
    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(written.readAll()),
             UdevRule::text(*UdevRule::find("ttyUSB0", sysfs.root(), &problem)));
    // The 0x7777 mask keeps all four permission groups. The file must be readable and writable by
    // its owner and readable by group and others.
    QCOMPARE(written.permissions() & 0x7777, QFile::ReadOwner | QFile::WriteOwner |
                                                 QFile::ReadUser | QFile::WriteUser |
                                                 QFile::ReadGroup | QFile::ReadOther);
    // A rules folder that does not exist gives exit 1 and a single line naming it.
    result = udevRule({"--port", "ttyUSB0", "--install", "--rules-dir", dir->filePath("none")});
    QCOMPARE(result.code, 1);
    QCOMPARE(result.err, "vure-cli: no such folder: " + dir->filePath("none") + "\n");
}

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
