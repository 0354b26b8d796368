// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/mainwindow.h"
#include "link/messagelog.h"
#include "panel/vure.h"
#include "sim/virtualmoduleserver.h"
#include "tests/support/stdoutcapture.h"
#include "widgets/drawer.h"
#include "widgets/elidedlabel.h"
#include "widgets/wconnection.h"
#include "widgets/wdrawer.h"
#include "widgets/wserialconnection.h"
#include "widgets/wtracecontroller.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void settingsRoundTrip();
    void titleAndCentralPanel();
    void menus();
    void shortcutsTriggerTheirActions();
    void nothingClippedAtMinimumSize();
    void chartsFillTheWindow();
    void statusBarSaysTheLatest();
    void restartNoticeStaysUntilTheUserActs();
    void aboutBox();
    void exitCloses();
};

// The central widget and centralPanel() must be one and the same object; the cast gives QCOMPARE
// two pointers of one type to compare.
void TestMainWindow::titleAndCentralPanel()
{
    MainWindow window;
    QCOMPARE(window.windowTitle(), QString("ORBI-VURE-FOC"));
    QVERIFY(window.centralWidget());
    QCOMPARE(window.centralWidget(), static_cast<QWidget*>(window.centralPanel()));
}

// The File, View and Help order checked here is what aboutBox and exitCloses rely on when they
// reach menus by index.
void TestMainWindow::menus()
{
    MainWindow window;
    const QList<QAction*> top = window.menuBar()->actions();
    QCOMPARE(top.size(), 3);
    QCOMPARE(top[0]->text(), QString("&File"));
    QCOMPARE(top[1]->text(), QString("&View"));
    QCOMPARE(top[2]->text(), QString("&Help"));

    QStringList file;
    // Separators are recorded as "---", so their positions are checked along with the entries'
    // texts.
    for (QAction* action : top[0]->menu()->actions())
        file << (action->isSeparator() ? QString("---") : action->text());
    QCOMPARE(file, (QStringList{"Export settings to *.ini", "Import settings from *.ini",
                                "Compare settings with *.ini…", "Compare modules with *.ini…",
                                "---", "Export settings to ZEVA", "---", "Store actual values",
                                "Restore actual values", "---", "Open capture…", "---", "Exit"}));
    QStringList help;
    for (QAction* action : top[2]->menu()->actions())
        help << action->text();
    QCOMPARE(help, (QStringList{"&About", "&Keyboard shortcuts"}));
    // No entry of the File menu may carry a keyboard shortcut.
    for (QAction* action : top[0]->menu()->actions())
        QVERIFY(action->shortcut().isEmpty());
}

void TestMainWindow::aboutBox()
{
    QCOMPARE(MainWindow::versionText(), QString("ORBI-VURE\nVersion:  \t2.1\nBuild-ID: \t328"));

    MainWindow window;
    QString title, text;
    // The test relies on trigger() not returning until the box is closed: the zero-delay timer,
    // queued before the trigger, fires inside the box's own event loop. It reads the visible
    // QMessageBox and accepts it, so title and text are set by the time trigger() returns.
    QTimer::singleShot(0, this, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
                title = box->windowTitle();
                text = box->text();
                box->accept();
            }
        }
    });
    // Menu 2 is Help, and its first entry is About.
    window.menuBar()->actions()[2]->menu()->actions()[0]->trigger();
    QCOMPARE(title, QString("About this Version..."));
    QCOMPARE(text, MainWindow::versionText());
}

void TestMainWindow::exitCloses()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The last entry of the File menu is Exit, as menus() checks.
    window.menuBar()->actions()[0]->menu()->actions().last()->trigger();
    QVERIFY(!window.isVisible());
}

