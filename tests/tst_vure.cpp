// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/serialusbcommandhandler.h"
#include "link/serialusbdevice.h"
#include "module/linksession.h"
#include "module/settingscomparison.h"
#include "monitor/tracerecorder.h"
#include "monitor/valuecheckerthread.h"
#include "panel/vure.h"
#include "sim/virtualmodule.h"
#include "sim/virtualmoduleserver.h"
#include "tests/support/messagecapture.h"
#include "tests/support/stdoutcapture.h"
#include "tests/support/windowfixture.h"
#include "tests/support/wire.h"
#include "widgets/chart.h"
#include "widgets/drawer.h"
#include "widgets/wcapture.h"
#include "widgets/wconnection.h"
#include "widgets/wdirectmode.h"
#include "widgets/wdrawer.h"
#include "widgets/wfocstatusflagsv.h"
#include "widgets/wgraphcontroller.h"
#include "widgets/wpositioncontrol.h"
#include "widgets/wserialconnection.h"
#include "widgets/wtracecontroller.h"
#include "widgets/wvelocitycontrol.h"
#include "widgets/wvelocityrampcontrol.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

// Lets Faults be a QTest data column in connectWritesOnlyWhatTheModuleHolds_data.
Q_DECLARE_METATYPE(VirtualModuleServer::Faults)

// The central panel assembled, against a virtual module on a pseudo-terminal.
class TestVURE : public QObject, public WindowFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void constructionWritesTraceListAndSendsNothing();
    void tabs();
    void emptyNameIgnored();
    void serialOpenUsesTheChosenAddress();
    void usbConnectionStatesFollowLink();
    void oneLinkOneTruth();
    void missingPortFailsFast();
    void offlineFieldsTakeNoEdits();
    void pollingFollowsTheLink();
    void storeWaitsForPolling();
    void recordingKeepsEveryPoll();
    void unstoredChangesCounted();
    void importWritesOnlyTheTickedRows();
    void importWithoutALink();
    void importWithARefusedRead();
    void reconnectsWhenThePortComesBack();
    void noReconnectAfterDisconnect();
    void reconnectTakesNoForeignValue();
    void escapeStopsTheMotor();
    void stopBrakesBeforeReleasingTheTorque();
    void directCommandThroughPanel();
    void connectReadsEveryPanel();
    void connectWritesOnlyWhatTheModuleHolds_data();
    void connectWritesOnlyWhatTheModuleHolds();
    void refusedFieldIsMarked_data();
    void refusedFieldIsMarked();
    void refusedWriteIsMarked();
    void rampPanelsKeepInStep();
    void motionButtonsOnTheWire();
    void pollingFeedsPanelsAndCharts();
    void clearChartsOfOnePanelOnly();
    void closingWhilePolling();
    void restoreShowsRestoredValues();
    void fileDialogs_data();
    void fileDialogs();

private:
    // The pseudo-terminal the server serves is the port every connection here opens. It changes
    // whenever the server is replaced.
    QString port() const { return QString::fromStdString(server->devicePath()); }
    // Connects as the user does, and waits until the outcome is known.
    bool settled();
    // Calls the USB panel's connectToPort, then waits until the link session has left Connecting.
    // This returns true for a failed attempt too; the caller checks the outcome.
    bool connectUsb(const QString& name);
    bool connectSerial(const QString& name, int baudrate);
};

// Lists every frame with the given command as "bank:type=value" (bank from byte 3, type from byte
// 2), keeping the frames' order. These strings compare directly with expected lists.
static QStringList framesOfCommand(const std::vector<zeva::Frame>& frames, int command)
{
    QStringList result;
    for (const auto& frame : frames)
        if (frame[1] == command)
            result
                << QString("%1:%2=%3").arg(frame[3]).arg(frame[2]).arg(zeva::valueOf(frame.data()));
    return result;
}

// Polls for up to 5000 ms and returns false only when the session is still connecting by then.
bool TestVURE::settled()
{
    return QTest::qWaitFor(
        [this] { return vure->linkSession()->state() != LinkSession::State::Connecting; }, 5000);
}

bool TestVURE::connectUsb(const QString& name)
{
    vure->usbConnection()->connectToPort(name);
    return settled();
}

bool TestVURE::connectSerial(const QString& name, int baudrate)
{
    vure->serialConnection()->connectToPort(name, baudrate);
    return settled();
}

// Each test starts its own window and server, so links, faults and received frames never carry
// over from one test to the next.
void TestVURE::init()
{
    QVERIFY(startWindow());
}

void TestVURE::cleanup()
{
    stopWindow();
}

// Building the window prints the seven traced types in polling order. No frame is sent and no
// device is opened until the user connects.
void TestVURE::constructionWritesTraceListAndSendsNothing()
{
    QCOMPARE(startupOutput, QByteArray("TraceCommand->size(): 7\n"
                                       "TraceCommand: 3\n"
                                       "TraceCommand: 13\n"
                                       "TraceCommand: 1\n"
                                       "TraceCommand: 0\n"
                                       "TraceCommand: 155\n"
                                       "TraceCommand: 150\n"
                                       "TraceCommand: 156\n"));
    QVERIFY(server->receivedFrames().empty());
    QVERIFY(!vure->commandHandler()->isDeviceOpen());
    QVERIFY(!vure->commandHandler()->currentDevice());
}

// The main tab widget is told apart from the connection one by its six tabs. The layout is then
// checked at two widths: narrow gives a vertical splitter, wide a horizontal one with the charts
// beside the tabs.
void TestVURE::tabs()
{
    const QList<QTabWidget*> tabWidgets = vure->findChildren<QTabWidget*>();
    QTabWidget* main = nullptr;
    QTabWidget* connection = nullptr;
    for (QTabWidget* tabs : tabWidgets)
        (tabs->count() == 6 ? main : connection) = tabs;
    QVERIFY(main && connection);
    QStringList titles;
    for (int i = 0; i < main->count(); ++i)
        titles << main->tabText(i);
    QCOMPARE(titles, (QStringList{"Connection", "Settings", "Torque mode", "Velocity mode",
                                  "Positioning mode", "ZEVA"}));
    QCOMPARE(connection->tabText(0), QString("USB"));
    QCOMPARE(connection->tabText(1), QString("Serial"));
    QCOMPARE(main->minimumWidth(), 500);
    // Above the charts the tabs take the width a growing window has to spare; a window wide
    // enough shows the charts beside them instead.
    vure->resize(1150, 900);
    vure->show();
    QVERIFY(QTest::qWaitForWindowExposed(vure.get()));
    QCOMPARE(vure->mainSplitter()->orientation(), Qt::Vertical);
    QVERIFY2(main->width() > 800, qPrintable(QString::number(main->width())));
    vure->resize(1600, 900);
    QCoreApplication::processEvents();
    QCOMPARE(vure->mainSplitter()->orientation(), Qt::Horizontal);
    auto* charts = vure->findChild<QTabWidget*>("tabCharts");
    // Side by side, the charts begin at least the tabs' minimum width of 500 to the right of them,
    // at the same height.
    QVERIFY(charts->mapTo(vure.get(), QPoint()).x() >= main->mapTo(vure.get(), QPoint()).x() + 500);
    QCOMPARE(charts->mapTo(vure.get(), QPoint()).y(), main->mapTo(vure.get(), QPoint()).y());
    QCOMPARE(main->maximumHeight(), 300);
    QCOMPARE(connection->maximumHeight(), 200);
    QVERIFY(main->widget(0)->isAncestorOf(connection));
    QVERIFY(main->widget(5)->isAncestorOf(vure->findChild<WDirectMode*>()));
}

