// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/serialusbcommandhandler.h"
#include "monitor/capturerun.h"
#include "panel/vure.h"
#include "sim/virtualmoduleserver.h"
#include "tests/support/messagecapture.h"
#include "tests/support/stallprobe.h"
#include "tests/support/stdoutcapture.h"
#include "tests/support/windowfixture.h"
#include "widgets/wcapture.h"
#include "widgets/wconnection.h"
#include "widgets/wtracecontroller.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <qcustomplot.h>

// The Capture tab in the assembled window, against the virtual module.
class TestWCapture : public QObject, public WindowFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void captureShownMeasuredAndSaved();
    void linkBelongsToTheCapture();
    void stopMotorBetweenExchanges();
    void windowStaysResponsive();
    void unplugDuringACapture();
    void untilStoppedIsRecordedAsItRuns();
    void triggerCatchesAStepFromTheVelocityTab();
    void statusFlagsAsBits();
    void keyboardAndScreenReaderReachTheColumn();

private:
    void choose(const QList<int>& types, double seconds);
    bool captured(int ms = 20000);

    WCapture* panel = nullptr;
};

void TestWCapture::init()
{
    QVERIFY(startWindow());
    vure->resize(1400, 900);
    vure->show();
    QVERIFY(QTest::qWaitForWindowExposed(vure.get()));
    QVERIFY(connectWindow());
    panel = vure->capturePanel();
}

void TestWCapture::cleanup()
{
    stopWindow();
}

void TestWCapture::choose(const QList<int>& types, double seconds)
{
    for (QCheckBox* box : panel->findChildren<QCheckBox*>(QRegularExpression("^cbValue")))
        box->setChecked(types.contains(box->objectName().mid(7).toInt()));
    panel->findChild<QDoubleSpinBox*>("sbDuration")->setValue(seconds);
}

bool TestWCapture::captured(int ms)
{
    return QTest::qWaitFor([this] { return !vure->captureRun()->isRunning(); }, ms);
}