void TestMainWindow::shortcutsTriggerTheirActions()
{
    // A simulated module gives the USB link a device to open, so the tracing toggle below has a
    // live link.
    VirtualModuleServer module;
    QVERIFY(module.start());
    MainWindow window;
    window.show();
    // Key clicks reach window shortcuts only in the active window, so the window is activated and
    // the test waits until it is.
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    VURE* vure = window.centralPanel();
    const QList<QAction*> actions = vure->chartActions();
    QStringList keys;
    for (QAction* action : actions) {
        keys << action->shortcut().toString();
        // Each tooltip must end with its shortcut in parentheses, e.g. "(Ctrl+T)".
        QVERIFY2(action->toolTip().endsWith("(" + action->shortcut().toString() + ")"),
                 qPrintable(action->toolTip()));
    }
    // The order fixes the indexes used below: 1 is the checkable pause action on Ctrl+P, and 3 is
    // the stop on Esc.
    QCOMPARE(keys, (QStringList{"Ctrl+T", "Ctrl+P", "Ctrl+R", "Esc"}));
    // One line per chart action, four in all.
    QCOMPARE(window.shortcutsText().split('\n').size(), 4);

    QSignalSpy paused(actions[1], &QAction::toggled);
    QTest::keyClick(&window, Qt::Key_P, Qt::ControlModifier);
    QCOMPARE(paused.size(), 1);
    QVERIFY(actions[1]->isChecked());

    // QTRY_VERIFY polls until the asynchronous open completes; only then is Ctrl+T pressed twice,
    // starting and then stopping the polling.
    vure->usbConnection()->connectToPort(QString::fromStdString(module.devicePath()));
    QTRY_VERIFY(vure->isLinkOpen());
    QTest::keyClick(&window, Qt::Key_T, Qt::ControlModifier);
    QVERIFY(vure->tracing()->isPolling());
    QTest::keyClick(&window, Qt::Key_T, Qt::ControlModifier);
    QVERIFY(!vure->tracing()->isPolling());

    // Esc reaches the stop also from a field being edited.
    auto* field = vure->findChild<QSpinBox*>("sbMaxCurrent");
    field->setFocus();
    QSignalSpy stop(actions[3], &QAction::triggered);
    QTest::keyClick(field, Qt::Key_Escape);
    QCOMPARE(stop.size(), 1);
}

void TestMainWindow::nothingClippedAtMinimumSize()
{
    MainWindow window;
    // The smallest size the layouts ask for, so any label that does not fit shows as clipped.
    window.resize(window.minimumSizeHint());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    VURE* vure = window.centralPanel();
    for (QWidget* form :
         {static_cast<QWidget*>(vure->serialConnection()),
          static_cast<QWidget*>(vure->usbConnection()), static_cast<QWidget*>(vure->tracing())}) {
        // Activating the layout applies the current size to the children's geometry before their
        // widths are read.
        form->window()->layout()->activate();
        // Labels without text have nothing to clip and are skipped.
        for (QLabel* label : form->findChildren<QLabel*>()) {
            if (label->text().isEmpty())
                continue;
            // A label is clipped when its width is below its size hint's width; the failure
            // message names the label and its actual width.
            QVERIFY2(label->width() >= label->sizeHint().width(),
                     qPrintable(label->text() + ": " + QString::number(label->width())));
        }
        // Every field is named after its label, for screen readers.
        for (QWidget* field : form->findChildren<QAbstractSpinBox*>())
            QVERIFY2(!field->accessibleName().isEmpty(), qPrintable(field->objectName()));
    }
    for (QWidget* panel : {static_cast<QWidget*>(vure->serialConnection()),
                           static_cast<QWidget*>(vure->usbConnection())}) {
        auto* ports = panel->findChild<QComboBox*>("cmbDevices");
        // The device list must be at least 40 'x' advances of its own font wide, so long port
        // paths stay readable.
        QVERIFY(ports->minimumSizeHint().width() >=
                40 * ports->fontMetrics().horizontalAdvance('x'));
    }
    QCOMPARE(vure->serialConnection()->findChild<QComboBox*>("cmbBaudrates")->accessibleName(),
             QString("Baudrate"));
    QCOMPARE(vure->serialConnection()->findChild<QComboBox*>("cmbDevices")->accessibleName(),
             QString("Port"));
}

