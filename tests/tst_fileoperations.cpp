// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/serialusbcommandhandler.h"
#include "link/serialusbdevice.h"
#include "module/filecommit.h"
#include "module/scriptexport.h"
#include "module/settingscomparison.h"
#include "module/settingsfile.h"
#include "module/storerestore.h"
#include "sim/virtualmoduleserver.h"
#include "tests/support/messagecapture.h"
#include "tests/support/wire.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

// The File-menu operations without their dialogs, against a virtual module.
class TestFileOperations : public QObject
{
    Q_OBJECT

private slots:
    // Each test gets a running virtual module, a handler with no device yet, a message capture and
    // a fresh temporary folder.
    void init();
    void cleanup();

    void storeEveryParameter();
    void restoreReadsEachBack();
    void storeWithoutLink();
    void moduleStopsAnswering();
    void cancelEndsAfterStep();
    void exportIniFresh();
    void exportIniKeepsOtherKeys();
    void exportIniUnwritable();
    void importOneKeyFile();
    void importUnreadable_data();
    void importUnreadable();
    void importNonInteger();
    void importValues_data();
    void importValues();
    void importWithoutLink();
    void comparisonWritesTickedRowsOnly();
    void exportsAllOrNothing_data();
    void exportsAllOrNothing();
    void scriptByteForByte();
    void scriptWithoutLink();
    void scriptUnwritable();
    void replacesOnlyWhatTheUserMayWrite();

private:
    void connectModule();
    QStringList frames(int command = -1) const;
    QString data(const char* name) { return QFINDTESTDATA(QString("data/") + name); }

    std::unique_ptr<MessageCapture> messages;
    std::unique_ptr<VirtualModuleServer> server;
    std::unique_ptr<SerialUSBCommandHandler> handler;
    std::unique_ptr<QTemporaryDir> dir;
};

void TestFileOperations::init()
{
    messages = std::make_unique<MessageCapture>();
    server = std::make_unique<VirtualModuleServer>();
    // freezeMotor is set before start so it holds for the whole run.
    server->freezeMotor(true);
    QVERIFY(server->start());
    handler = std::make_unique<SerialUSBCommandHandler>();
    dir = std::make_unique<QTemporaryDir>();
}

void TestFileOperations::cleanup()
{
    // The handler goes first, so its device is closed while the server it talks to still exists.
    handler.reset();
    server.reset();
    messages.reset();
    dir.reset();
}

void TestFileOperations::connectModule()
{
    // Only tests that call this have a link. The others run the operations with no open device.
    handler->setDevice(new SerialUSBDevice(QString::fromStdString(server->devicePath())));
    handler->open();
    // Messages from opening the link are dropped, so each test sees only those of the operation it
    // runs.
    messages->clear();
}

// "command:type:bank=value" per frame received, optionally of one command only.
QStringList TestFileOperations::frames(int command) const
{
    QStringList result;
    // Frame bytes are read as address, command, type and bank, and zeva::valueOf gives the value.
    for (const auto& frame : server->receivedFrames()) {
        if (frame[0] != 1)
            result << QString("module address %1").arg(frame[0]); // shows up in any comparison
        if (command < 0 || frame[1] == command)
            result << QString("%1:%2:%3=%4")
                          .arg(frame[1])
                          .arg(frame[2])
                          .arg(frame[3])
                          .arg(zeva::valueOf(frame.data()));
    }
    return result;
}

void TestFileOperations::storeEveryParameter()
{
    connectModule();
    // Parameter 200 gets a value that differs from the stored one, to show that store copies the
    // current value into storage.
    server->module().setParameter(0, 200, -77);
    QVERIFY(StoreRestore::store(*handler).complete());
    QStringList expected;
    // Store sends command 7 for every type from 0 to 255 in bank 0, with value 0, and nothing
    // else.
    for (int n = 0; n < 256; ++n)
        expected << QString("7:%1:0=0").arg(n);
    QCOMPARE(frames(), expected);
    QCOMPARE(server->module().storedParameter(0, 200), -77);
    const QStringList lines =
        messages->lines(QtDebugMsg).filter(QRegularExpression("^\"\\d+\" :  "));
    QCOMPARE(lines.size(), 256);
    QCOMPARE(lines.at(200), QString("\"200\" :  \"100\" "));
    QCOMPARE(messages->lines().first(), QString("store actual values on module "));
}

