// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/serialusbcommandhandler.h"
#include "module/linksession.h"
#include "module/motorguard.h"
#include "panel/moduleswitch.h"
#include "panel/vure.h"
#include "sim/virtualmoduleserver.h"
#include "tests/support/messagecapture.h"
#include "tests/support/windowfixture.h"
#include "widgets/wserialconnection.h"

#include <QComboBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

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

private:
    QComboBox* modules() const { return vure->findChild<QComboBox*>("cmbModules"); }
    QSpinBox* maxCurrent() const { return vure->findChild<QSpinBox*>("sbMaxCurrent"); }
    // Chooses the module as the user does in the list.
    void choose(int address)
    {
        const int index = modules()->findData(address);
        QVERIFY(index >= 0);
        modules()->setCurrentIndex(index);
        emit modules()->activated(index);
    }
    void connectSerial()
    {
        vure->serialConnection()->connectToPort(modulePort(), 115200);
        QVERIFY(QTest::qWaitFor([this] { return vure->isLinkOpen(); }, 5000));
    }
    void setOn(int address, int type, int value)
    {
        server->moduleAt(std::uint8_t(address))
            ->handle(zeva::assemble(std::uint8_t(address), 5, std::uint8_t(type), 0, value));
    }
};

void TestWModules::init()
{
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
    QCOMPARE(maxCurrent()->value(), 1100);
    QVERIFY(scan->isEnabled());
    QVERIFY(!modules()->isEnabled());

    QSignalSpy notices(vure.get(), &VURE::notice);
    scan->click();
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
    QVERIFY(vure->unstoredChanges().isEmpty());
    QCOMPARE(vure->linkSession()->unstoredCountOf(3), 1);
    QCOMPARE(server->moduleAt(1)->parameter(0, 6), 1100);
    choose(3);
    QTRY_COMPARE(maxCurrent()->value(), 2222);
    QCOMPARE(vure->unstoredChanges(), QStringList{"MaxCurrent (6)"});
}

void TestWModules::noSwitchWhileTheMotorMayTurn()
{
    connectSerial();
    vure->findChild<QPushButton*>("btnScan")->click();
    QTRY_COMPARE(modules()->count(), 3);
    vure->commandHandler()->write(0, 2, 500); // module 1's motor turning
    QVERIFY(vure->motorGuard()->isMotorTurning());
    QSignalSpy notices(vure.get(), &VURE::notice);
    choose(7);
    QCOMPARE(vure->linkSession()->module(), 1);
    QCOMPARE(modules()->currentText(), QString("module 1"));
    QVERIFY(notices.count() > 0);
    QVERIFY2(notices.last().at(0).toString().contains("stop it before switching"),
             qPrintable(notices.last().at(0).toString()));
    vure->commandHandler()->write(0, 2, 0);
    QVERIFY(!vure->motorGuard()->isMotorTurning());
    choose(7);
    QCOMPARE(vure->linkSession()->module(), 7);
    QCOMPARE(server->moduleAt(1)->parameter(0, 2), 0);
}

QTEST_MAIN(TestWModules)
#include "tst_wmodules.moc"