void TestWCapture::captureShownMeasuredAndSaved()
{
    server->module().setParameter(0, 146, 0);
    choose({3, 150}, 0.3);
    panel->findChild<QPushButton*>("btnStart")->click();
    QVERIFY(panel->isRunning());
    server->module().setParameter(0, 2, 1000); // a step while it captures
    QVERIFY(captured());
    QCustomPlot* plot = panel->plot();
    QCOMPARE(plot->graphCount(), 2);
    QCOMPARE(plot->graph(0)->name(), QString("ActualVelocity"));
    const int points = plot->graph(0)->dataCount();
    // Dozens even on a host whose cores are busy with others (66 were seen beside two loads).
    QVERIFY2(points > 20, qPrintable(QString::number(points)));
    QVERIFY2(
        QRegularExpression("^\\d+ sweeps in 0\\.\\d{3} s: \\d+\\.\\d sweeps/s, interval median "
                           "\\d+\\.\\d{3} ms, largest \\d+\\.\\d{3} ms$")
            .match(panel->timingText())
            .hasMatch(),
        qPrintable(panel->timingText()));
    // A lane per value on one time axis; laid over each other (normalised), a legend beside
    // the data, not over it.
    QCOMPARE(plot->axisRectCount(), 2);
    QCOMPARE(plot->graph(1)->keyAxis()->axisRect(), plot->axisRect(1));
    QVERIFY(!plot->legend->visible());
    panel->findChild<QCheckBox*>("cbNormalised")->setChecked(true);
    QCOMPARE(plot->axisRectCount(), 1);
    plot->replot();
    QVERIFY(plot->legend->visible());
    QVERIFY(plot->legend->outerRect().left() >= plot->axisRect()->outerRect().right());
    panel->findChild<QCheckBox*>("cbNormalised")->setChecked(false);
    QCOMPARE(plot->axisRectCount(), 2);
    // Panned in one lane, the other follows.
    plot->axisRect(1)->axis(QCPAxis::atBottom)->setRange(10, 20);
    QCOMPARE(plot->xAxis->range().lower, 10.0);

    // Two cursors: Δt and the difference of each value between them.
    panel->setCursors(10.0, 200.0);
    const QString readout = panel->cursorReadout();
    QVERIFY2(readout.startsWith("A 10.000 ms, B 200.000 ms, Δt 190.000 ms, ΔActualVelocity "),
             qPrintable(readout));
    QVERIFY(readout.contains(", ΔActualCurrent "));
    // The values at A and B beside their difference; with one cursor, the values there.
    const auto atA = panel->valuesAt(10.0);
    QVERIFY2(readout.contains(QString("ΔActualVelocity %1 (%2 → %3)")
                                  .arg(*panel->valuesAt(200.0)[0] - *atA[0])
                                  .arg(*atA[0])
                                  .arg(*panel->valuesAt(200.0)[0])),
             qPrintable(readout));
    panel->setCursors(10.0, std::nullopt);
    QCOMPARE(panel->cursorReadout(),
             QString("A 10.000 ms, ActualVelocity %1, ActualCurrent %2").arg(*atA[0]).arg(*atA[1]));
    panel->setCursors(10.0, 200.0);
    const auto atB = panel->valuesAt(200.0);
    QCOMPARE(atB.size(), 2);
    QVERIFY(atB[0] && *atB[0] > 500);

    // The CSV is what vure-cli capture writes; images at the plot's size and at twice it.
    QTemporaryDir dir;
    QString error;
    QVERIFY(panel->saveCsv(dir.filePath("capture.csv"), &error));
    QFile csv(dir.filePath("capture.csv"));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(csv.readAll()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.first(), QString("t_ms,ActualVelocity,ActualCurrent"));
    QCOMPARE(lines.size(), points + 1);
    QVERIFY(lines[1].startsWith("0.000,"));
    QCOMPARE(panel->csvText(), lines.join('\n') + '\n');
    // Opened again without a module: the same rows, the same plot.
    const QString saved = panel->csvText();
    QVERIFY(vure->openCapture(dir.filePath("capture.csv")));
    QCOMPARE(panel->csvText(), saved);
    QCOMPARE(plot->graph(0)->dataCount(), points);
    QVERIFY(panel->timingText().endsWith("; opened from " + dir.filePath("capture.csv")));
    QFile bad(dir.filePath("bad.csv"));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    bad.write("t_ms,ActualVelocity\n0.000,1\n0.5,fast\n");
    bad.close();
    QSignalSpy notices(vure.get(), &VURE::notice);
    QVERIFY(!vure->openCapture(dir.filePath("bad.csv")));
    QCOMPARE(notices.last().at(0).toString(), "cannot open the capture " + dir.filePath("bad.csv") +
                                                  ": line 3: not a row of 2 numbers: 0.5,fast");
    QCOMPARE(panel->csvText(), saved); // what was shown stays
    QVERIFY(panel->saveImage(dir.filePath("one.png"), 1));
    QVERIFY(panel->saveImage(dir.filePath("two.png"), 2));
    QCOMPARE(QImage(dir.filePath("one.png")).size(), plot->size());
    QCOMPARE(QImage(dir.filePath("two.png")).size(), plot->size() * 2);

    // The keyboard: + and − zoom in time, arrows pan, A and B place the cursors.
    const QCPRange before = plot->xAxis->range();
    QTest::keyClick(plot, Qt::Key_Plus);
    QVERIFY(qAbs(plot->xAxis->range().size() - before.size() / 2) < 1e-6);
    QTest::keyClick(plot, Qt::Key_Minus);
    QVERIFY(qAbs(plot->xAxis->range().size() - before.size()) < 1e-6);
    QTest::keyClick(plot, Qt::Key_Right);
    QVERIFY(plot->xAxis->range().lower > before.lower);
    panel->setCursors(std::nullopt, std::nullopt);
    QTest::keyClick(plot, Qt::Key_A);
    QVERIFY2(panel->cursorReadout().startsWith("A "), qPrintable(panel->cursorReadout()));
    QTest::keyClick(plot, Qt::Key_B);
    QVERIFY2(panel->cursorReadout().contains(", Δt "), qPrintable(panel->cursorReadout()));
    QCOMPARE(plot->focusPolicy(), Qt::StrongFocus);
}