void TestMainWindow::chartsFillTheWindow()
{
    MainWindow window;
    // At 1366×768 each chart must show at least 150 pixels of canvas height, with no scrolling.
    window.resize(1366, 768);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QList<WDrawer*>& charts = window.centralPanel()->charts();
    QCOMPARE(charts.size(), 3);
    auto shownHeights = [&] {
        QList<int> heights;
        for (WDrawer* chart : charts)
            heights << chart->canvas()->visibleRegion().boundingRect().height();
        return heights;
    };
    // All three at once, without scrolling.
    const QList<int> at1366 = shownHeights();
    for (int height : at1366)
        QVERIFY2(height >= 150, qPrintable(QString::number(height)));
    const QStringList captions{"Velocity", "Position", "Current"};
    for (int i = 0; i < 3; ++i) {
        // Charts come in the order Velocity, Position, Current; each canvas is named after its
        // caption, and its description contains that caption.
        QCOMPARE(charts[i]->canvas()->accessibleName(), captions[i]);
        QVERIFY(charts[i]->canvas()->accessibleDescription().contains(captions[i]));
    }
    // A larger window, larger charts.
    window.resize(1920, 1080);
    // Layout follows a resize asynchronously, hence QTRY; the Current chart (index 2) must gain
    // more than 100 pixels of visible height.
    QTRY_VERIFY(shownHeights()[2] > at1366[2] + 100);
    QVERIFY(charts[0]->canvas()->width() > 800);
}

void TestMainWindow::statusBarSaysTheLatest()
{
    StdoutCapture out;
    MainWindow window;
    VURE* vure = window.centralPanel();
    // Both labels are found by object name in the status bar: one holds the link state, the other
    // the latest message.
    auto* link = window.statusBar()->findChild<ElidedLabel*>("lblLinkState");
    auto* message = window.statusBar()->findChild<ElidedLabel*>("lblMessage");
    QCOMPARE(link->text(), QString("not connected"));

    // Emitting the panel's notice signal directly makes it the message shown, and the tooltip
    // carries the same text.
    emit vure->notice("the module refused reading parameter 6 (status 2)");
    QCOMPARE(window.messageShown(), QString("the module refused reading parameter 6 (status 2)"));
    QCOMPARE(message->toolTip(), window.messageShown());

    // The link's new state replaces what was said about the old one.
    vure->usbConnection()->connectToPort("/dev/ttyVURE-none");
    // The port does not exist, so opening fails; the link text updates asynchronously, and the
    // earlier message is cleared.
    QTRY_COMPARE(link->text(), QString("cannot open /dev/ttyVURE-none: no such port"));
    QCOMPARE(window.messageShown(), QString());

    // What is said after it stays; too long for the room, it is cut with "…", whole in the
    // tooltip.
    window.resize(800, 500);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The text is far wider than an 800-pixel window's status bar, which forces elision.
    const QString longText = "export failed: 20 of 20 settings not read, first parameter 253 "
                             "(motor_and_module_settings/MotorPoles): no answer from the module; "
                             "/home/someone/a/rather/long/folder/name/Settings.ini left as it was";
    emit vure->notice(longText);
    QCOMPARE(window.messageShown(), longText);
    QVERIFY(message->isElided());
    QCOMPARE(message->toolTip(), longText);
    // The two labels together must fit within the status bar's width.
    QVERIFY(message->width() + link->width() <= window.statusBar()->width());

    // Every message of the session, and warning lines, are kept with their time.
    qWarning("SerialUSBCommandHandler: 3 frames rejected in the last second");
    const QString log = window.messages()->text();
    const QStringList lines = log.split('\n');
    QVERIFY2(lines.size() >= 5, qPrintable(log));
    // Each log line must start with a time as hh:mm:ss.zzz and two spaces, e.g. "14:03:07.250
    // stored 256 parameters".
    const QRegularExpression timed("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3}  ");
    for (const QString& line : lines)
        QVERIFY2(timed.match(line).hasMatch(), qPrintable(line));
    // The trailing "\n" proves each entry is a whole line that is not the last; the warning,
    // logged last, is checked with endsWith instead.
    QVERIFY(log.contains("  the module refused reading parameter 6 (status 2)\n"));
    QVERIFY(log.contains("  cannot open /dev/ttyVURE-none: no such port\n"));
    QVERIFY(log.contains("  " + longText + "\n"));
    QVERIFY(
        log.endsWith("  Warning: SerialUSBCommandHandler: 3 frames rejected in the last second"));

    // View → Messages shows them, selectable, and follows new ones.
    QAction* view = nullptr;
    // The action is found by its text among all the window's actions; if several match, the last
    // one found is used.
    for (QAction* action : window.findChildren<QAction*>())
        if (action->text() == "&Messages…")
            view = action;
    QVERIFY(view);
    QCOMPARE(view->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_M));
    view->trigger();
    auto* shown = window.findChild<QPlainTextEdit*>("pteMessages");
    QVERIFY(shown);
    QVERIFY(shown->isReadOnly());
    // Read-only, yet text can still be selected and copied from the keyboard.
    QVERIFY(shown->textInteractionFlags() & Qt::TextSelectableByKeyboard);
    QCOMPARE(shown->toPlainText(), window.messages()->text());
    emit vure->notice("stored 256 parameters");
    // QTRY, since the view may take on the new line only after events are processed.
    QTRY_VERIFY(shown->toPlainText().endsWith("  stored 256 parameters"));
}