// An empty port name opens nothing and logs nothing, through either open call.
void TestVURE::emptyNameIgnored()
{
    vure->openHandler("");
    vure->openSerialHandler("", 9600, 1);
    QVERIFY(!vure->commandHandler()->currentDevice());
    QVERIFY(messages->lines().isEmpty());
}

// The window is restarted with two addresses on the line. The serial connection uses address 5,
// and every frame sent starts with that address byte.
void TestVURE::serialOpenUsesTheChosenAddress()
{
    // Modules 1 and 5 on the line: the serial panel's address is the one every frame carries.
    stopWindow();
    addresses = {1, 5};
    QVERIFY(startWindow());
    vure->openSerialHandler(port(), 9600, 5);
    QVERIFY(settled());
    QCOMPARE(messages->lines().value(0), QString("baudrate:  9600    address:  5 "));
    QVERIFY(messages->contains("opening usb device:  \"" + port() + "\" "));
    QVERIFY(vure->commandHandler()->isDeviceOpen());
    QCOMPARE(vure->linkState(), "module 5 on " + port());
    vure->commandHandler()->requestValue(0, 4);
    const auto frames = server->receivedFrames();
    QVERIFY(!frames.empty());
    for (const auto& frame : frames)
        QCOMPARE(int(frame[0]), 5);
}

// The Connect and Disconnect buttons follow the link itself: open, closed by the user, or lost
// through a timeout. Closing through the serial panel leaves a USB link open.
void TestVURE::usbConnectionStatesFollowLink()
{
    WConnection* usb = vure->usbConnection();
    auto* connectButton = usb->findChild<QPushButton*>("btnConnect");
    auto* disconnectButton = usb->findChild<QPushButton*>("btnDisconnect");
    QVERIFY(connectUsb(port()));
    QVERIFY(vure->commandHandler()->isDeviceOpen());
    QVERIFY(!connectButton->isEnabled());

    disconnectButton->click();
    QVERIFY(!vure->commandHandler()->isDeviceOpen());
    QVERIFY(connectButton->isEnabled());
    QVERIFY(messages->contains("closing usb device:"));

    // A module that stops answering closes the link: Connect is offered again, and Disconnect
    // stays to stop waiting for the module to come back.
    connectButton->click();
    QVERIFY(!connectButton->isEnabled());
    QVERIFY(settled());
    VirtualModuleServer::Faults silent;
    silent.silent = true;
    server->setFaults(silent);
    // The silent module's timeout is handled inside requestValue, so the buttons already show the
    // loss when it returns.
    vure->commandHandler()->requestValue(0, 3);
    QVERIFY(connectButton->isEnabled());
    QVERIFY(disconnectButton->isEnabled());
    disconnectButton->click();
    QVERIFY(!disconnectButton->isEnabled());

    // The serial panel's Disconnect does not end a link that the USB panel holds.
    server->setFaults({});
    connectButton->click();
    QVERIFY(settled());
    vure->closeSerialHandler();
    QVERIFY(vure->commandHandler()->isDeviceOpen());
    vure->closeHandler();
    QVERIFY(!vure->commandHandler()->isDeviceOpen());
}

// buttons gives two characters per panel: C if Connect is enabled and D if Disconnect is. USB
// comes first, then serial; "-DC-", for example, means USB can only disconnect and serial can only
// connect.
void TestVURE::oneLinkOneTruth()
{
    auto buttons = [](QWidget* panel) {
        return QString("%1%2")
            .arg(panel->findChild<QPushButton*>("btnConnect")->isEnabled() ? "C" : "-")
            .arg(panel->findChild<QPushButton*>("btnDisconnect")->isEnabled() ? "D" : "-");
    };
    QWidget* usb = vure->usbConnection();
    QWidget* serial = vure->serialConnection();
    auto* start = vure->tracing()->findChild<QPushButton*>("btnStart");
    QCOMPARE(vure->linkState(), QString("not connected"));
    QVERIFY(!start->isEnabled());

    // While the port is opened and the module asked, Disconnect calls it off.
    vure->usbConnection()->connectToPort(port());
    QCOMPARE(buttons(usb) + buttons(serial), QString("-DC-"));
    QCOMPARE(vure->linkState(), "connecting to " + port() + " …");
    QVERIFY(settled());
    QCOMPARE(buttons(usb) + buttons(serial), QString("-DC-"));
    QCOMPARE(vure->linkState(), "connected to " + port());
    QVERIFY(start->isEnabled());

    // Connecting with the other panel takes the link over.
    QVERIFY(connectSerial(port(), 9600));
    QCOMPARE(buttons(usb) + buttons(serial), QString("C--D"));
    QVERIFY(vure->commandHandler()->isDeviceOpen());
    QCOMPARE(vure->commandHandler()->currentDevice()->baudRate(), 9600);

    // A time-out on the serial line returns both panels to unconnected; the serial panel keeps
    // Disconnect to stop waiting for the module.
    VirtualModuleServer::Faults silent;
    silent.silent = true;
    server->setFaults(silent);
    vure->commandHandler()->requestValue(0, 3);
    QCOMPARE(buttons(usb) + buttons(serial), QString("C-CD"));
    QCOMPARE(vure->linkState(), QString("connection lost: the module stopped answering; "
                                        "waiting for the port to come back"));
    QVERIFY(!start->isEnabled());

    // A port another program holds is refused at once, and said so.
    server->setFaults({});
    // TIOCEXCL puts the terminal in exclusive mode while this descriptor holds it open, so the
    // window's own open fails as busy. TIOCNXCL releases it afterwards.
    const int other = ::open(server->devicePath().c_str(), O_RDWR | O_NOCTTY);
    QVERIFY(other >= 0);
    ::ioctl(other, TIOCEXCL);
    {
        // Swallows what the refused open prints, for the scope of this block only.
        StdoutCapture out;
        QVERIFY(connectUsb(port()));
    }
    QCOMPARE(vure->linkState(),
             "cannot open " + port() + ": the port is in use by another program");
    QCOMPARE(buttons(usb) + buttons(serial), QString("C-C-"));
    ::ioctl(other, TIOCNXCL);
    ::close(other);

    // A module that never answers is no lost connection: it is waited for, and said so.
    server->setFaults(silent);
    QVERIFY(connectUsb(port()));
    QCOMPARE(vure->linkState(),
             "no answer from the module on " + port() + "; waiting for it to answer");
    QCOMPARE(buttons(usb) + buttons(serial), QString("CDC-"));
    server->setFaults({});
    QTRY_VERIFY_WITH_TIMEOUT(vure->isLinkOpen(), 5000);
    QCOMPARE(buttons(usb) + buttons(serial), QString("-DC-"));
}