void TestWCapture::linkBelongsToTheCapture()
{
    QSignalSpy notices(vure.get(), &VURE::notice);
    vure->tracing()->startPolling();
    choose({3}, 1.0);
    panel->findChild<QPushButton*>("btnStart")->click();
    QVERIFY(vure->captureRun()->isRunning());
    // Polling waits, fields say why they take no edits, the File menu says it waits.
    QVERIFY(!vure->tracing()->isPolling());
    auto* field = vure->findChild<QSpinBox*>("sbMaxCurrent");
    QVERIFY(!field->isEnabled());
    QVERIFY(field->toolTip().contains("A capture or a step is running"));
    vure->storeActualValues();
    QCOMPARE(notices.last().at(0).toString(), QString("store not started: a capture is running"));
    panel->findChild<QPushButton*>("btnStop")->click();
    QVERIFY(captured(2000));
    QVERIFY(field->isEnabled());
    QVERIFY(vure->tracing()->isPolling()); // resumed
    vure->tracing()->stopPolling();
    QVERIFY(notices.last().at(0).toString().startsWith("captured "));
}

void TestWCapture::stopMotorBetweenExchanges()
{
    server->module().setParameter(0, 2, 700);
    choose({3, 13, 1}, 2.0);
    panel->findChild<QPushButton*>("btnStart")->click();
    QTest::qWait(200);
    server->clearReceivedFrames();
    QTRY_VERIFY(server->receivedFrames().size() >= 3); // reads before the stop
    QAction* stop = nullptr;
    for (QAction* action : vure->chartActions())
        if (action->objectName() == "actStopMotor")
            stop = action;
    QVERIFY(stop);
    QElapsedTimer timer;
    timer.start();
    stop->trigger(); // Esc
    QTRY_VERIFY_WITH_TIMEOUT(server->module().parameter(0, 2) == 0, 2000);
    const qint64 ms = timer.elapsed();
    // An exchange or so (the capture sends it at its next boundary), not the capture's end.
    QVERIFY2(ms < 250, qPrintable(QString("%1 ms").arg(ms)));
    auto stopAt = [](const std::vector<zeva::Frame>& frames) {
        for (int i = 0; i < int(frames.size()); ++i)
            if (frames[std::size_t(i)][1] == 5)
                return i;
        return -1;
    };
    // The capture goes on after it (given the time to, before it is ended here).
    QTRY_VERIFY_WITH_TIMEOUT(
        int(server->receivedFrames().size()) > stopAt(server->receivedFrames()) + 3, 2000);
    vure->captureRun()->stop();
    QVERIFY(captured());
    // Reads before it and after it, and each request went whole.
    const auto frames = server->receivedFrames();
    const int at = stopAt(frames);
    QVERIFY(at > 0);
    QCOMPARE(int(frames[std::size_t(at)][2]), 2);
    QCOMPARE(zeva::valueOf(frames[std::size_t(at)].data()), 0);
    QCOMPARE(int(frames[std::size_t(at - 1)][1]), 6);
    QVERIFY(int(frames.size()) > at + 3);
}

void TestWCapture::windowStaysResponsive()
{
    // Seven values for three seconds, as fast as the line allows, plotted as they come.
    choose({3, 13, 1, 0, 155, 150, 156}, 3.0);
    StallProbe probe;
    panel->findChild<QPushButton*>("btnStart")->click();
    QVERIFY(captured());
    // Below what a hand on the mouse notices, with room for a loaded machine; a capture that
    // waited on this thread would hold it for seconds.
    QVERIFY2(probe.longestMs() < 100, qPrintable(QString("stalled %1 ms").arg(probe.longestMs())));
    QVERIFY(panel->plot()->graph(0)->dataCount() > 100);
}

void TestWCapture::unplugDuringACapture()
{
    // The port goes away while the capture's thread exchanges on it: the capture finds it and
    // ends, keeping what it had; the window waits for the port, and nothing closed the port
    // under the capture from the window's thread.
    vure->tracing()->startPolling();
    choose({3, 150}, 10.0);
    QSignalSpy notices(vure.get(), &VURE::notice);
    panel->findChild<QPushButton*>("btnStart")->click();
    QTRY_VERIFY(server->receivedFrames().size() > 200);
    server->stop();
    QVERIFY(captured(5000));
    QTRY_VERIFY(vure->isReconnecting());
    QVERIFY2(notices.last().at(0).toString().startsWith("capture ended early: reading parameter "),
             qPrintable(notices.last().at(0).toString()));
    QVERIFY(notices.last().at(0).toString().contains(": connection lost; "));
    QVERIFY(vure->linkState().startsWith("connection lost: the port went away"));
}