void TestFileOperations::restoreReadsEachBack()
{
    connectModule();
    int readBacks = 0;
    connect(handler.get(), &SerialUSBCommandHandler::requestedValue, this, [&] { ++readBacks; });
    // Restore sends command 8 for each parameter, followed at once by a command 6 read-back, which
    // gives 512 frames. Each read-back emits requestedValue once.
    QVERIFY(StoreRestore::restore(*handler).complete());
    const QStringList all = frames();
    QCOMPARE(all.size(), 512);
    for (int n = 0; n < 256; ++n) {
        QCOMPARE(all[2 * n], QString("8:%1:0=0").arg(n));
        QCOMPARE(all[2 * n + 1], QString("6:%1:0=0").arg(n));
    }
    QCOMPARE(readBacks, 256);
    QCOMPARE(messages->lines().first(), QString("restore values on module "));
}

void TestFileOperations::storeWithoutLink()
{
    // Three failures of the line in a row end the run: it does not try all 256.
    const StoreRestore::Report report = StoreRestore::store(*handler);
    // With no device, every step fails. The run stops after FailuresInARow (3) steps, reports all
    // 256 parameters as not done, and nothing reaches the server.
    QCOMPARE(report.steps, StoreRestore::FailuresInARow);
    QCOMPARE(report.failureText("store"),
             QString("store ended after 3 of 256 parameters: 3 steps in a row failed (the module "
                     "is not connected)"));
    QCOMPARE(report.notDone().size(), 256);
    QVERIFY(server->receivedFrames().empty());
}

void TestFileOperations::moduleStopsAnswering()
{
    VirtualModuleServer::Faults faults;
    faults.silentAfter = 10; // ten replies: parameters 0 to 4 restored and read back
    server->setFaults(faults);
    connectModule();
    const StoreRestore::Report report = StoreRestore::restore(*handler);
    // The restore of 5 is the first request without a reply; after it nothing is sent, and two
    // more failed steps end the run.
    QCOMPARE(frames().size(), 11);
    QCOMPARE(frames().last(), QString("8:5:0=0"));
    QCOMPARE(report.failed, (QList<int>{5, 6, 7}));
    QCOMPARE(report.endedEarly, QString("3 steps in a row failed (the module stopped answering)"));
    // The timeout is logged once, for the unanswered frame only.
    QCOMPARE(messages->lines().filter("communicationTimeouted!").size(), 1);
}

void TestFileOperations::cancelEndsAfterStep()
{
    connectModule();
    int calls = 0;
    // The callback runs after each step with the number done. It returns false once 40 are done,
    // so 40 steps and 40 frames happen, and the last message names parameter 39.
    const StoreRestore::Report run = StoreRestore::store(*handler, [&](int done) {
        ++calls;
        return done < 40;
    });
    QCOMPARE(run.steps, 40);
    QVERIFY(run.cancelled);
    QCOMPARE(calls, 40);
    QCOMPARE(frames().size(), 40);
    QCOMPARE(messages->lines().last(), QString("store cancelled after parameter \"39\" "));
}

