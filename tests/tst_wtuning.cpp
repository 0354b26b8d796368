// SPDX-License-Identifier: GPL-3.0-or-later
#include "module/motorguard.h"
#include "module/settingscomparison.h"
#include "panel/tuningflow.h"
#include "panel/vure.h"
#include "sim/virtualmoduleserver.h"
#include "tests/support/messagecapture.h"
#include "tests/support/stdoutcapture.h"
#include "tests/support/windowfixture.h"
#include "widgets/wbodeplot.h"
#include "widgets/wcapture.h"
#include "widgets/wconnection.h"
#include "widgets/wpcontrol.h"
#include "widgets/wtracecontroller.h"
#include "widgets/wtuning.h"

#include <QAction>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QImage>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <qcustomplot.h>

// The tuning panel of the Capture tab, in the assembled window against the virtual module.
class TestWTuning : public QObject, public WindowFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void stepAsksThenShows();
    void suggestApplyUndo();
    void escapeEndsATuningRun();
    void silenceIsNotCalledAsItWas();
    void unreadGainsAreNotShown();
    void unplugDuringATuning();
    void frequencyResponseAsksPlotsAndSaves();

private:
    QPushButton* button(const char* name) const { return panel->findChild<QPushButton*>(name); }
    bool idle(int ms = 60000)
    {
        return QTest::qWaitFor([this] { return !vure->tuningFlow()->isRunning(); }, ms);
    }

    WTuning* panel = nullptr;
    QStringList asked;
    bool answer = true;
};

void TestWTuning::init()
{
    QVERIFY(startWindow());
    asked.clear();
    answer = true;
    vure->tuningFlow()->setConfirm([this](const QString& question) {
        asked << question;
        return answer;
    });
    QVERIFY(connectWindow());
    panel = vure->tuningPanelWidget();
}

void TestWTuning::cleanup()
{
    stopWindow();
}

void TestWTuning::stepAsksThenShows()
{
    server->module().setParameter(0, 146, 0);
    // Asked first; No moves nothing.
    answer = false;
    button("btnRunStep")->click();
    QCOMPARE(asked, QStringList{"The motor will turn to 1000 rpm. Run?"});
    QVERIFY(!vure->tuningFlow()->isRunning());
    QCOMPARE(server->module().parameter(0, 2), 0);

    answer = true;
    button("btnRunStep")->click();
    QVERIFY(vure->tuningFlow()->isRunning());
    // The link is the step's meanwhile.
    QVERIFY(!vure->findChild<QSpinBox*>("sbMaxCurrent")->isEnabled());
    QVERIFY(idle());
    QVERIFY2(panel->figuresText().startsWith("Velocity step: rise "),
             qPrintable(panel->figuresText()));
    QVERIFY(panel->figuresText().contains(" ± "));
    // The current is read where the line is fast enough; a busy host may slow the few exchanges
    // that time it, so the step has a few chances.
    for (int again = 0; again < 4 && !panel->figuresText().contains("peak current"); ++again) {
        button("btnRunStep")->click();
        QVERIFY(idle());
    }
    QVERIFY(panel->figuresText().contains("peak current"));
    QCustomPlot* plot = vure->capturePanel()->plot();
    QCOMPARE(plot->graphCount(), 2);
    // Captured until settled: how many samples that is depends on the host's pace.
    QVERIFY(plot->graph(0)->dataCount() > 20);
    QCOMPARE(server->module().parameter(0, 2), 0); // back to rest
    QVERIFY(vure->findChild<QSpinBox*>("sbMaxCurrent")->isEnabled());
}