void TestWCapture::untilStoppedIsRecordedAsItRuns()
{
    // Until stopped, the rows reach a file in the captures folder while the capture runs; the
    // file is named in the tab, and CSV and Copy give all of it.
    QTemporaryDir dir;
    panel->setCaptureFolder(dir.filePath("captures"));
    choose({3, 150}, 1.0);
    panel->findChild<QCheckBox*>("cbUntilStopped")->setChecked(true);
    QSignalSpy notices(vure.get(), &VURE::notice);
    panel->findChild<QPushButton*>("btnStart")->click();
    QVERIFY(vure->captureRun()->isRunning());
    const QString file = panel->recordingFile();
    QVERIFY2(QRegularExpression("/captures/capture-\\d{8}-\\d{6}\\.csv$").match(file).hasMatch(),
             qPrintable(file));
    QVERIFY(panel->timingText().endsWith("; recording to " + file));
    QTRY_VERIFY(QFileInfo(file).size() > 2000);
    QVERIFY(vure->captureRun()->isRunning());
    QTRY_VERIFY(panel->findChild<QLabel*>("lblTiming")->text().startsWith("capturing: "));
    // Panned while it runs, the view stays put until Follow.
    QVERIFY(panel->isFollowing());
    QTest::keyClick(panel->plot(), Qt::Key_Left);
    QVERIFY(!panel->isFollowing());
    const double held = panel->plot()->xAxis->range().upper;
    QTest::qWait(300);
    QCOMPARE(panel->plot()->xAxis->range().upper, held);
    QTest::keyClick(panel->plot(), Qt::Key_F);
    QVERIFY(panel->isFollowing());
    QTRY_VERIFY(panel->plot()->xAxis->range().upper > held);
    panel->findChild<QPushButton*>("btnStop")->click();
    QVERIFY(captured(2000));

    QFile recorded(file);
    QVERIFY(recorded.open(QIODevice::ReadOnly));
    const QByteArray rows = recorded.readAll();
    QVERIFY(rows.startsWith("t_ms,ActualVelocity,ActualCurrent\n0.000,"));
    const QString said = notices.last().at(0).toString();
    QVERIFY2(said.startsWith(QString("captured %1 sweeps in ").arg(rows.count('\n') - 1)),
             qPrintable(said));
    QVERIFY(said.endsWith("; recorded to " + file));
    QCOMPARE(panel->csvText().toUtf8(), rows);
    QString error;
    QVERIFY(panel->saveCsv(dir.filePath("copy.csv"), &error));
    QFile copy(dir.filePath("copy.csv"));
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), rows);

    // A folder that cannot be made: nothing starts, and the window says why.
    QFile blocker(dir.filePath("blocker"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    panel->setCaptureFolder(dir.filePath("blocker/captures"));
    server->clearReceivedFrames();
    panel->findChild<QPushButton*>("btnStart")->click();
    QVERIFY(!vure->captureRun()->isRunning());
    QVERIFY2(notices.last().at(0).toString().startsWith("capture not started: cannot write "),
             qPrintable(notices.last().at(0).toString()));
}

void TestWCapture::triggerCatchesAStepFromTheVelocityTab()
{
    // Armed, the capture waits and says so; the Velocity tab stays usable, its step goes out
    // between the capture's exchanges, and the trigger catches it: t = 0 is the trigger, marked,
    // with what came before it at negative times.
    server->module().setParameter(0, 146, 0);
    choose({3}, 2.0);
    panel->findChild<QComboBox*>("cmbTrigger")->setCurrentIndex(1); // rising
    panel->findChild<QComboBox*>("cmbTriggerValue")
        ->setCurrentIndex(
            panel->findChild<QComboBox*>("cmbTriggerValue")->findText("ActualVelocity"));
    panel->findChild<QSpinBox*>("sbTriggerLevel")->setValue(200);
    panel->findChild<QSpinBox*>("sbPre")->setValue(50);
    panel->findChild<QPushButton*>("btnStart")->click();
    QVERIFY(vure->captureRun()->isRunning());
    QCOMPARE(panel->timingText(), QString("waiting for trigger…"));
    QTest::qWait(200);
    QVERIFY(!panel->isTriggered());
    auto* target = vure->findChild<QSpinBox*>("sbTargetVelocity");
    auto* right = vure->findChild<QPushButton*>("btnRight");
    QVERIFY(target->isEnabled() && right->isEnabled());
    QVERIFY(!vure->findChild<QSpinBox*>("sbMaxCurrent")->isEnabled());
    target->setValue(1000);
    right->click();
    QTRY_VERIFY(panel->isTriggered());
    QVERIFY(captured());
    QCOMPARE(server->module().parameter(0, 2), 1000);
    QVERIFY(panel->plot()->findChild<QCPItemStraightLine*>("triggerLine"));
    const auto before = panel->plot()->graph(0)->data()->begin();
    QVERIFY(before->key < 0 && before->value <= 200);
    vure->stopMotor();
    QTRY_COMPARE(server->module().parameter(0, 2), 0);
}

void TestWCapture::statusFlagsAsBits()
{
    // The status flags' lane draws each named bit that was set, low or high, not the number.
    choose({3, 156}, 0.3);
    panel->findChild<QPushButton*>("btnStart")->click();
    QVERIFY(captured());
    QCustomPlot* plot = panel->plot();
    QCOMPARE(plot->graphCount(), 4);
    QVERIFY(!plot->graph(1)->visible());
    QCOMPARE(plot->graph(2)->name(), QString("Velocity mode"));
    QCOMPARE(plot->graph(3)->name(), QString("Module initialized"));
    QCOMPARE(plot->graph(2)->valueAxis(), plot->graph(1)->valueAxis());
    QCOMPARE(plot->graph(2)->dataCount(), plot->graph(1)->dataCount());
    QCOMPARE(plot->graph(2)->data()->begin()->value, 0.8);
    QCOMPARE(plot->graph(3)->data()->begin()->value, 1.8);
    // Autoscale keeps a row for each bit, whatever the bits did.
    panel->findChild<QPushButton*>("btnAutoscale")->click();
    QCOMPARE(plot->graph(2)->valueAxis()->range().lower, -0.3);
    QCOMPARE(plot->graph(2)->valueAxis()->range().upper, 2.1);
    // Its number is still what the cursors read and the CSV holds.
    QCOMPARE(*panel->valuesAt(0)[1], double((1 << 15) | (1 << 9)));
    // Laid over each other (normalised), it is one curve again.
    panel->findChild<QCheckBox*>("cbNormalised")->setChecked(true);
    QCOMPARE(plot->graphCount(), 2);
    QVERIFY(plot->graph(1)->visible());
    panel->findChild<QCheckBox*>("cbNormalised")->setChecked(false);
}

void TestWCapture::keyboardAndScreenReaderReachTheColumn()
{
    // The live actions are reached with Tab, not only by their shortcuts.
    auto* bar = vure->findChild<QToolBar*>("tbCharts");
    for (QAction* action : vure->chartActions())
        QVERIFY2(bar->widgetForAction(action)->focusPolicy() & Qt::TabFocus,
                 qPrintable(action->objectName()));
    // Tab goes through the capture's values before its duration, as they stand on screen.
    const auto boxes = panel->findChildren<QCheckBox*>(QRegularExpression("^cbValue"));
    QVERIFY(boxes.size() > 1);
    QList<QWidget*> before; // what Tab reaches just before the duration, nearest first
    QWidget* w = panel->findChild<QDoubleSpinBox*>("sbDuration");
    while (before.size() < boxes.size() && (w = w->previousInFocusChain()) != nullptr)
        if (w->focusPolicy() & Qt::TabFocus)
            before.prepend(w);
    QCOMPARE(before, (QList<QWidget*>(boxes.begin(), boxes.end())));
    // Fields that repeat a short label carry their loop; the arrows say what they do.
    QStringList gains;
    for (auto* field : vure->findChildren<QSpinBox*>(QRegularExpression("^sb[PI]Parameter$")))
        gains << field->accessibleName();
    gains.sort();
    QCOMPARE(gains,
             (QStringList{"Current I", "Current P", "Position P", "Velocity I", "Velocity P"}));
    for (auto* arrow : vure->findChildren<QPushButton*>(QRegularExpression("^btn(Left|Right)$")))
        QVERIFY2(arrow->accessibleName().startsWith("Turn "), qPrintable(arrow->text()));
}

QTEST_MAIN(TestWCapture)
#include "tst_wcapture.moc"