void TestFileOperations::exportIniFresh()
{
    connectModule();
    server->module().setParameter(0, 4, -1200);
    server->module().setParameter(0, 165, -5);
    const QString path = dir->filePath("fresh.ini");
    QVERIFY(SettingsFile::exportTo(*handler, path));
    // Export only reads: 20 frames, all of them command 6, one per setting in the file.
    QCOMPARE(frames(6).size(), 20);
    QCOMPARE(frames().size(), 20);

    QSettings ini(path, QSettings::IniFormat);
    // Six groups and 20 keys, and no commutation_mode group, which the export leaves out.
    QCOMPARE(ini.childGroups(), (QStringList{"current_PID_values", "encoder_settings",
                                             "motion_settings", "motor_and_module_settings",
                                             "position_PID_values", "velocity_PID_values"}));
    QCOMPARE(ini.allKeys().size(), 20);
    QCOMPARE(ini.value("motion_settings/MaxRampVelocity").toString(), QString("-1200"));
    QCOMPARE(ini.value("motor_and_module_settings/MotorPoles").toInt(), 8);
    QVERIFY(!ini.contains("commutation_mode/CommutationMode"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // Parameter 165 appears as EncoderCommutationOffset with its negative value. The file is
    // written with LF line ends only.
    QVERIFY(text.contains("\nEncoderCommutationOffset=-5\n"));
    QVERIFY(!text.contains('\r'));
    QCOMPARE(messages->lines().filter("MotorPoles").value(0), QString("\"MotorPoles\"  =  \"8\" "));
}

void TestFileOperations::exportIniKeepsOtherKeys()
{
    connectModule();
    const QString path = dir->filePath("existing.ini");
    QVERIFY(QFile::copy(data("existing.ini"), path));
    // QFile::copy keeps the source file's permissions, which may be read-only, so write access is
    // set again before exporting over the copy.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    QVERIFY(SettingsFile::exportTo(*handler, path));
    QSettings ini(path, QSettings::IniFormat);
    QCOMPARE(ini.value("Owner").toString(), QString("test rig 4"));
    QCOMPARE(ini.value("motion_settings/Note").toString(), QString("keep me"));
    QCOMPARE(ini.value("motion_settings/MaxRampVelocity").toInt(), 2000);
    // The 20 settings are rewritten, and the two unrelated keys, Owner and motion_settings/Note,
    // are kept, making 22.
    QCOMPARE(ini.allKeys().size(), 22);
}

void TestFileOperations::exportIniUnwritable()
{
    connectModule();
    // A file where the folder would have to be: the settings cannot be written.
    QFile blocker(dir->filePath("blocker"));
    // A plain file named "blocker" stands where the target's folder would have to be, so the write
    // must fail.
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString path = dir->filePath("blocker/settings.ini");
    const FileOutcome outcome = SettingsFile::exportTo(*handler, path);
    QCOMPARE(outcome.result, FileOutcome::Failed);
    // The same reason is returned in the outcome and logged as a warning.
    QVERIFY(outcome.message.startsWith("cannot write " + path + ": "));
    QVERIFY(
        messages->lines(QtWarningMsg).value(0).startsWith("export failed: \"cannot write " + path));
}

void TestFileOperations::importOneKeyFile()
{
    connectModule();
    // The file holds only MaxRampVelocity.
    QVERIFY(SettingsFile::importFrom(*handler, data("one_key.ini")));
    // 3000 for parameter 4 with its read-back; nothing for the 19 keys the file lacks.
    QCOMPARE(frames(), (QStringList{"5:4:0=3000", "6:4:0=0"}));
    QCOMPARE(server->module().parameter(0, 4), 3000);
    // Each of the 19 settings absent from the file gets one warning, and no frame.
    QCOMPARE(messages->lines(QtWarningMsg).size(), 19);
    QVERIFY(messages->lines(QtWarningMsg)
                .contains("skipped \"motor_and_module_settings/MotorPoles\" missing in the file "));
    QCOMPARE(messages->lines(QtDebugMsg).filter("MaxRampVelocity").value(0),
             QString("\"MaxRampVelocity\"  =  \"3000\" ( \"100\" ) "));
}

void TestFileOperations::importUnreadable_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("reason");
    // Each row is a file the import refuses before sending anything: one that does not exist, one
    // with no known setting, and a directory.
    QTest::newRow("missing") << "nothing-here.ini"
                             << "no such file";
    QTest::newRow("no settings") << "empty.ini"
                                 << "it holds none of the settings";
    QTest::newRow("a directory") << "folder"
                                 << "not a file";
}

void TestFileOperations::importUnreadable()
{
    QFETCH(QString, file);
    QFETCH(QString, reason);
    connectModule();
    // empty.ini and the folder are created for every row; only the row's own file is then
    // imported.
    QFile empty(dir->filePath("empty.ini"));
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.write("[other]\nkey=1\n");
    empty.close();
    QDir(dir->path()).mkdir("folder");
    const QString path = dir->filePath(file);
    QVERIFY(!SettingsFile::importFrom(*handler, path));
    QVERIFY(server->receivedFrames().empty());
    QCOMPARE(messages->lines(QtWarningMsg),
             QStringList{"cannot import settings from \"" + path + "\" \"" + reason + "\" "});
}

void TestFileOperations::importNonInteger()
{
    // One malformed value refuses the whole file: nothing at all is sent.
    connectModule();
    const FileOutcome outcome = SettingsFile::importFrom(*handler, data("non_integer.ini"));
    QCOMPARE(outcome.result, FileOutcome::BadFile);
    QVERIFY(server->receivedFrames().empty());
    QVERIFY2(outcome.message.endsWith(
                 "motor_and_module_settings/MaxCurrent is not a 32-bit integer: \"fast\""),
             qPrintable(outcome.message));
}

void TestFileOperations::importValues_data()
{
    QTest::addColumn<QByteArray>("text");
    // Accepted forms are a plain number, a leading plus, surrounding spaces and the lowest 32-bit
    // value. Trailing letters, values outside 32 bits, an embedded NUL, a byte that is not UTF-8,
    // an empty value and a lone sign make the whole file refused.
    QTest::addColumn<QVariant>("sent"); // none: the file is refused and nothing is sent
    QTest::newRow("plain") << QByteArray("3000") << QVariant(3000);
    QTest::newRow("plus sign") << QByteArray("+12") << QVariant(12);
    QTest::newRow("spaces around") << QByteArray(" 12 ") << QVariant(12);
    QTest::newRow("lowest") << QByteArray("-2147483648") << QVariant(int(INT32_MIN));
    QTest::newRow("letters after digits") << QByteArray("12abc") << QVariant();
    QTest::newRow("beyond 32 bits") << QByteArray("2147483648") << QVariant();
    QTest::newRow("below 32 bits") << QByteArray("-2147483649") << QVariant();
    QTest::newRow("NUL inside") << QByteArray("12\0"
                                              "34",
                                              5)
                                << QVariant();
    QTest::newRow("byte that is not UTF-8") << QByteArray("5\xe9") << QVariant();
    QTest::newRow("empty") << QByteArray("") << QVariant();
    QTest::newRow("sign alone") << QByteArray("-") << QVariant();
}

void TestFileOperations::importValues()
{
    QFETCH(QByteArray, text);
    QFETCH(QVariant, sent);
    connectModule();
    const QString path = dir->filePath("values.ini");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The file holds Acceleration (type 11) before MaxRampVelocity (type 4), yet 4 is written
    // first.
    file.write("[motion_settings]\nAcceleration=1500\nMaxRampVelocity=" + text + "\n");
    file.close();
    const FileOutcome outcome = SettingsFile::importFrom(*handler, path);
    if (!sent.isValid()) {
        QCOMPARE(outcome.result, FileOutcome::BadFile);
        QVERIFY(server->receivedFrames().empty());
        QVERIFY(outcome.message.startsWith(path + ": "));
        return;
    }
    // Only 2 of the 20 settings are in the file, so 18 are skipped.
    QCOMPARE(frames(5), (QStringList{"5:4:0=" + QString::number(sent.toInt()), "5:11:0=1500"}));
    QCOMPARE(outcome.skipped.size(), 18);
    // A value the module does not keep (it holds MaxRampVelocity within 0 to 100000) is a step
    // that failed, said with what it holds.
    if (sent.toInt() < 0) {
        QCOMPARE(outcome.result, FileOutcome::Failed);
        QCOMPARE(outcome.message, QString("1 of 2 settings not written: MaxRampVelocity (4): "
                                          "wrote %1, the module holds 0")
                                      .arg(sent.toInt()));
        return;
    }
    QCOMPARE(outcome.result, FileOutcome::Done);
}

void TestFileOperations::importWithoutLink()
{
    // Without a device the single write fails, so the outcome is Failed, and the 19 missing
    // settings are still reported as skipped.
    const FileOutcome outcome = SettingsFile::importFrom(*handler, data("one_key.ini"));
    QCOMPARE(outcome.result, FileOutcome::Failed);
    QCOMPARE(outcome.skipped.size(), 19);
    QVERIFY(messages->lines().contains("could not set parameter  \"4\" "));
    QVERIFY(server->receivedFrames().empty());
}

void TestFileOperations::comparisonWritesTickedRowsOnly()
{
    connectModule();
    server->module().setParameter(0, 4, 2000); // MaxRampVelocity: the file says 3000
    server->module().setParameter(0, 11, 900); // Acceleration: the file says 1500
    const QString path = dir->filePath("compare.ini");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Of the four keys in the file, three differ from the module's values and EnableVelocityRamp
    // matches. The remaining 16 settings are skipped.
    file.write("[motion_settings]\nMaxRampVelocity=3000\nAcceleration=1500\n"
               "EnableVelocityRamp=1\n[motor_and_module_settings]\nMotorPoles=12\n");
    file.close();

    SettingsComparison comparison;
    const FileOutcome loaded = comparison.load(*handler, path);
    QVERIFY(loaded);
    // Loading only reads; no command 5 is sent.
    QCOMPARE(frames(5), QStringList{}); // comparing writes nothing
    QCOMPARE(comparison.rowCount(), 4);
    QCOMPARE(comparison.skipped().size(), 16);
    QStringList shown;
    for (int row = 0; row < comparison.rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < SettingsComparison::Columns; ++column)
            cells << comparison.index(row, column).data().toString();
        // An invalid check-state value, shown as "-", means the row has no tick box at all.
        const QVariant tick = comparison.index(row, 0).data(Qt::CheckStateRole);
        cells << (tick.isValid() ? (tick.toInt() == Qt::Checked ? "ticked" : "unticked") : "-");
        shown << cells.join('|');
    }
    QCOMPARE(shown, (QStringList{"≠|motor_and_module_settings|MotorPoles|8|12|ticked",
                                 "≠|motion_settings|MaxRampVelocity|2000|3000|ticked",
                                 "≠|motion_settings|Acceleration|900|1500|ticked",
                                 "=|motion_settings|EnableVelocityRamp|1|1|-"}));
    // Equal rows cannot be ticked; differing ones can be unticked.
    QVERIFY(!(comparison.flags(comparison.index(3, 0)) & Qt::ItemIsUserCheckable));
    QVERIFY(!comparison.setData(comparison.index(3, 0), Qt::Checked, Qt::CheckStateRole));
    // Unticking row 1 leaves MaxRampVelocity out of apply, so parameter 4 keeps 2000.
    QVERIFY(comparison.setData(comparison.index(1, 0), Qt::Unchecked, Qt::CheckStateRole));

    // Frames are cleared so the comparison below sees only what apply sends.
    server->clearReceivedFrames();
    QVERIFY(comparison.apply(*handler));
    // The ticked rows in the order of the settings file, as the command line writes them
    // (253 before 11), each read back.
    QCOMPARE(frames(), (QStringList{"5:253:0=12", "6:253:0=0", "5:11:0=1500", "6:11:0=0"}));
    QCOMPARE(server->module().parameter(0, 4), 2000);
}