// A port that does not exist fails in under 2 s, with no communication timeout, and no reconnect
// attempt is started.
void TestVURE::missingPortFailsFast()
{
    StdoutCapture out;
    QElapsedTimer timer;
    timer.start();
    QVERIFY(connectUsb("/dev/ttyVURE-none"));
    QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(!messages->contains("communicationTimeouted"));
    QCOMPARE(vure->linkState(), QString("cannot open /dev/ttyVURE-none: no such port"));
    QVERIFY(!vure->isReconnecting());
}

// Offline, each control that would send something is disabled, with a tooltip saying why; the
// read-only live displays stay enabled. Connected, the controls take edits. The maximum velocity
// still follows the ramp switch.
void TestVURE::offlineFieldsTakeNoEdits()
{
    auto* current = vure->findChild<QSpinBox*>("sbMaxCurrent");
    auto* velocity = vure->findChild<QSpinBox*>("sbMaxVelocity"); // inside the ramp switch
    auto* right = vure->findChild<WVelocityControl*>()->findChild<QPushButton*>("btnRight");
    auto* send = vure->findChild<WDirectMode*>()->findChild<QPushButton*>("btnSend");
    const QString why = "Not connected: nothing can be sent to the module";
    for (QWidget* control : std::initializer_list<QWidget*>{current, velocity, right, send}) {
        QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
        QVERIFY2(control->toolTip().contains(why), qPrintable(control->objectName()));
    }
    // Live displays stay readable.
    QVERIFY(vure->findChild<QSpinBox*>("sbActualVelocity")->isEnabled());

    QVERIFY(connectUsb(port()));
    for (QWidget* control : std::initializer_list<QWidget*>{current, right, send}) {
        QVERIFY2(control->isEnabled(), qPrintable(control->objectName()));
        QVERIFY2(!control->toolTip().contains(why), qPrintable(control->objectName()));
    }
    QVERIFY(current->toolTip().startsWith("Max. current [mA]: parameter 6"));
    QCOMPARE(velocity->isEnabled(), vure->findChild<QGroupBox*>("gbRampEnabler")->isChecked());
    vure->closeHandler();
    QVERIFY(!current->isEnabled());
}

// Polling stops when the module goes silent: the live displays are marked "no data" and Start is
// disabled.
void TestVURE::pollingFollowsTheLink()
{
    QVERIFY(connectUsb(port()));
    WTraceController* trace = vure->tracing();
    auto* actual = vure->findChild<QSpinBox*>("sbActualVelocity");
    QVERIFY(actual->isReadOnly() && actual->isEnabled());
    trace->findChild<QPushButton*>("btnStart")->click();
    QTRY_VERIFY(!actual->toolTip().contains("no data"));

    // The module goes silent while polling: polling stops, the live values are marked stale.
    VirtualModuleServer::Faults silent;
    silent.silent = true;
    server->setFaults(silent);
    QSignalSpy closed(vure->commandHandler(), &SerialUSBCommandHandler::deviceClosed);
    QTRY_VERIFY_WITH_TIMEOUT(!trace->isPolling(), 5000);
    QCOMPARE(vure->linkState(),
             QString("connection lost: the module stopped answering; polling stopped; "
                     "waiting for the port to come back"));
    QVERIFY(actual->toolTip().contains("no data"));
    QTest::qWait(300);
    // The poll in progress ends its list at once; nothing polls after that.
    QVERIFY2(closed.size() <= 7, qPrintable(QString::number(closed.size())));
    QVERIFY(!trace->findChild<QPushButton*>("btnStart")->isEnabled());
}

// Only committed edits of settings count as unstored; motion targets and buttons do not. A store
// clears every parameter it stored, keeps any the module refused, and reports each refusal in a
// notice.
void TestVURE::unstoredChangesCounted()
{
    QSignalSpy unstored(vure.get(), &VURE::unstoredChanged);
    QVERIFY(connectUsb(port()));
    // The refresh-all's write-backs put the module's own values back: nothing to store.
    QVERIFY(vure->unstoredChanges().isEmpty());

    vure->findChild<QSpinBox*>("sbMaxCurrent")->setValue(2500); // a committed edit
    vure->findChild<QSpinBox*>("sbTargetVelocity")->setValue(900);
    vure->findChild<WVelocityControl*>()->findChild<QPushButton*>("btnRight")->click();
    QCOMPARE(vure->unstoredChanges(), QStringList{"MaxCurrent (6)"}); // motion is no setting
    // The spy's last emission carries the count of unstored changes.
    QCOMPARE(unstored.last().at(0).toInt(), 1);

    vure->storeActualValues();
    QVERIFY(vure->unstoredChanges().isEmpty());

    // A store that the module refuses for one parameter names it, and keeps it counted; what
    // was stored is no longer unstored.
    vure->findChild<QSpinBox*>("sbCoilResistance")->setValue(320);
    vure->findChild<QSpinBox*>("sbMotorPoles")->setValue(10);
    QCOMPARE(vure->unstoredChanges().size(), 2);
    VirtualModuleServer::Faults refuseStores;
    refuseStores.refuseStatus = 3;
    refuseStores.refuseType = 240;
    server->setFaults(refuseStores);
    QSignalSpy notices(vure.get(), &VURE::notice);
    vure->storeActualValues();
    // Only the refused parameter stays counted. The notice shows that a store run has 256 steps.
    QCOMPARE(vure->unstoredChanges(), QStringList{"MotorCoilResistance (240)"});
    QCOMPARE(notices.last().at(0).toString(),
             QString("store: 1 of 256 steps failed (the module refused it with status 3): "
                     "MotorCoilResistance (240)"));
    server->setFaults({});

    // Disconnect asks; Cancel keeps the link, Leave lets it go.
    QStringList asked;
    VURE::UnstoredChoice answer = VURE::UnstoredChoice::Cancel;
    vure->setUnstoredPrompt([&](const QStringList& changes) {
        asked = changes;
        return answer;
    });
    auto* disconnect = vure->usbConnection()->findChild<QPushButton*>("btnDisconnect");
    disconnect->click();
    QCOMPARE(asked, QStringList{"MotorCoilResistance (240)"});
    QVERIFY(vure->isLinkOpen());
    QVERIFY(disconnect->isEnabled());
    // With Store chosen, one Disconnect runs all 256 store frames (command 7) and then closes the
    // link.
    answer = VURE::UnstoredChoice::Store;
    server->clearReceivedFrames();
    disconnect->click();
    QVERIFY(!vure->isLinkOpen());
    QCOMPARE(framesOfCommand(server->receivedFrames(), 7).size(), 256);
}