void TestWTuning::suggestApplyUndo()
{
    panel->findChild<QComboBox*>("cmbLoop")->setCurrentIndex(1); // position
    QCOMPARE(panel->findChild<QSpinBox*>("sbStep")->value(), 4000);
    QSignalSpy notices(vure.get(), &VURE::notice);
    button("btnSuggest")->click();
    QCOMPARE(asked.size(), 1);
    QVERIFY(asked.first().startsWith("The motor will move by 4000 steps. Run?"));
    QVERIFY(idle());
    QVERIFY2(panel->gainsText().startsWith("Now PositionP 300. Suggested PositionP "),
             qPrintable(panel->gainsText()));
    // Said in the words of vure-cli's tune.
    const QString said = notices.last().at(0).toString();
    QVERIFY2(
        QRegularExpression("^tune: suggested PositionP \\d+ after \\d+ experiments( \\(.*\\))?; "
                           "the gains are as they were$")
            .match(said)
            .hasMatch(),
        qPrintable(said));
    QCOMPARE(server->module().parameter(0, 230), 300); // only suggested
    QVERIFY(button("btnApply")->isEnabled());
    // Apply may write the suggestion (first) or any settled experiment of the tuning; the plot
    // shows the suggested gains' own step.
    auto* choice = panel->findChild<QComboBox*>("cmbChoice");
    QVERIFY(choice->isVisibleTo(panel) && choice->isEnabled());
    QVERIFY2(choice->itemText(0).startsWith("Suggested: PositionP "),
             qPrintable(choice->itemText(0)));
    QVERIFY(choice->count() >= 2);
    QVERIFY(vure->capturePanel()->plot()->graph(0)->dataCount() > 10);
    QVERIFY(!button("btnUndo")->isEnabled());

    // Apply goes through the comparison: the ticked row is written and read back.
    QStringList reviewed;
    vure->tuningFlow()->setReview([&](SettingsComparison& comparison) {
        for (const auto& row : comparison.rows())
            reviewed << QString("%1 %2 -> %3").arg(row.entry->name).arg(*row.module).arg(row.file);
        return true;
    });
    QSignalSpy unstored(vure.get(), &VURE::unstoredChanged);
    button("btnApply")->click();
    QCOMPARE(reviewed.size(), 1);
    QVERIFY(reviewed.first().startsWith("PositionP 300 -> "));
    const int suggested = reviewed.first().section(' ', 3).toInt();
    QCOMPARE(server->module().parameter(0, 230), suggested);
    QCOMPARE(vure->unstoredChanges(), QStringList{"PositionP (230)"});
    QVERIFY(button("btnUndo")->isEnabled());
    // The position P field shows what the module holds now.
    QCOMPARE(vure->findChild<WPControl*>()->findChild<QSpinBox*>()->value(), suggested);

    button("btnUndo")->click();
    QCOMPARE(server->module().parameter(0, 230), 300);
    QVERIFY(!button("btnUndo")->isEnabled());
    // Back at what the module keeps: nothing left to store.
    QCOMPARE(vure->unstoredChanges(), QStringList{});
}

void TestWTuning::escapeEndsATuningRun()
{
    server->module().setParameter(0, 235, 250);
    button("btnSuggest")->click();
    QTRY_VERIFY_WITH_TIMEOUT(server->receivedFrames().size() > 200, 10000);
    QAction* stop = nullptr;
    for (QAction* action : vure->chartActions())
        if (action->objectName() == "actStopMotor")
            stop = action;
    stop->trigger();
    QVERIFY(idle(10000));
    QVERIFY2(panel->gainsText().startsWith("No suggestion: stopped."),
             qPrintable(panel->gainsText()));
    // As it was: gains, ramp, motor at rest.
    QCOMPARE(server->module().parameter(0, 234), 500);
    QCOMPARE(server->module().parameter(0, 235), 250);
    QCOMPARE(server->module().parameter(0, 146), 1);
    QCOMPARE(server->module().parameter(0, 2), 0);
    QVERIFY(!vure->motorGuard()->isArmed());
}

