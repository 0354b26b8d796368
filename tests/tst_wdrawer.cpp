// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/messagecapture.h"
#include "widgets/chart.h"
#include "widgets/drawer.h"
#include "widgets/wdrawer.h"
#include "widgets/wgraphcontroller.h"

#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

// Tests WDrawer, its Drawer canvas and its WGraphController: scroll range, readouts, pausing,
// charts per trace type, scaling, resolution and start/stop.
class TestWDrawer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void graphControllerForm();
    void scrollRangeFollowsCapacityAndWidth();
    void oldestSampleReachable_data();
    void oldestSampleReachable();
    void pauseHoldsTheView();
    void readoutAndCopiedValues();
    void chartsAndTraceTypes();
    void scaleFeedbackAndManualBounds();
    void resolutionAndClear();
    void drawingFollowsStartStop();

private:
    std::unique_ptr<MessageCapture> messages;
    std::unique_ptr<WDrawer> panel;
};

// Every test starts with 10000 samples of room per chart and two charts on bank 0: type 3 in blue
// and type 13 in red; samples reach them through requestedTraceValue(bank, type, value).
void TestWDrawer::init()
{
    messages = std::make_unique<MessageCapture>();
    panel = std::make_unique<WDrawer>();
    panel->setCapacity(10000);
    panel->setYAxisCaption("Velocity");
    panel->addChart(0, 3, "actual [rpm]", Qt::blue);
    panel->addChart(0, 13, "target [rpm]", Qt::red);
}

void TestWDrawer::cleanup()
{
    panel.reset();
    messages.reset();
}

// A WGraphController on its own, with its defaults: dynamic scaling with the bound boxes disabled,
// samples as the x unit, and SysTick not selectable.
void TestWDrawer::graphControllerForm()
{
    WGraphController controls;
    auto* max = controls.findChild<QSpinBox*>("sbMax");
    auto* min = controls.findChild<QSpinBox*>("sbMin");
    auto* resolution = controls.findChild<QSpinBox*>("sbResolution");
    QCOMPARE(max->value(), 4000);
    QCOMPARE(min->value(), 0);
    QCOMPARE(max->singleStep(), 100);
    QCOMPARE(min->minimum(), -2147483647);
    QVERIFY(!max->isEnabled() && !min->isEnabled());
    QCOMPARE(resolution->minimum(), 1);
    QCOMPARE(resolution->maximum(), 100000);
    QCOMPARE(resolution->singleStep(), 10);
    QVERIFY(controls.findChild<QRadioButton*>("btnScaleDynamic")->isChecked());
    QVERIFY(!controls.findChild<QRadioButton*>("btnSysTick")->isEnabled());
    QVERIFY(controls.findChild<QRadioButton*>("btnSamples")->isChecked());
    QCOMPARE(controls.findChild<QPushButton*>("btnClearCharts")->text(), QString("Clear charts"));
}

void TestWDrawer::scrollRangeFollowsCapacityAndWidth()
{
    QScrollBar* scroll = panel->scrollBar();
    QCOMPARE(scroll->minimum(), 0);
    // Before any layout the range is 0 to capacity - 1, with the view at the newest end.
    QCOMPARE(scroll->maximum(), 9999);
    QCOMPARE(scroll->value(), 9999);
    // At 620 px wide the plot runs from x = 99 to x = 598, which is 500 dots, as the readouts in
    // later tests use.
    panel->canvas()->setFixedSize(620, 200); // the panel's layout keeps it so
    // grab() paints the canvas, and the scroll range is recomputed from the canvas width only
    // then.
    panel->canvas()->grab();
    // Far enough back that the oldest of 10000 samples is drawn by the 500 dots.
    QCOMPARE(scroll->minimum(), 499);
    QCOMPARE(scroll->maximum(), 9999);
}

void TestWDrawer::oldestSampleReachable_data()
{
    QTest::addColumn<int>("resolution");
    QTest::newRow("1") << 1;
    QTest::newRow("10") << 10;
    // Resolution 7 does not divide 10000, so the oldest sample must stay reachable even when it is
    // not on a step.
    QTest::newRow("7") << 7;
}

