// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/serialusbcommandhandler.h"
#include "module/linksession.h"
#include "module/motorguard.h"
#include "module/settingscomparison.h"
#include "panel/moduleswitch.h"
#include "panel/vure.h"
#include "sim/virtualmoduleserver.h"
#include "tasks/settingsfiletask.h"
#include "tests/support/messagecapture.h"
#include "tests/support/windowfixture.h"
#include "widgets/wmodules.h"
#include "widgets/wserialconnection.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// The window on a line of three modules (1, 3 and 7): Scan finds them, the list switches the
// window between them, each showing its own values and counting its own unstored changes.
class TestWModules : public QObject, private WindowFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void scanListsAndSwitchShowsEachModule();
    void noSwitchWhileTheMotorMayTurn();
    void modulesViewWritesTheTickedModules();

private:
    // Looked up by object name on each call, so they always see the window's current widgets.
    QComboBox* modules() const { return vure->findChild<QComboBox*>("cmbModules"); }
    QSpinBox* maxCurrent() const { return vure->findChild<QSpinBox*>("sbMaxCurrent"); }
    // Chooses the module as the user does in the list.
    void choose(int address)
    {
        // The item data holds the module address; a QVERIFY failure here returns only from choose,
        // and the failure is still recorded.
        const int index = modules()->findData(address);
        QVERIFY(index >= 0);
        modules()->setCurrentIndex(index);
        // QComboBox emits activated only for a user's choice, not for setCurrentIndex, so it is
        // emitted here by hand.
        emit modules()->activated(index);
    }
    void connectSerial()
    {
        // Waits up to 5 s for the link to open.
        vure->serialConnection()->connectToPort(modulePort(), 115200);
        QVERIFY(QTest::qWaitFor([this] { return vure->isLinkOpen(); }, 5000));
    }
    void setOn(int address, int type, int value)
    {
        // Hands the simulated module a frame with command 5, the type, bank 0 and the value,
        // bypassing the window, which sees the value only on its next read.
        server->moduleAt(std::uint8_t(address))
            ->handle(zeva::assemble(std::uint8_t(address), 5, std::uint8_t(type), 0, value));
    }
};

void TestWModules::init()
{
    // The addresses must be set before startWindow builds the server with these modules.
    addresses = {1, 3, 7};
    QVERIFY(startWindow());
}

void TestWModules::cleanup()
{
    stopWindow();
}

void TestWModules::scanListsAndSwitchShowsEachModule()
{
    auto* scan = vure->findChild<QPushButton*>("btnScan");
    QVERIFY(!scan->isEnabled()); // nothing to scan without a link
    setOn(1, 6, 1100);
    setOn(3, 6, 1300);
    setOn(7, 6, 1700);
    connectSerial();
    // Before any scan the window talks to module 1 and reads its 1100.
    QCOMPARE(maxCurrent()->value(), 1100);
    QVERIFY(scan->isEnabled());
    QVERIFY(!modules()->isEnabled());

    QSignalSpy notices(vure.get(), &VURE::notice);
    scan->click();
    // The scan finishes asynchronously, so the count is polled until it reaches 3.
    QTRY_COMPARE(modules()->count(), 3);
    QCOMPARE(modules()->itemText(1), QString("module 3"));
    QVERIFY(modules()->isEnabled());
    QCOMPARE(modules()->currentText(), QString("module 1"));
    QVERIFY(notices.count() > 0);
    QCOMPARE(notices.last().at(0).toString(), QString("found 3 modules: 1, 3, 7"));
    QCOMPARE(vure->linkState(), "module 1 on " + modulePort());

    // Module 3: its own value, every frame to it, named in the status bar.
    server->clearReceivedFrames();
    choose(3);
    QTRY_COMPARE(maxCurrent()->value(), 1300);
    QCOMPARE(vure->linkState(), "module 3 on " + modulePort());
    QCOMPARE(vure->linkSession()->module(), 3);
    QVERIFY(!server->receivedFrames().empty());
    for (const auto& frame : server->receivedFrames())
        QCOMPARE(int(frame[0]), 3);

    // An edit on module 3 is counted there, and only there.
    maxCurrent()->setValue(2222);
    QTRY_COMPARE(server->moduleAt(3)->parameter(0, 6), 2222);
    QCOMPARE(vure->unstoredChanges(), QStringList{"MaxCurrent (6)"});
    choose(7);
    QTRY_COMPARE(maxCurrent()->value(), 1700);
    // Unstored changes are kept per module: module 7 shows none, the session still counts one for
    // module 3, and module 1 keeps its value.
    QVERIFY(vure->unstoredChanges().isEmpty());
    QCOMPARE(vure->linkSession()->unstoredCountOf(3), 1);
    QCOMPARE(server->moduleAt(1)->parameter(0, 6), 1100);
    choose(3);
    // Back on module 3 the edited value is read back and its change is listed again.
    QTRY_COMPARE(maxCurrent()->value(), 2222);
    QCOMPARE(vure->unstoredChanges(), QStringList{"MaxCurrent (6)"});
}