void TestMainWindow::restartNoticeStaysUntilTheUserActs()
{
    // The module restarts while unplugged and comes back without a change the window wrote to
    // it: that loss stays in view through the reconnection, until the user acts.
    QTemporaryDir dir;
    // The window connects through a symbolic link in a temporary folder. Removing the link and
    // pointing it at a second server keeps one port path across the restart.
    const QString linkPath = dir.filePath("module");
    VirtualModuleServer before;
    QVERIFY(before.start());
    QVERIFY(QFile::link(QString::fromStdString(before.devicePath()), linkPath));
    StdoutCapture out;
    MainWindow window;
    VURE* vure = window.centralPanel();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    vure->usbConnection()->connectToPort(linkPath);
    QTRY_VERIFY(vure->isLinkOpen());
    // Setting 3300 leaves exactly one unstored change, listed as "MaxRampVelocity (4)".
    vure->findChild<QSpinBox*>("sbMaxVelocity")->setValue(3300);
    QCOMPARE(vure->unstoredChanges(), QStringList{"MaxRampVelocity (4)"});
    // With the link gone the port disappears, and within 5 s the panel must be trying to
    // reconnect.
    QFile::remove(linkPath);
    QTRY_VERIFY_WITH_TIMEOUT(vure->isReconnecting(), 5000);
    // A fresh server holds none of the earlier write, so after reconnecting the change counts as
    // lost.
    VirtualModuleServer restarted;
    QVERIFY(restarted.start());
    QVERIFY(QFile::link(QString::fromStdString(restarted.devicePath()), linkPath));
    QTRY_VERIFY_WITH_TIMEOUT(window.messages()->text().contains("  reconnected to "), 10000);
    // The message gives the count of lost changes (1 here) and their names.
    const QString lost = "the module restarted: 1 unstored change was lost: MaxRampVelocity (4)";
    QCOMPARE(window.messageShown(), lost);
    QVERIFY(window.isAlertShown());
    QVERIFY(window.messages()->text().contains("  " + lost + "\n"));
    // Said again later, it still stays.
    QTest::qWait(200);
    emit vure->notice("motor stopped");
    QCOMPARE(window.messageShown(), lost);
    // Seen: a key in the window, and the next message takes its place.
    QTest::keyClick(&window, Qt::Key_Shift);
    QVERIFY(!window.isAlertShown());
    emit vure->notice("stored 256 parameters");
    QCOMPARE(window.messageShown(), QString("stored 256 parameters"));
    // Esc is Stop motor's shortcut, and the user acting all the same.
    emit vure->alert("the motor could not be stopped (test)");
    QVERIFY(window.isAlertShown());
    // Esc both triggers Stop motor and clears the alert.
    QTest::keyClick(&window, Qt::Key_Escape);
    QVERIFY(!window.isAlertShown());
    // Set before the window is destroyed at the end of the test, so the still-unstored change is
    // answered with Leave instead of a question to the user.
    vure->setUnstoredPrompt([](const QStringList&) { return VURE::UnstoredChoice::Leave; });
}