void TestWDrawer::oldestSampleReachable()
{
    QFETCH(int, resolution);
    // Each value equals its index, so a readout's value names the sample it came from.
    for (int i = 0; i < 10000; ++i)
        panel->requestedTraceValue(0, 3, i);
    panel->canvas()->setFixedSize(620, 200);
    // The resolution is set after the size and before the paint that fixes the scroll range.
    panel->handleChangedResolution(resolution);
    panel->canvas()->grab();
    QScrollBar* scroll = panel->scrollBar();
    scroll->setValue(scroll->minimum());
    // The leftmost dot (x = 99) is the oldest sample.
    const Drawer::Readout oldest = panel->canvas()->readoutAt(99);
    QVERIFY(oldest.valid);
    QCOMPARE(oldest.values.value(0).second.value_or(-1), 0.0);
    // 9999 polls back is the oldest of 10000 samples, counting the newest as 0.
    QCOMPARE(oldest.pollsBack, 9999);
    // At the other end the newest dot, which stands for the last of its resolution samples.
    scroll->setValue(scroll->maximum());
    // Resolution 1 gives 9999, resolution 7 gives 9993 and resolution 10 gives 9990.
    QCOMPARE(panel->canvas()->readoutAt(598).values.value(0).second.value_or(-1),
             double(9999 - (resolution - 1)));
}

void TestWDrawer::pauseHoldsTheView()
{
    for (int i = 0; i < 100; ++i)
        panel->requestedTraceValue(0, 3, i);
    panel->canvas()->setFixedSize(620, 200);
    Drawer* canvas = panel->canvas();
    // No grab is needed here: readoutAt answers after setFixedSize alone; 99 is the newest of the
    // 100 samples.
    QCOMPARE(canvas->readoutAt(598).values.value(0).second.value_or(-1), 99.0);
    panel->setPaused(true);
    for (int i = 100; i < 150; ++i)
        panel->requestedTraceValue(0, 3, i);
    // Still the same sample at the right edge, now 50 polls back; the samples are kept.
    const Drawer::Readout held = canvas->readoutAt(598);
    QCOMPARE(held.values.value(0).second.value_or(-1), 99.0);
    // 50 polls back is 149 - 99, the samples that arrived while paused.
    QCOMPARE(held.pollsBack, 50);
    QCOMPARE(canvas->charts()[0]->values().size(), 150);
    panel->setPaused(false);
    QCOMPARE(canvas->readoutAt(598).values.value(0).second.value_or(-1), 149.0);
}

void TestWDrawer::readoutAndCopiedValues()
{
    panel->canvas()->setFixedSize(620, 200);
    for (int i = 0; i < 10; ++i) {
        panel->requestedTraceValue(0, 3, 100 + i);
        panel->requestedTraceValue(0, 13, -i);
    }
    // The poll delay turns polls into time: 2 polls × 200 ms = 0.4 s.
    panel->setPollDelay(200);
    // x = 596 is two dots left of the newest at 598: 2 polls back gives actual 100 + 7 and target
    // -7; x = 50 lies left of the plot and gives empty text.
    QCOMPARE(panel->canvas()->readoutText(596),
             QString("2 polls back (0.4 s)\nactual [rpm]: 107\ntarget [rpm]: -7"));
    QCOMPARE(panel->canvas()->readoutText(50), QString()); // left of the plot
    const QStringList csv = panel->canvas()->visibleValuesCsv().split('\n', Qt::SkipEmptyParts);
    // A header and one line per visible sample, from the oldest (9 polls back: 100, 0) to the
    // newest (0: 109, -9).
    QCOMPARE(csv.size(), 11);
    QCOMPARE(csv.first(), QString("polls back,actual [rpm],target [rpm]"));
    QCOMPARE(csv.at(1), QString("9,100,0"));
    QCOMPARE(csv.last(), QString("0,109,-9"));
}