// The review callback unticks row 1, Acceleration, and returns `applying`, so the import proceeds
// with the other row. Only type 4 is written. Both ramp panels echo the value back, so writes are
// compared as a set.
void TestVURE::importWritesOnlyTheTickedRows()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("import.ini");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[motion_settings]\nMaxRampVelocity=3000\nAcceleration=1500\n");
    file.close();
    QVERIFY(connectUsb(port()));
    vure->setComparisonReview([](SettingsComparison& comparison, const QString&, bool applying) {
        // The user leaves Acceleration out.
        comparison.setData(comparison.index(1, 0), Qt::Unchecked, Qt::CheckStateRole);
        return applying;
    });
    server->clearReceivedFrames();
    vure->importSettingsFrom(path);
    // The ticked row, then the ramp panels' write-backs of the value the module took.
    const QStringList writes = framesOfCommand(server->receivedFrames(), 5);
    QVERIFY(!writes.isEmpty());
    QCOMPARE(QSet<QString>(writes.begin(), writes.end()), QSet<QString>{"0:4=3000"});
    QCOMPARE(vure->unstoredChanges(), QStringList{"MaxRampVelocity (4)"});
    QCOMPARE(vure->findChild<QSpinBox*>("sbMaxVelocity")->value(), 3000);

    // Cancel writes nothing.
    vure->setComparisonReview([](SettingsComparison&, const QString&, bool) { return false; });
    server->clearReceivedFrames();
    vure->importSettingsFrom(path);
    QCOMPARE(framesOfCommand(server->receivedFrames(), 5), QStringList{});
}

// Without a link, no review is shown and nothing is sent. Each setting is logged as not set, and
// no receive is attempted. The notice counts both settings as failed.
void TestVURE::importWithoutALink()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("import.ini");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[motion_settings]\nMaxRampVelocity=3000\nAcceleration=1500\n");
    file.close();
    bool reviewed = false;
    vure->setComparisonReview([&](SettingsComparison&, const QString&, bool) {
        reviewed = true;
        return true;
    });
    QSignalSpy notices(vure.get(), &VURE::notice);
    vure->importSettingsFrom(path);
    QVERIFY(!reviewed);
    QVERIFY(messages->lines().contains("could not set parameter  \"4\" "));
    QVERIFY(messages->lines().contains("could not set parameter  \"11\" "));
    for (const QString& line : messages->lines())
        QVERIFY2(!line.startsWith("could not receive"), qPrintable(line));
    QVERIFY(server->receivedFrames().empty());
    QVERIFY2(notices.last().at(0).toString().startsWith("import failed: 2 of 2 settings not "
                                                        "written: MaxRampVelocity (4): "),
             qPrintable(notices.last().at(0).toString()));
}

// The reads for the comparison go out in order 253, 177, 250, 11, 172, so Acceleration comes
// fourth although the file lists it first. Type 177 is refused with status 2 and shows as
// "unknown". Its row stays ticked, is written, and is named as refused in the notice.
void TestVURE::importWithARefusedRead()
{
    // Written in the window in numeric order before; the settings file's order is the rule.
    QTemporaryDir dir;
    const QString path = dir.filePath("import.ini");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[motion_settings]\nAcceleration=1500\n[motor_and_module_settings]\n"
               "MotorPoles=12\nStartCurrent=400\n[encoder_settings]\nEncoderSteps=2000\n"
               "[current_PID_values]\nP=350\n");
    file.close();
    QVERIFY(connectUsb(port()));
    VirtualModuleServer::Faults refuse;
    refuse.refuseStatus = 2;
    refuse.refuseType = 177;
    server->setFaults(refuse);
    QStringList shownModule;
    vure->setComparisonReview([&](SettingsComparison& comparison, const QString&, bool applying) {
        for (int row = 0; row < comparison.rowCount(); ++row)
            shownModule << comparison.index(row, SettingsComparison::ModuleValue).data().toString();
        return applying;
    });
    QSignalSpy notices(vure.get(), &VURE::notice);
    server->clearReceivedFrames();
    vure->importSettingsFrom(path);
    // The refused read shows as unknown; its row stays ticked and is written like the others.
    QCOMPARE(shownModule, (QStringList{"8", "unknown", "4000", "1000", "300"}));
    // Write-backs repeat some writes, so only the first occurrence of each is kept before
    // comparing.
    QStringList writes;
    for (const QString& write : framesOfCommand(server->receivedFrames(), 5))
        if (!writes.contains(write))
            writes << write;
    QCOMPARE(writes.mid(0, 5),
             (QStringList{"0:253=12", "0:177=400", "0:250=2000", "0:11=1500", "0:172=350"}));
    QCOMPARE(server->module().parameter(0, 253), 12);
    QCOMPARE(server->module().parameter(0, 172), 350);
    // The refused row is named; the others went in.
    const QString said = notices.last().at(0).toString();
    QVERIFY2(said.startsWith("import failed: 1 of 5 settings not written: StartCurrent (177): "
                             "the module refused it with status 2"),
             qPrintable(said));
    // What the file lacks is said the way vure-cli says it.
    QVERIFY2(
        said.contains("; not in " + path + ", skipped: motor_and_module_settings/MaxCurrent, "),
        qPrintable(said));
}