void TestMainWindow::initTestCase()
{
    // What the window remembers goes to a configuration folder of this test alone.
    static QTemporaryDir configHome;
    QVERIFY(configHome.isValid());
    // On Unix, QSettings looks under XDG_CONFIG_HOME, and the organization and application names
    // pick the file within it.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome.path()));
    QCoreApplication::setOrganizationName("vure");
    QCoreApplication::setApplicationName("vure");
}

void TestMainWindow::settingsRoundTrip()
{
    VirtualModuleServer module;
    QVERIFY(module.start());
    const QString port = QString::fromStdString(module.devicePath());
    QRect geometry;
    QList<int> splitterSizes;
    {
        MainWindow window;
        // Only the size is compared after the restore, not the position.
        window.setGeometry(40, 50, 900, 640);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        geometry = window.geometry();
        StdoutCapture out;
        // Port and baud rate are stored under link/port and link/baud, as read back below.
        window.centralPanel()->serialConnection()->connectToPort(port, 57600);
        window.centralPanel()->tracing()->setDelay(750);
        window.centralPanel()->setFolders("/tmp/exports", "/tmp/imports");
        splitterSizes = window.centralPanel()->findChild<QSplitter*>("splMain")->sizes();
        // Moves 60 pixels from the second pane to the first, so restored sizes differ from the
        // defaults; e.g. {400, 500} becomes {460, 440}.
        splitterSizes = {splitterSizes[0] + 60, splitterSizes[1] - 60};
        window.centralPanel()->findChild<QSplitter*>("splMain")->setSizes(splitterSizes);
        // Closing, and the destruction at the end of this block, happen before QSettings is read,
        // so whatever the window writes on closing is already in place.
        window.close();
    }
    // The default QSettings uses the organization and application names set in initTestCase, so it
    // reads the file the window wrote.
    QSettings stored;
    QCOMPARE(stored.value("link/port").toString(), port);
    QCOMPARE(stored.value("link/baud").toInt(), 57600);

    MainWindow again;
    // restoreSettings() is called explicitly; the stored values are expected only after this call.
    again.restoreSettings();
    again.show();
    QVERIFY(QTest::qWaitForWindowExposed(&again));
    QCOMPARE(again.geometry().size(), geometry.size());
    VURE* vure = again.centralPanel();
    QCOMPARE(vure->tracing()->delay(), 750);
    QCOMPARE(vure->serialConnection()->findChild<QComboBox*>("cmbDevices")->currentText(), port);
    QCOMPARE(vure->serialConnection()->findChild<QComboBox*>("cmbBaudrates")->currentText(),
             QString("57600"));
    QCOMPARE(vure->exportFolder(), QString("/tmp/exports"));
    QVERIFY(!vure->isLinkOpen()); // proposed, not connected
    QCOMPARE(vure->findChild<QSplitter*>("splMain")->sizes(), splitterSizes);
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
