// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/wdrawer.h"

#include "link/diagnostic.h"
#include "widgets/chart.h"
#include "widgets/drawer.h"
#include "widgets/wgraphcontroller.h"

#include <QBoxLayout>
#include <QScrollBar>

#include <climits>

WDrawer::WDrawer(QWidget* parent)
    : QWidget(parent)
{
    // These widgets are created without a parent. Once the layout is installed on this panel by
    // setLayout, they become its children and are freed with it.
    drawer = new Drawer;
    drawer->setRepaintInterval(100);
    scroll = new QScrollBar(Qt::Horizontal);
    scroll->setSingleStep(100);
    controls = new WGraphController;

    auto* inner = new QWidget;
    auto* column = new QVBoxLayout(inner);
    // Room goes to the canvas, not to margins around it.
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(drawer);
    column->addWidget(scroll);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(2, 2, 2, 2);
    row->addWidget(inner);
    row->addWidget(controls);

    // The canvas reports its bounds to the controls, while the controls' scaling, bound, clear and
    // resolution signals drive the canvas.
    connect(drawer, &Drawer::scaleChanged, controls, &WGraphController::changedScaleValues);
    connect(drawer, &Drawer::changedChartWidth, this, &WDrawer::handleChangedChartWidth);
    connect(controls, &WGraphController::scaleManually, drawer, &Drawer::doManualScaling);
    connect(controls, &WGraphController::scaleDynamic, drawer, &Drawer::doDynamicScaling);
    connect(controls, &WGraphController::minValueChanged, drawer, &Drawer::setMinValue);
    connect(controls, &WGraphController::maxValueChanged, drawer, &Drawer::setMaxValue);
    connect(controls, &WGraphController::clear, drawer, &Drawer::clearValues);
    connect(controls, &WGraphController::changeResolution, this, &WDrawer::handleChangedResolution);
    connect(scroll, &QScrollBar::valueChanged, this, &WDrawer::scrollBarValueChanged);

    setLayout(row);
    // Comes after the connections, so the scroll value set here already reaches the canvas through
    // scrollBarValueChanged.
    setCapacity(1000);
}

WDrawer::~WDrawer() = default;

void WDrawer::setCapacity(int n)
{
    // The scroll range starts as 0 to n-1 with the value at the newest end: n = 1000 gives 0..999
    // at 999. updateScrollMinimum later lowers the minimum.
    capacity = n;
    drawer->setCapacity(n);
    scroll->setMinimum(0);
    scroll->setMaximum(n - 1);
    scroll->setValue(n - 1);
}

void WDrawer::setYAxisCaption(const QString& text)
{
    drawer->setYAxisCaption(text);
}

void WDrawer::addChart(char motorBank, char typeNumber, const QString& name, const QColor& color)
{
    auto* chart = new Chart(motorBank, typeNumber, name);
    chart->setColor(color);
    drawer->addChart(chart);
    // The trace list holds each type number once, however many charts share it.
    if (!traceList.contains(typeNumber))
        traceList.append(typeNumber);
}

void WDrawer::startDrawing()
{
    Diagnostic() << "WDrawer::startDrawing";
    drawer->startDrawer();
}

void WDrawer::stopDrawing()
{
    Diagnostic() << "WDrawer::stopDrawing";
    drawer->stopDrawer();
}

void WDrawer::requestedTraceValue(char motorBank, char typeNumber, int value)
{
    drawer->addValue(motorBank, typeNumber, value);
}

void WDrawer::handleChangedChartWidth(int width)
{
    chartWidth = width;
    updateScrollMinimum();
}

void WDrawer::handleChangedResolution(int resolution)
{
    // Non-positive values are still passed to the canvas, but the scroll arithmetic keeps the last
    // positive resolution.
    if (resolution > 0)
        this->resolution = resolution;
    drawer->setResolution(resolution);
    updateScrollMinimum();
    repaint();
}

void WDrawer::updateScrollMinimum()
{
    // Far enough back that the oldest sample a full chart holds is drawn, at every resolution:
    // a scroll value v shows the view ending (maximum - v) / resolution samples back, and the
    // view spans width x resolution samples.
    const qint64 hidden = qMax<qint64>(0, qint64(capacity) - qint64(chartWidth) * resolution);
    // For example, capacity 1000, width 300 and resolution 2 give hidden = 1000 - 600 = 400 and
    // minimum = 999 - 800 = 199. Width 600 gives hidden 0 and minimum 999.
    const qint64 minimum = qint64(scroll->maximum()) - hidden * resolution;
    // Large capacities times resolution can fall below int range, so the result is clamped before
    // it is narrowed.
    scroll->setMinimum(int(qMax<qint64>(minimum, INT_MIN / 2)));
}

void WDrawer::setPaused(bool paused)
{
    drawer->setPaused(paused);
}

void WDrawer::setPollDelay(int ms)
{
    drawer->setPollDelay(ms);
}

void WDrawer::scrollBarValueChanged(int value)
{
    // Passes the whole current range with the value, because the minimum moves with width and
    // resolution.
    drawer->setScrollWindow(scroll->minimum(), scroll->maximum(), value);
    // Also reached from inside a paint (the plotting width raises the minimum): never repaint
    // from there, schedule it.
    update();
}