// A symbolic link gives the port a stable name. Deleting the link and the server unplugs the
// module; a new server behind the same name plugs it back in. The window reconnects within 2.5 s,
// refreshes every panel and resumes polling.
void TestVURE::reconnectsWhenThePortComesBack()
{
    QTemporaryDir dir;
    const QString link = dir.filePath("module");
    QVERIFY(QFile::link(port(), link));
    QVERIFY(connectUsb(link));
    QVERIFY(vure->isLinkOpen());
    vure->tracing()->startPolling();

    // Unplugged: the module goes, and its name with it.
    QFile::remove(link);
    server.reset();
    QTRY_VERIFY_WITH_TIMEOUT(!vure->isLinkOpen(), 2000);
    QVERIFY(vure->linkState().startsWith("connection lost"));
    QVERIFY(!vure->tracing()->isPolling());

    // Plugged in again: the same name, another pseudo-terminal.
    server = std::make_unique<VirtualModuleServer>();
    QVERIFY(server->start());
    QVERIFY(QFile::link(port(), link));
    QElapsedTimer timer;
    timer.start();
    QTRY_VERIFY_WITH_TIMEOUT(vure->isLinkOpen(), 5000);
    QVERIFY2(timer.elapsed() < 2500, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(vure->linkState(), "connected to " + link);
    // At least the 24 reads of a refresh-all reach the new server.
    QVERIFY(framesOfCommand(server->receivedFrames(), 6).size() >= 24); // the refresh-all
    QVERIFY(vure->tracing()->isPolling());                              // polling resumed
    vure->tracing()->stopPolling();

    // Lost again; this time the user stops waiting with Disconnect.
    QFile::remove(link);
    server.reset();
    // Lost a second time, the window keeps trying until Disconnect ends the wait and returns it to
    // "not connected".
    QTRY_VERIFY_WITH_TIMEOUT(vure->isReconnecting(), 2000);
    auto* disconnect = vure->usbConnection()->findChild<QPushButton*>("btnDisconnect");
    QVERIFY(disconnect->isEnabled());
    disconnect->click();
    QVERIFY(!vure->isReconnecting());
    QVERIFY(!disconnect->isEnabled());
    QCOMPARE(vure->linkState(), QString("not connected"));
    // A running server is left for cleanup, which expects one.
    server = std::make_unique<VirtualModuleServer>();
    QVERIFY(server->start());
}

// After Disconnect, a port that returns under the same name is not reopened, even after 1.2 s.
void TestVURE::noReconnectAfterDisconnect()
{
    QTemporaryDir dir;
    const QString link = dir.filePath("module");
    QVERIFY(QFile::link(port(), link));
    QVERIFY(connectUsb(link));
    vure->usbConnection()->findChild<QPushButton*>("btnDisconnect")->click();
    QFile::remove(link);
    QVERIFY(QFile::link(port(), link));
    QTest::qWait(1200);
    QVERIFY(!vure->isLinkOpen());
    QVERIFY(!vure->isReconnecting());
}

// The held answer is the next reply; withholdOn counts replies from the server's start.
void TestVURE::reconnectTakesNoForeignValue()
{
    // The module holds back its answer to a read of Acceleration (1500) until the next request
    // comes: the link is lost, and the first request after the reconnection gets that answer
    // first and its own 5 ms later. No field may take the first, and none may write it back.
    server->module().setParameter(0, 11, 1500);
    QVERIFY(connectUsb(port()));
    VirtualModuleServer::Faults withheld;
    withheld.withholdOn = server->replyCount() + 1;
    server->setFaults(withheld);
    vure->commandHandler()->requestValue(0, 11);
    QVERIFY(!vure->isLinkOpen());
    server->setFaults({}); // the held answer is still to come
    server->clearReceivedFrames();
    QTRY_VERIFY_WITH_TIMEOUT(vure->isLinkOpen(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(messages->contains("two answers to command 6"), 5000);
    for (const QString& write : framesOfCommand(server->receivedFrames(), 5))
        QVERIFY2(!write.endsWith("=1500") || write == "0:11=1500", qPrintable(write));
    // The maximum velocity keeps the module's 2000, the default seen in the velocity ramp test.
    QCOMPARE(server->module().parameter(0, 4), 2000);
    QCOMPARE(vure->findChild<QSpinBox*>("sbMaxVelocity")->value(), 2000);
    QCOMPARE(vure->findChild<QSpinBox*>("sbAcceleration")->value(), 1500);
}

// Recording writes one CSV row per poll: a header, then 8 columns for the time in ms and the seven
// traced values. A second trigger of the action ends it.
void TestVURE::recordingKeepsEveryPoll()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("trace.csv");
    QVERIFY(connectUsb(port()));
    QVERIFY(vure->startRecording(path));
    // The third chart action is the one startRecording checks.
    QAction* record = vure->chartActions().at(2);
    QVERIFY(record->isChecked());
    WTraceController* trace = vure->tracing();
    trace->startPolling();
    QTRY_VERIFY_WITH_TIMEOUT(vure->recorder()->rows() >= 4, 10000);
    trace->stopPolling();
    record->trigger(); // Ctrl+R again ends the recording
    QVERIFY(!record->isChecked());
    const int rows = vure->recorder()->rows();
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), rows + 1);
    QCOMPARE(lines.first(), QString("ms,ActualVelocity,RampVelocity,ActualPosition,TargetPosition,"
                                    "TargetCurrent,ActualCurrent,StatusFlags"));
    for (const QString& line : lines.mid(1))
        QCOMPARE(line.split(',').size(), 8);
    // section from column 7 onwards is the status word, which for an idle module is bits 15 and 9.
    QCOMPARE(lines.last().section(',', 7).toInt(), (1 << 15) | (1 << 9));
}

// Escape stops the motor and also drops the uncommitted typing. While no status word has been
// seen, both targets go to 0: the velocity at once, the torque once the motor is at rest. A status
// word saying velocity mode sends only the velocity target.
void TestVURE::escapeStopsTheMotor()
{
    QVERIFY(connectUsb(port()));
    vure->show();
    QApplication::setActiveWindow(vure.get());
    QVERIFY(QTest::qWaitForWindowActive(vure.get()));
    auto* field = vure->findChild<QSpinBox*>("sbMaxCurrent");
    const int before = field->value();
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, "123");
    server->clearReceivedFrames();
    QTest::keyClick(field, Qt::Key_Escape);
    // Not known to be out of torque mode (no status word yet): both targets go to 0, the
    // velocity at once, the torque once the motor is seen at rest.
    QCOMPARE(framesOfCommand(server->receivedFrames(), 5), QStringList{"0:2=0"});
    QTRY_COMPARE(framesOfCommand(server->receivedFrames(), 5), (QStringList{"0:2=0", "0:155=0"}));
    // The typing was dropped: leaving the field writes nothing.
    vure->findChild<QSpinBox*>("sbMotorPoles")->setFocus();
    QCoreApplication::processEvents();
    QCOMPARE(field->value(), before);
    QCOMPARE(framesOfCommand(server->receivedFrames(), 5).size(), 2);

    // With a status word that says velocity mode, only the velocity target is sent.
    vure->commandHandler()->changeValue(0, 2, 100);
    vure->tracing()->startPolling();
    auto* flags = vure->findChild<WFOCStatusFlagsV*>();
    QTRY_VERIFY(flags->statusWord().has_value() &&
                !(*flags->statusWord() & (1u << WFOCStatusFlagsV::TorqueModeBit)));
    vure->tracing()->stopPolling();
    server->clearReceivedFrames();
    vure->stopMotor();
    QCOMPARE(framesOfCommand(server->receivedFrames(), 5), QStringList{"0:2=0"});
}