void TestWDrawer::chartsAndTraceTypes()
{
    panel->addChart(0, 3, "again", Qt::green);
    // A second chart for type 3 adds a chart but no second entry in traceTypes, and a sample goes
    // to every chart of its type.
    QCOMPARE(*panel->traceTypes(), (QList<char>{3, 13}));
    const auto& charts = panel->canvas()->charts();
    QCOMPARE(int(charts.size()), 3);
    QCOMPARE(charts[0]->capacity(), 10000);
    QCOMPARE(charts[1]->color(), QColor(Qt::red));
    panel->requestedTraceValue(0, 3, 77);
    // No chart shows type 1, so this value is dropped.
    panel->requestedTraceValue(0, 1, 5); // no chart for it
    QCOMPARE(charts[0]->values(), QList<double>{77});
    QCOMPARE(charts[2]->values(), QList<double>{77});
    QVERIFY(charts[1]->values().isEmpty());
}

void TestWDrawer::scaleFeedbackAndManualBounds()
{
    WGraphController* controls = panel->graphController();
    auto* max = controls->findChild<QSpinBox*>("sbMax");
    auto* min = controls->findChild<QSpinBox*>("sbMin");
    panel->requestedTraceValue(0, 3, 1500);
    panel->canvas()->setFixedSize(400, 200);
    panel->canvas()->grab();
    // The boxes show the bounds in use.
    QCOMPARE(max->value(), 1501);
    QCOMPARE(min->value(), 0);

    controls->findChild<QRadioButton*>("btnScaleManually")->click();
    QVERIFY(max->isEnabled() && min->isEnabled());
    QVERIFY(!controls->findChild<QRadioButton*>("btnScaleDynamic")->isChecked());
    // In manual mode the box values become the canvas bounds at once, and the next paint keeps
    // them.
    max->setValue(500);
    min->setValue(-500);
    QCOMPARE(panel->canvas()->maximum(), 500);
    QCOMPARE(panel->canvas()->minimum(), -500);
    QVERIFY(!panel->canvas()->isDynamic());
    panel->canvas()->grab();
    QCOMPARE(panel->canvas()->maximum(), 500);

    controls->findChild<QRadioButton*>("btnScaleDynamic")->click();
    QVERIFY(!max->isEnabled() && !min->isEnabled());
    panel->canvas()->grab();
    // Back in dynamic mode the next paint computes the bounds from the data again, 1501.
    QCOMPARE(panel->canvas()->maximum(), 1501);
    QCOMPARE(min->value(), 0);
}

void TestWDrawer::resolutionAndClear()
{
    for (int i = 0; i < 100; ++i)
        panel->requestedTraceValue(0, 13, i);
    panel->graphController()->findChild<QSpinBox*>("sbResolution")->setValue(10);
    // Resolution 10 plots the 10th, 20th, ... sample back from the newest (99): 90, 80, ... 0;
    // the last lies on the axis and is left out.
    panel->canvas()->setFixedSize(400, 200);
    const QImage image = panel->canvas()->grab().toImage();
    int dots = 0;
    // Counts the columns in this strip that hold a strongly red pixel, the target chart's dots;
    // the break makes each column count once, so 9 dots are samples 90 down to 10.
    for (int x = 345; x < 395; ++x) { // right of the legend text
        for (int y = 21; y < 185; ++y) {
            if (image.pixelColor(x, y).red() > 200 && image.pixelColor(x, y).green() < 60) {
                ++dots;
                break;
            }
        }
    }
    QCOMPARE(dots, 9);
    // Clearing empties every chart's values.
    panel->graphController()->findChild<QPushButton*>("btnClearCharts")->click();
    for (const auto& chart : panel->canvas()->charts())
        QVERIFY(chart->values().isEmpty());
}

void TestWDrawer::drawingFollowsStartStop()
{
    panel->startDrawing();
    QVERIFY(panel->canvas()->isDrawing());
    panel->stopDrawing();
    QVERIFY(!panel->canvas()->isDrawing());
    // Each call reaches the canvas and logs two lines, which the message capture records in order.
    QCOMPARE(messages->lines(), (QStringList{"WDrawer::startDrawing ", "Starting Drawer... ",
                                             "WDrawer::stopDrawing ", "Stopping Drawer... "}));
}

QTEST_MAIN(TestWDrawer)
#include "tst_wdrawer.moc"