void TestFileOperations::exportsAllOrNothing_data()
{
    QTest::addColumn<QString>("operation"); // ini or script
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("existing");
    // 2 operations × 5 faults × new or existing file, minus the existing file under a plain file,
    // which cannot be created: 18 rows.
    for (const char* operation : {"ini", "script"})
        for (const char* fault : {"stops after 5 replies", "refuses every request",
                                  "refuses one parameter", "target is no folder", "full disk"})
            for (bool existing : {false, true}) {
                if (QString(fault) == "target is no folder" && existing)
                    continue;
                QTest::addRow("%s, %s, %s", operation, fault, existing ? "existing" : "new")
                    << operation << fault << existing;
            }
}

void TestFileOperations::exportsAllOrNothing()
{
    QFETCH(QString, operation);
    QFETCH(QString, fault);
    QFETCH(bool, existing);
    VirtualModuleServer::Faults faults;
    QString path = dir->filePath(operation == "ini" ? "out.ini" : "out.zev");
    if (fault == "stops after 5 replies") {
        faults.silentAfter = 5;
    } else if (fault == "refuses every request") {
        // refuseStatus alone fails every request. Paired with refuseType 235, only that one
        // parameter is refused.
        faults.refuseStatus = 2;
    } else if (fault == "refuses one parameter") {
        faults.refuseStatus = 4;
        faults.refuseType = 235;
    } else if (fault == "target is no folder") {
        QFile blocker(dir->filePath("blocker"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        path = dir->filePath("blocker/out");
    } else {
        QVERIFY(QFileInfo::exists("/dev/full"));
        // Writes to /dev/full fail because the disk is full, which lets the final write step fail
        // after every read has succeeded.
        path = "/dev/full";
    }
    const QByteArray before = "[Other]\nOwner=test rig 4\n";
    // /dev/full cannot hold earlier content, so only ordinary targets get one.
    if (existing && path != "/dev/full") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(before);
    }
    server->setFaults(faults);
    connectModule();
    const FileOutcome outcome = operation == "ini" ? SettingsFile::exportTo(*handler, path)
                                                   : ScriptExport::exportTo(*handler, path);
    QCOMPARE(outcome.result, FileOutcome::Failed);
    QVERIFY(!outcome.message.isEmpty());
    QVERIFY(messages->contains("export failed: "));
    QVERIFY(!messages->contains("export ready."));
    // Whatever the fault, the target is untouched: /dev/full is still a device, an existing file
    // keeps its old bytes, and a new target never appears.
    if (path == "/dev/full") {
        QVERIFY(!QFileInfo(path).isFile()); // still the device, not a file renamed over it
    } else if (existing) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
    } else {
        QVERIFY(!QFileInfo::exists(path));
    }
    // No temporary file is left behind.
    QCOMPARE(QDir(dir->path()).entryList(QDir::Files | QDir::Hidden).filter("out.").size(),
             existing && path != "/dev/full" ? 1 : 0);
}