// Stopping in torque mode first sends a velocity target of 0, reads the velocity until the motor
// is at rest, and only then writes a torque target of 0. The last velocity read before that write
// must be within 10 rpm of rest.
void TestVURE::stopBrakesBeforeReleasingTheTorque()
{
    // Driven in torque mode with polling off: the velocity loop brings the motor to rest before
    // the torque goes, so that it does not coast; the window answers meanwhile.
    QVERIFY(connectUsb(port()));
    QSignalSpy notices(vure.get(), &VURE::notice);
    vure->commandHandler()->changeValue(0, 155, 60);
    // The virtual motor moves on when asked about.
    QTRY_VERIFY_WITH_TIMEOUT(vure->commandHandler()->exchange(6, 3, 0, 0).value() > 500, 10000);
    server->clearReceivedFrames();
    vure->stopMotor();
    QCOMPARE(framesOfCommand(server->receivedFrames(), 5), QStringList{"0:2=0"});
    QTRY_COMPARE_WITH_TIMEOUT(framesOfCommand(server->receivedFrames(), 5),
                              (QStringList{"0:2=0", "0:155=0"}), 8000);
    // Once the stop is over no request is under way, and the two records match.
    QTRY_VERIFY(!notices.isEmpty() && notices.last().at(0).toString() == "motor stopped");
    // The velocity read last before the release was at rest.
    // (The module notes a reply once it is written: the host may have read it before that.)
    QTRY_COMPARE(server->sentReplies().size(), server->receivedFrames().size());
    const auto frames = server->receivedFrames();
    const auto replies = server->sentReplies();
    std::size_t release = 0;
    // The release frame is known to be there, from the QTRY_COMPARE above.
    while (!(frames[release][1] == 5 && frames[release][2] == 155))
        ++release;
    QList<int> velocities;
    for (std::size_t i = 0; i < release; ++i)
        if (frames[i][1] == 6 && frames[i][2] == 3)
            velocities << zeva::valueOf(replies[i].data());
    // (How many reads the braking took depends on the host's load.)
    QVERIFY(!velocities.isEmpty());
    QVERIFY(std::abs(velocities.last()) <= 10);
}

// A store pauses polling: its 256 command 7 frames go out one after another with no trace read
// between them. Polling resumes afterwards, and a single notice reports the store.
void TestVURE::storeWaitsForPolling()
{
    QVERIFY(connectUsb(port()));
    WTraceController* trace = vure->tracing();
    trace->findChild<QPushButton*>("btnStart")->click();
    QTRY_VERIFY(!framesOfCommand(server->receivedFrames(), 6).isEmpty());
    QSignalSpy notices(vure.get(), &VURE::notice);
    server->clearReceivedFrames();
    vure->storeActualValues();
    QVERIFY(trace->isPolling()); // resumed after the run
    // The run's 256 store frames follow one another with no trace read between them.
    const auto frames = server->receivedFrames();
    int first = -1;
    for (int i = 0; i < int(frames.size()) && first < 0; ++i)
        if (frames[std::size_t(i)][1] == 7)
            first = i;
    // Enough frames must follow the first store frame for all 256 of them.
    QVERIFY(first >= 0 && first + 256 <= int(frames.size()));
    for (int i = 0; i < 256; ++i)
        QCOMPARE(int(frames[std::size_t(first + i)][1]), 7);
    QCOMPARE(notices.size(), 1);
    QCOMPARE(notices.at(0).at(0).toString(), QString("stored 256 parameters"));
    trace->stopPolling();
}

// A command and type set in the direct panel go out as one frame. The reply's value and status
// come back into the reply fields: 8 poles and status 100.
void TestVURE::directCommandThroughPanel()
{
    QVERIFY(connectUsb(port()));
    server->clearReceivedFrames();
    auto* direct = vure->findChild<WDirectMode*>();
    direct->findChild<QSpinBox*>("sbRequestCommand")->setValue(6);
    direct->findChild<QSpinBox*>("sbRequestType")->setValue(253);
    direct->findChild<QPushButton*>("btnSend")->click();
    QCOMPARE(hexOf(server->receivedFrames().at(0)), QString("01 06 FD 00 00 00 00 00 04"));
    QCOMPARE(direct->findChild<QSpinBox*>("sbReplyValue")->value(), 8);
    QCOMPARE(direct->findChild<QSpinBox*>("sbReplyType")->value(), 100);
}

// Connecting sends the status word first, then 24 refresh reads. The two ramp panels each ask for
// 4, 11 and 146. Every write that follows carries the module's default value. Reconnected, the
// panels already match the module, so only reads are sent.
void TestVURE::connectReadsEveryPanel()
{
    QVERIFY(connectUsb(port()));
    QStringList reads;
    for (const QString& read : framesOfCommand(server->receivedFrames(), 6))
        reads << read.section('=', 0, 0);
    // The status word first, the question that shows the module is there; then the refresh.
    QCOMPARE(reads, (QStringList{"0:156", "0:4",   "0:11",  "0:146", "0:4",   "0:11",  "0:146",
                                 "0:3",   "0:1",   "0:0",   "0:253", "0:240", "0:239", "0:6",
                                 "0:165", "0:249", "0:250", "0:251", "0:159", "0:150", "0:234",
                                 "0:235", "0:172", "0:173", "0:230"}));
    // The only other frames are write-backs of values that differed from the fresh panels,
    // each with the module's own value.
    const QStringList writes = framesOfCommand(server->receivedFrames(), 5);
    QVERIFY(!writes.isEmpty());
    for (const QString& write : writes) {
        const int type = write.section(':', 1).section('=', 0, 0).toInt();
        QCOMPARE(write.section('=', 1).toInt(), VirtualModule::defaultValue(type));
        // A default of 0 matches a fresh field showing 0, so only the switch (146) may write back
        // a 0.
        QVERIFY2(VirtualModule::defaultValue(type) != 0 || type == 146, qPrintable(write));
    }
    // Nothing else is sent: one status read, the 24 refresh reads and the write-backs.
    QCOMPARE(int(server->receivedFrames().size()), 1 + 24 + int(writes.size()));

    // Connected again, the panels already show the module's values: reads only.
    vure->usbConnection()->findChild<QPushButton*>("btnDisconnect")->click();
    server->clearReceivedFrames();
    vure->usbConnection()->findChild<QPushButton*>("btnConnect")->click();
    QVERIFY(settled());
    QCOMPARE(framesOfCommand(server->receivedFrames(), 6).size(), 1 + 24);
    QCOMPARE(framesOfCommand(server->receivedFrames(), 5), QStringList{});
}

using Faults = VirtualModuleServer::Faults;

// held lists type, value pairs set on the module before connecting; untouched lists types that
// must see no write. Each row adds values out of range, a refused read, or one of several line
// faults.
void TestVURE::connectWritesOnlyWhatTheModuleHolds_data()
{
    QTest::addColumn<Faults>("faults");
    QTest::addColumn<QList<int>>("held");      // type, value pairs the module holds
    QTest::addColumn<QList<int>>("untouched"); // types that must see no write at all

    QTest::newRow("values beyond the fields")
        << Faults{} << QList<int>{6, 250000, 11, 0, 240, 200000} << QList<int>{6, 11, 240};
    Faults refused;
    refused.refuseStatus = 2;
    refused.refuseType = 6;
    QTest::newRow("refused read") << refused << QList<int>{} << QList<int>{6};
    Faults stray;
    stray.strayBeforeReply = 1;
    QTest::newRow("stray byte before the first reply")
        << stray << QList<int>{4, 3000} << QList<int>{};
    Faults corrupt;
    corrupt.corruptChecksumOn = 1;
    QTest::newRow("corrupted first reply") << corrupt << QList<int>{4, 3000} << QList<int>{};
    Faults echo;
    echo.wrongCommandEvery = 5;
    QTest::newRow("foreign command echoes") << echo << QList<int>{} << QList<int>{};
}