void TestWTuning::silenceIsNotCalledAsItWas()
{
    // The module falls silent during a suggestion's first step: nothing could be put back, and
    // the panel says so instead of "as they were", with nothing to apply.
    vure->tracing()->startPolling();
    button("btnSuggest")->click();
    auto stepped = [this] {
        const auto frames = server->receivedFrames();
        return std::any_of(frames.begin(), frames.end(), [](const zeva::Frame& f) {
            return f[1] == 5 && f[2] == 2 && zeva::valueOf(f.data()) == 1000;
        });
    };
    QTRY_VERIFY_WITH_TIMEOUT(stepped(), 10000);
    VirtualModuleServer::Faults silent;
    silent.silent = true;
    server->setFaults(silent);
    QVERIFY(idle(20000));
    const QString text = panel->gainsText();
    QVERIFY2(text.startsWith("Tuning ended: ") && text.contains("could not be put back") &&
                 text.endsWith("Before it: VelocityP 500, VelocityI 200. Check the module; "
                               "Undo writes those gains back."),
             qPrintable(text));
    QVERIFY2(!text.contains("as they were"), qPrintable(text));
    QVERIFY(!button("btnApply")->isEnabled());

    // The step's target is still the module's: the guard keeps watching it, and a reconnection
    // says so.
    QVERIFY2(text.contains("the motor could not be stopped (writing parameter 2 = 0: "),
             qPrintable(text));
    QCOMPARE(server->module().parameter(0, 2), 1000);
    QVERIFY(vure->motorGuard()->isMotorTurning());
    server->setFaults({});
    QSignalSpy alerts(vure.get(), &VURE::alert);
    vure->usbConnection()->connectToPort(QString::fromStdString(server->devicePath()));
    QTRY_VERIFY(vure->isLinkOpen());
    QStringList said;
    for (const auto& alert : alerts)
        said << alert.first().toString();
    QVERIFY2(said.contains("reconnected to " + QString::fromStdString(server->devicePath()) +
                           "; the motor may still be turning (Stop motor stops it)"),
             qPrintable(said.join('\n')));
    // Polling, which waited for the tuning, comes back with the link.
    QVERIFY(vure->tracing()->isPolling());
    vure->tracing()->stopPolling();

    // Undo writes the gains from before the tuning back, when asked.
    server->module().setParameter(0, 234, 2000);
    server->module().setParameter(0, 235, 0);
    QVERIFY(button("btnUndo")->isEnabled());
    button("btnUndo")->click();
    QCOMPARE(server->module().parameter(0, 234), 500);
    QCOMPARE(server->module().parameter(0, 235), 200);
    QVERIFY(!button("btnUndo")->isEnabled());
}

void TestWTuning::unreadGainsAreNotShown()
{
    // Gains the module will not report are not shown as "as they were" with made-up values.
    VirtualModuleServer::Faults refused;
    refused.refuseStatus = 2;
    refused.refuseType = 234;
    server->setFaults(refused);
    button("btnSuggest")->click();
    QVERIFY(idle(10000));
    QCOMPARE(panel->gainsText(), QString("No suggestion: reading parameter 234: the module refused "
                                         "it with status 2. No gain was changed."));
    QVERIFY(!button("btnApply")->isEnabled());
    QVERIFY(!button("btnUndo")->isEnabled());
}

void TestWTuning::unplugDuringATuning()
{
    // The port goes away while the tuner's thread exchanges on it: the tuning ends and says what
    // it could not put back; the window waits for the port.
    button("btnSuggest")->click();
    QTRY_VERIFY_WITH_TIMEOUT(server->module().parameter(0, 146) == 0, 10000);
    QTest::qWait(300);
    server->stop();
    QVERIFY(idle(20000));
    QTRY_VERIFY(vure->isReconnecting());
    QVERIFY2(panel->gainsText().startsWith("Tuning ended: "), qPrintable(panel->gainsText()));
    QVERIFY2(panel->gainsText().contains("the motor could not be stopped (writing parameter 2 = "
                                         "0: connection lost"),
             qPrintable(panel->gainsText()));
    // Still watched: the motor may be turning.
    QVERIFY(vure->motorGuard()->isMotorTurning());
}