void TestFileOperations::scriptByteForByte()
{
    connectModule();
    server->module().setParameter(0, 4, -1200);
    const QString path = dir->filePath("script.zev");
    QVERIFY(ScriptExport::exportTo(*handler, path));
    QFile written(path), expected(data("expected_script.zev"));
    QVERIFY(written.open(QIODevice::ReadOnly) && expected.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), expected.readAll());
    // The script reads 21 parameters, one more than the ini export.
    QCOMPARE(frames(6).size(), 21);
    QCOMPARE(messages->lines().last(), QString("export ready. "));
}

void TestFileOperations::scriptWithoutLink()
{
    const QString path = dir->filePath("script.zev");
    QVERIFY(!ScriptExport::exportTo(*handler, path));
    QVERIFY(!QFile::exists(path));
    // With no device, no file is created and the only message is the read failure.
    QCOMPARE(messages->lines(), QStringList{"could not read parameters: is module open? "});
}

void TestFileOperations::scriptUnwritable()
{
    connectModule();
    const QString path = dir->filePath("missing/script.zev");
    QVERIFY(!ScriptExport::exportTo(*handler, path));
    QVERIFY(!messages->contains("export ready."));
    QVERIFY(
        messages->lines(QtWarningMsg).value(0).startsWith("export failed: \"cannot write " + path));
    // All parameters are read before the write fails, and nothing is written to the module.
    QCOMPARE(frames(6).size(), frames().size()); // reads only
}