void TestVURE::connectWritesOnlyWhatTheModuleHolds()
{
    QFETCH(Faults, faults);
    QFETCH(QList<int>, held);
    QFETCH(QList<int>, untouched);
    // Sets each pair, taking held two entries at a time.
    for (int i = 0; i + 1 < held.size(); i += 2)
        server->module().setParameter(0, held[i], held[i + 1]);
    server->setFaults(faults);

    QVERIFY(connectUsb(port()));
    QVERIFY(vure->commandHandler()->isDeviceOpen());

    // A write-back may only ever carry the value the module itself holds.
    for (const QString& write : framesOfCommand(server->receivedFrames(), 5)) {
        const int type = write.section(':', 1).section('=', 0, 0).toInt();
        QVERIFY2(!untouched.contains(type), qPrintable(write));
        const int index = held.indexOf(type);
        // An even index means the type was found in a type position and not among the values;
        // otherwise the module's default applies.
        const int holds =
            index >= 0 && index % 2 == 0 ? held[index + 1] : VirtualModule::defaultValue(type);
        QCOMPARE(write.section('=', 1).toInt(), holds);
    }
    // Connecting must not have changed any value the module held.
    for (int i = 0; i + 1 < held.size(); i += 2)
        QCOMPARE(server->module().parameter(0, held[i]), held[i + 1]);
}

void TestVURE::refusedFieldIsMarked_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("field");
    QTest::newRow("spin box") << 6 << "sbMaxCurrent";
    QTest::newRow("combo box") << 159 << "cbCommutationMode";
    QTest::newRow("switch") << 146 << "gbRampEnabler";
}

// A refused read marks the field by tooltip and style sheet, and paints it in the mark colour
// while it is enabled. Once the module answers, the value lifts the mark.
void TestVURE::refusedFieldIsMarked()
{
    QFETCH(int, type);
    QFETCH(QString, field);
    Faults refuse;
    refuse.refuseStatus = 2;
    refuse.refuseType = type;
    server->setFaults(refuse);
    QVERIFY(connectUsb(port()));
    QWidget* widget = vure->findChild<QWidget*>(field);
    QVERIFY(widget);
    const QString plain = QString("parameter %1").arg(type);
    QCOMPARE(widget->toolTip(), QString("the module refused to report parameter %1 (status 2): "
                                        "this field does not show what the module holds")
                                    .arg(type));
    QVERIFY(!widget->styleSheet().isEmpty());
    // Marked in colour while it can be edited; greyed like the others when it cannot.
    const auto markPixels = [widget] {
        const QImage picture = widget->grab().toImage();
        int count = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                const QColor c = picture.pixelColor(x, y);
                count += std::abs(c.red() - 0xff) + std::abs(c.green() - 0xd2) +
                                     std::abs(c.blue() - 0x7f) <
                                 24
                             ? 1
                             : 0;
            }
        return count;
    };
    if (!qobject_cast<QComboBox*>(widget)) { // the style draws a closed combo box as a button
        QVERIFY(markPixels() > 20);
        // Disabled, the field is greyed like the others, and no mark pixel is left.
        widget->setEnabled(false);
        QCOMPARE(markPixels(), 0);
        widget->setEnabled(true);
    }

    // The module answers again: its value lifts the mark.
    server->setFaults({});
    vure->commandHandler()->requestValue(0, char(type));
    QVERIFY2(widget->toolTip().contains(plain), qPrintable(widget->toolTip()));
    QVERIFY(widget->styleSheet().isEmpty());
}

// A write the module refuses leaves its value unchanged, marks the field and is not counted as
// unstored. The next accepted edit lifts the mark.
void TestVURE::refusedWriteIsMarked()
{
    QVERIFY(connectUsb(port()));
    const int held = server->module().parameter(0, 6);
    Faults refuse;
    refuse.refuseStatus = 4;
    refuse.refuseType = 6;
    server->setFaults(refuse);
    auto* field = vure->findChild<QSpinBox*>("sbMaxCurrent");
    field->setValue(held + 100); // a committed edit the module does not take
    QCOMPARE(server->module().parameter(0, 6), held);
    QCOMPARE(field->toolTip(), QString("the module refused the value written to parameter 6 "
                                       "(status 4): this field does not show what the module "
                                       "holds"));
    QVERIFY(vure->unstoredChanges().isEmpty());

    // Another edit, taken this time: the field shows what the module holds again.
    server->setFaults({});
    field->setValue(held + 200);
    QCOMPARE(server->module().parameter(0, 6), held + 200);
    QVERIFY(field->styleSheet().isEmpty());
    QVERIFY(field->toolTip().contains("parameter 6"));
}

// The two ramp panels edit the same parameters, so an edit in one is followed by the other. Each
// sends the value once, giving two identical frames.
void TestVURE::rampPanelsKeepInStep()
{
    QVERIFY(connectUsb(port()));
    server->clearReceivedFrames();
    const auto ramps = vure->findChildren<WVelocityRampControl*>();
    QCOMPARE(ramps.size(), 2);
    ramps[0]->findChild<QSpinBox*>("sbMaxVelocity")->setValue(3000);
    QCOMPARE(framesOfCommand(server->receivedFrames(), 5), (QStringList{"0:4=3000", "0:4=3000"}));
    QCOMPARE(ramps[1]->findChild<QSpinBox*>("sbMaxVelocity")->value(), 3000);
    QCOMPARE(server->module().parameter(0, 4), 3000);

    server->clearReceivedFrames();
    ramps[1]->findChild<QGroupBox*>("gbRampEnabler")->setChecked(false);
    QCOMPARE(framesOfCommand(server->receivedFrames(), 5), (QStringList{"0:146=0", "0:146=0"}));
    QVERIFY(!ramps[0]->findChild<QGroupBox*>("gbRampEnabler")->isChecked());
}

// Clear-on-null sends two writes, 163 and then 161. An absolute move sends one command 4 frame,
// and the module now holds the target.
void TestVURE::motionButtonsOnTheWire()
{
    QVERIFY(connectUsb(port()));
    server->clearReceivedFrames();
    auto* position = vure->findChild<WPositionControl*>();
    position->findChild<QPushButton*>("btnClearOnNull")->click();
    position->findChild<QSpinBox*>("sbTargetPosition")->setValue(-5000);
    position->findChild<QPushButton*>("btnMoveAbsolute")->click();
    const auto frames = server->receivedFrames();
    QCOMPARE(frames.size(), std::size_t(3));
    QCOMPARE(hexOf(frames[0]), QString("01 05 A3 00 00 00 00 01 AA"));
    QCOMPARE(hexOf(frames[1]), QString("01 05 A1 00 00 00 00 01 A8"));
    QCOMPARE(hexOf(frames[2]), QString("01 04 00 00 FF FF EC 78 67"));
    QCOMPARE(messages->lines().last(), QString("reply:  \"-5000\" "));
    QCOMPARE(server->module().parameter(0, 0), -5000);
}