void TestWTuning::frequencyResponseAsksPlotsAndSaves()
{
    auto* mode = panel->findChild<QComboBox*>("cmbMode");
    QVERIFY(!panel->findChild<QWidget*>("bodePlot")->isVisible() || !panel->isVisible());
    mode->setCurrentIndex(1);
    QVERIFY(!button("btnRunStep")->isVisibleTo(panel));
    QVERIFY(button("btnMeasureResponse")->isVisibleTo(panel));
    QVERIFY(panel->findChild<QWidget*>("bodePlot")->isVisibleTo(panel));
    QVERIFY(!button("btnResponseCsv")->isEnabled()); // nothing to save yet
    panel->findChild<QDoubleSpinBox*>("dsbFromHz")->setValue(4);
    panel->findChild<QDoubleSpinBox*>("dsbToHz")->setValue(30);
    panel->findChild<QSpinBox*>("sbPoints")->setValue(3);

    answer = false;
    button("btnMeasureResponse")->click();
    QCOMPARE(asked,
             QStringList{"The motor will be driven with 500 ± 100 rpm, from 4 Hz to 30 Hz. Run?"});
    QVERIFY(!vure->tuningFlow()->isRunning());
    QCOMPARE(server->module().parameter(0, 2), 0);

    answer = true;
    QSignalSpy notices(vure.get(), &VURE::notice);
    button("btnMeasureResponse")->click();
    QVERIFY(vure->tuningFlow()->isRunning());
    QVERIFY(!button("btnMeasureResponse")->isEnabled());
    QVERIFY(!vure->findChild<QSpinBox*>("sbMaxCurrent")->isEnabled());
    QVERIFY(idle());
    WBodePlot* plot = panel->responsePlot();
    QVERIFY2(
        plot->shownPoints().size() == 3,
        qPrintable(notices.isEmpty() ? QString("no notice") : notices.last().at(0).toString()));
    QCOMPARE(plot->plot()->graph(0)->dataCount(), 3);
    QCOMPARE(plot->plot()->graph(1)->dataCount(), 3);
    QVERIFY2(plot->markerText().contains(QRegularExpression("^bandwidth \\d+\\.\\d Hz \\(phase "
                                                            "-\\d+°\\), peak -?\\d+\\.\\d dB at ")),
             qPrintable(plot->markerText()));
    QVERIFY2(panel->figuresText().startsWith("Velocity frequency response measured: bandwidth "),
             qPrintable(panel->figuresText()));
    // Said in the words of vure-cli's bode.
    QVERIFY2(notices.last().at(0).toString().startsWith(
                 "velocity frequency response measured: bandwidth "),
             qPrintable(notices.last().at(0).toString()));
    QCOMPARE(server->module().parameter(0, 2), 0);
    QCOMPARE(server->module().parameter(0, 146), 1);
    QVERIFY(!vure->motorGuard()->isArmed());
    QVERIFY(button("btnResponseCsv")->isEnabled());

    QTemporaryDir dir;
    QString error;
    QVERIFY(plot->saveCsv(dir.filePath("r.csv"), &error));
    QFile csv(dir.filePath("r.csv"));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    QVERIFY(csv.readLine().startsWith("frequency_hz,gain_db,phase_deg,coherence"));
    QVERIFY(csv.readLine().startsWith("4.0000,"));
    QVERIFY(plot->saveImage(dir.filePath("r.png")));
    QVERIFY(!QImage(dir.filePath("r.png")).isNull());

    // Back to steps: their own controls and words.
    mode->setCurrentIndex(0);
    QVERIFY(button("btnRunStep")->isVisibleTo(panel));
    QCOMPARE(panel->figuresText(), QString("No step measured yet."));
}

QTEST_MAIN(TestWTuning)
#include "tst_wtuning.moc"