void TestFileOperations::replacesOnlyWhatTheUserMayWrite()
{
    // A rename in a writable folder would replace a read-only file all the same; the rule is
    // that of writing it in place, as for trace --csv.
    QTemporaryDir dir;
    // The folder is writable by its owner only, so another user could not rename a new file into
    // it.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup |
                                          QFile::ExeGroup);
    const QString path = dir.filePath("locked.ini");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("kept\n");
    file.close();
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    // The writer fills the temporary file, and succeeds only if all 4 bytes are written.
    auto fill = [](const QString& temporary, QString*) {
        QFile out(temporary);
        return out.open(QIODevice::WriteOnly) && out.write("new\n") == 4;
    };
    // As root the test looks as an ordinary user would.
    const bool root = ::geteuid() == 0;
    if (root)
        QCOMPARE(::seteuid(65534), 0);
    QString error;
    const bool written = FileCommit::write(path, false, fill, &error);
    if (root)
        QCOMPARE(::seteuid(0), 0);
    QVERIFY(!written);
    QCOMPARE(error, QString("Permission denied"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The refusal leaves the read-only file's content as it was.
    QCOMPARE(file.readAll(), QByteArray("kept\n"));
}

QTEST_MAIN(TestFileOperations)
#include "tst_fileoperations.moc"