// Each tick reads the seven traced types in order and writes nothing. The position goes to the
// actual position box and into the first chart of the second chart panel; the status word lights
// bits 15 and 9.
void TestVURE::pollingFeedsPanelsAndCharts()
{
    QVERIFY(connectUsb(port()));
    server->module().setParameter(0, 1, 4321);
    server->clearReceivedFrames();
    auto* trace = vure->findChild<WTraceController*>();
    trace->findChild<QPushButton*>("btnStart")->click();
    for (WDrawer* chartPanel : vure->charts())
        QVERIFY(chartPanel->canvas()->isDrawing());
    QTRY_VERIFY_WITH_TIMEOUT(vure->charts()[1]->canvas()->charts()[0]->values().size() >= 2, 5000);
    trace->findChild<QPushButton*>("btnStop")->click();
    // Waiting for the ticker to finish means that no read comes after the frames listed below.
    QTRY_VERIFY(trace->ticker()->isFinished());
    QCoreApplication::processEvents();
    for (WDrawer* chartPanel : vure->charts())
        QVERIFY(!chartPanel->canvas()->isDrawing());

    // Every tick reads the seven traced parameters, in order.
    QStringList reads;
    for (const QString& read : framesOfCommand(server->receivedFrames(), 6))
        reads << read.section('=', 0, 0);
    QVERIFY(reads.size() >= 14 && reads.size() % 7 == 0);
    QCOMPARE(reads.mid(0, 7),
             (QStringList{"0:3", "0:13", "0:1", "0:0", "0:155", "0:150", "0:156"}));
    QCOMPARE(framesOfCommand(server->receivedFrames(), 5), QStringList{});
    QCOMPARE(vure->charts()[1]->canvas()->charts()[0]->values().first(), 4321.0);
    QCOMPARE(
        vure->findChild<WPositionControl*>()->findChild<QSpinBox*>("sbActualPosition")->value(),
        4321);
    auto* flags = vure->findChild<WFOCStatusFlagsV*>();
    QVERIFY(flags->findChild<QRadioButton*>("rbBit15")->isChecked());
    QVERIFY(flags->findChild<QRadioButton*>("rbBit9")->isChecked());
}

// Each chart panel gets one value per traced type. The Clear button of the first empties only that
// panel's charts.
void TestVURE::clearChartsOfOnePanelOnly()
{
    for (WDrawer* chartPanel : vure->charts())
        for (char type : *chartPanel->traceTypes())
            chartPanel->requestedTraceValue(0, type, 5);
    vure->charts()[0]->graphController()->findChild<QPushButton*>("btnClearCharts")->click();
    for (const auto& chart : vure->charts()[0]->canvas()->charts())
        QVERIFY(chart->values().isEmpty());
    for (int i = 1; i < 3; ++i)
        for (const auto& chart : vure->charts()[i]->canvas()->charts())
            QCOMPARE(chart->values().size(), 1);
    QCOMPARE(vure->charts()[0]->scrollBar()->maximum(), 9999);
}

// Destroying the window while polling stops the ticker and waits for it first; the test passes if
// the process does not abort.
void TestVURE::closingWhilePolling()
{
    QVERIFY(connectUsb(port()));
    auto* trace = vure->findChild<WTraceController*>();
    trace->findChild<QPushButton*>("btnStart")->click();
    QTRY_VERIFY(trace->ticker()->isRunning());
    vure.reset(); // the ticker is stopped and waited for: no abort
    QVERIFY(true);
}

// The store keeps 14 as the module's stored poles. Restoring brings that back over the live 8,
// both on the module and in the field, and sends 256 restore frames.
void TestVURE::restoreShowsRestoredValues()
{
    QVERIFY(connectUsb(port()));
    server->module().setParameter(0, 253, 14);
    vure->storeActualValues(); // the module keeps 14 as its stored motor poles
    server->module().setParameter(0, 253, 8);
    vure->commandHandler()->requestValue(0, char(253));
    auto* poles = vure->findChild<QSpinBox*>("sbMotorPoles");
    QCOMPARE(poles->value(), 8);
    server->clearReceivedFrames();
    vure->restoreActualValues();
    QCOMPARE(poles->value(), 14);
    QCOMPARE(server->module().parameter(0, 253), 14);
    QCOMPARE(framesOfCommand(server->receivedFrames(), 8).size(), 256);
}

// Each row names a slot on the window, the dialog's caption and filter, the file name suffix
// proposed, and the debug lines logged when the dialog is cancelled. Importing proposes no name.
void TestVURE::fileDialogs_data()
{
    QTest::addColumn<QString>("slot");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("proposedSuffix");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("export ini") << "exportSettings"
                                << "Export settings"
                                << "Settings files (*.ini)"
                                << "_Settings.ini"
                                << QStringList{"export settings ", "export to:  \"\" "};
    QTest::newRow("import ini") << "importSettings"
                                << "Import settings"
                                << "Setting files (*.ini)"
                                << ""
                                << QStringList{"import settings ", "importFileName is empty! "};
    QTest::newRow("script") << "exportSettingsToZEVA"
                            << "Export settings to ZEVA"
                            << "ZEVA Files (*.zev)"
                            << "_ZEVA_Settings.zev"
                            << QStringList{"exporting settings... ", "export to:  \"\" "};
}

void TestVURE::fileDialogs()
{
    QFETCH(QString, slot);
    QFETCH(QString, caption);
    QFETCH(QString, filter);
    QFETCH(QString, proposedSuffix);
    QFETCH(QStringList, lines);
    QVERIFY(connectUsb(port()));
    messages->clear();
    server->clearReceivedFrames();
    QString seenCaption, seenFilter, seenName;
    // invokeMethod does not return until the dialog closes. This zero timer fires inside the
    // dialog's own event loop, records what it shows and cancels it.
    QTimer::singleShot(0, this, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible()) {
                seenCaption = dialog->windowTitle();
                seenFilter = dialog->selectedNameFilter();
                seenName = dialog->selectedFiles().value(0);
                dialog->reject(); // cancelled
            }
        }
    });
    QMetaObject::invokeMethod(vure.get(), qPrintable(slot));
    QCOMPARE(seenCaption, caption);
    QCOMPARE(seenFilter, filter);
    // A proposed name is a timestamp of eight digits, then hours, minutes and seconds, followed by
    // the suffix.
    if (!proposedSuffix.isEmpty()) {
        // ./yyyyMMdd_hh.mm.ss_ in the working directory
        QVERIFY2(QRegularExpression("/\\d{8}_\\d\\d\\.\\d\\d\\.\\d\\d" +
                                    QRegularExpression::escape(proposedSuffix) + "$")
                     .match(seenName)
                     .hasMatch(),
                 qPrintable(seenName));
    }
    QCOMPARE(messages->lines(QtDebugMsg), lines);
    // A cancelled dialog sends nothing to the module.
    QVERIFY(server->receivedFrames().empty());
}

QTEST_MAIN(TestVURE)
#include "tst_vure.moc"