void TestWModules::noSwitchWhileTheMotorMayTurn()
{
    connectSerial();
    vure->findChild<QPushButton*>("btnScan")->click();
    QTRY_COMPARE(modules()->count(), 3);
    // A nonzero value written to type 2 of module 1 makes the motor guard treat the motor as
    // turning.
    vure->commandHandler()->write(0, 2, 500); // module 1's motor turning
    QVERIFY(vure->motorGuard()->isMotorTurning());
    QSignalSpy notices(vure.get(), &VURE::notice);
    choose(7);
    // The switch is refused: the session stays on module 1, the list goes back to it, and a notice
    // asks for the motor to be stopped.
    QCOMPARE(vure->linkSession()->module(), 1);
    QCOMPARE(modules()->currentText(), QString("module 1"));
    QVERIFY(notices.count() > 0);
    QVERIFY2(notices.last().at(0).toString().contains("stop it before switching"),
             qPrintable(notices.last().at(0).toString()));
    // After 0 is written to type 2 the guard clears, and the same choice goes through.
    vure->commandHandler()->write(0, 2, 0);
    QVERIFY(!vure->motorGuard()->isMotorTurning());
    choose(7);
    QCOMPARE(vure->linkSession()->module(), 7);
    QCOMPARE(server->moduleAt(1)->parameter(0, 2), 0);
}

void TestWModules::modulesViewWritesTheTickedModules()
{
    // Module 1's settings in a file; module 3 differs in MaxCurrent, module 7 in
    // MaxRampVelocity and does not take it.
    connectSerial();
    vure->findChild<QPushButton*>("btnScan")->click();
    QTRY_COMPARE(modules()->count(), 3);
    QTemporaryDir dir;
    const QString path = dir.filePath("drive.ini");
    // Module 1's settings, read while module 1 is the one talked to, become the file every module
    // is compared with.
    QVERIFY(SettingsFileTask::exportTo(*vure->commandHandler(), SettingsFileTask::Export::Settings,
                                       path));
    const int maxCurrent = server->moduleAt(1)->parameter(0, 6);
    const int maxVelocity = server->moduleAt(1)->parameter(0, 4);
    // Each of the other modules now differs from the file in one parameter, 100 above it.
    setOn(3, 6, maxCurrent + 100);
    setOn(7, 4, maxVelocity + 100);
    VirtualModuleServer::Faults refuse; // answers the write as if taken, keeps its own
    refuse.ignoreWritesOf = 4;
    // The fault covers only module 7, so module 3's write takes effect.
    refuse.onlyAt = 7;
    server->setFaults(refuse);
    QStringList reviewed;
    // Called once for each module that is reviewed; it records the module being talked to and the
    // ticked keys, and approves only when applying.
    vure->setComparisonReview([&](SettingsComparison& comparison, const QString&, bool applying) {
        reviewed << QString("module %1: %2 ticked")
                        .arg(vure->linkSession()->module())
                        .arg(comparison.tickedKeys().join(","));
        return applying;
    });

    QStringList shown;
    QList<int> tickedAtFirst;
    // compareModules opens a modal view and returns only when it closes; this zero-delay timer
    // runs inside that view's event loop, reads the table, writes and closes it.
    QTimer::singleShot(0, this, [&] {
        auto* view = qobject_cast<WModules*>(QApplication::activeModalWidget());
        QVERIFY(view);
        auto* table = view->findChild<QTableWidget*>("twModules");
        for (int row = 0; row < table->rowCount(); ++row)
            shown << table->item(row, 0)->text() + ": " + table->item(row, 1)->text();
        tickedAtFirst = view->ticked();
        view->findChild<QPushButton*>("btnWrite")->click();
        for (int row = 0; row < table->rowCount(); ++row)
            shown << table->item(row, 0)->text() + " -> " + table->item(row, 2)->text();
        view->findChild<QPushButton*>("btnClose")->click();
    });
    QSignalSpy notices(vure.get(), &VURE::notice);
    vure->modules()->compareModules(path);

    // Three rows before Write and three after.
    QVERIFY2(shown.size() == 6, qPrintable(shown.join(" | ")));
    // Only the modules that differ from the file start ticked; module 1 matches it.
    QCOMPARE(tickedAtFirst, (QList<int>{3, 7}));
    QCOMPARE(shown.mid(0, 3),
             (QStringList{
                 "module 1: none: as in the file",
                 QString("module 3: MaxCurrent (6): %1 → %2").arg(maxCurrent + 100).arg(maxCurrent),
                 QString("module 7: MaxRampVelocity (4): %1 → %2")
                     .arg(maxVelocity + 100)
                     .arg(maxVelocity)}));
    // Each module through the comparison, as the one talked to; each outcome in its row.
    QCOMPARE(reviewed, (QStringList{"module 3: motor_and_module_settings/MaxCurrent ticked",
                                    "module 7: motion_settings/MaxRampVelocity ticked"}));
    // Module 1 was not written, so its outcome is empty.
    QCOMPARE(shown.value(3), QString("module 1 -> "));
    QVERIFY2(shown.value(4).startsWith("module 3 -> imported 1 of"), qPrintable(shown.value(4)));
    QVERIFY2(shown.value(5).contains("module 7 -> ") && shown.value(5).contains("MaxRampVelocity"),
             qPrintable(shown.value(5)));
    // Module 3 now holds the file's value; module 7 kept its own because of the fault.
    QCOMPARE(server->moduleAt(3)->parameter(0, 6), maxCurrent);
    QCOMPARE(server->moduleAt(7)->parameter(0, 4), maxVelocity + 100);
    // Back to the module talked to before; module 3's write counted there.
    QCOMPARE(vure->linkSession()->module(), 1);
    QCOMPARE(vure->linkSession()->unstoredCountOf(3), 1);
    QVERIFY(vure->unstoredChanges().isEmpty());
    QVERIFY(notices.count() > 0);
    QVERIFY2(notices.last().at(0).toString().startsWith("module 3: imported"),
             qPrintable(notices.last().at(0).toString()));
}

QTEST_MAIN(TestWModules)
#include "tst_wmodules.moc"
