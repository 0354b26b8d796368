// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/wcapture.h"

#include "module/axisparametercatalogue.h"
#include "module/proposedfilename.h"
#include "module/statusflagbits.h"
#include "monitor/capturefile.h"
#include "monitor/capturerecord.h"
#include "monitor/capturetiming.h"
#include "monitor/tracecsv.h"
#include "ui_wcapture.h"
#include "widgets/editguard.h"
#include "widgets/formfit.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCursor>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QStandardPaths>
#include <QTimer>
#include <QToolTip>
#include <qcustomplot.h>

#include <algorithm>
#include <cmath>

namespace {

// Curve i takes curveColours[i % 7], so an eighth value repeats the first value's colour.
const QColor curveColours[] = {QColor(0x1f, 0x4e, 0xc8), QColor(0xd0, 0x1c, 0x1c),
                               QColor(0x1a, 0x8a, 0x2e), QColor(0x8e, 0x3c, 0xb8),
                               QColor(0xc8, 0x7a, 0x00), QColor(0x00, 0x8b, 0x8b),
                               QColor(0x55, 0x55, 0x55)};

// The legend, the axes, the check boxes and the readouts all name a value as its CSV column is
// named.
QString nameOf(int type)
{
    return TraceCsv::columnName(type);
}

// The index of the time nearest to t in a sorted list; -1 for an empty one.
qsizetype nearest(const QVector<double>& sorted, double t)
{
    if (sorted.isEmpty())
        return -1;
    // lower_bound finds the first time not below t. Only it and the time before it can be nearest.
    const auto at = std::lower_bound(sorted.begin(), sorted.end(), t);
    if (at == sorted.begin())
        return 0;
    if (at == sorted.end())
        return sorted.size() - 1;
    const qsizetype after = at - sorted.begin();
    // A tie goes to the earlier time. In {0, 2, 4}, t = 3 finds 4 at index 2; 3 − 2 = 1 is not
    // more than 4 − 3 = 1, so index 1 is returned.
    return t - sorted[after - 1] <= sorted[after] - t ? after - 1 : after;
}

} // namespace

// The plot is made without a parent; adding it to the form's layout further down makes it a child
// of this widget.
WCapture::WCapture(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::WCapture>())
    , plotWidget(new QCustomPlot)
{
    ui->setupUi(this);
    FormFit::allowContents(this);
    // Wheel guard and commit-only typing for the spin and combo boxes of the form as designed. The
    // value check boxes come later, in setOfferedTypes.
    EditGuard::protect(this);
    FormFit::nameFields(this);

    plotWidget->setObjectName(QStringLiteral("plotCapture"));
    plotWidget->setAccessibleName(tr("Capture plot"));
    plotWidget->setAccessibleDescription(
        tr("The captured values against time in milliseconds. Wheel, + and −: zoom in time; "
           "drag and arrows: pan; Ctrl+drag: zoom to a box; click or A: cursor A; Shift+click "
           "or B: cursor B; F: follow the newest; right button: more."));
    plotWidget->setToolTip(plotWidget->accessibleDescription());
    plotWidget->setMinimumSize(240, 160);
    plotWidget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    plotWidget->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    plotWidget->axisRect()->setRangeZoom(Qt::Horizontal);
    timeLabel = tr("time [ms]");
    plotWidget->xAxis->setLabel(timeLabel);
    laneMargins = new QCPMarginGroup(plotWidget);
    plotWidget->setNoAntialiasingOnDrag(true);
    // Marks drawn plain: crisp at their size, and a fraction of the cost.
    plotWidget->setNotAntialiasedElements(QCP::aeScatters);
    // The legend beside the data, never over it.
    plotWidget->legend->setVisible(true);
    // The legend leaves its place over the data for column 1 of the plot layout. There it sits at
    // the top of a column whose empty row below, stretched tenfold, takes the rest of the height.
    plotWidget->axisRect()->insetLayout()->take(plotWidget->legend);
    legendColumn = new QCPLayoutGrid;
    plotWidget->plotLayout()->addElement(0, 1, legendColumn);
    legendColumn->addElement(0, 0, plotWidget->legend);
    legendColumn->addElement(1, 0, new QCPLayoutElement(plotWidget));
    legendColumn->setRowStretchFactor(1, 10);
    // Room on the right, so that the legend's frame is not cut by the widget's edge.
    legendColumn->setMargins(QMargins(0, 0, 6, 0));
    // A stretch factor of 0.001 against the plot's column gives the legend's column hardly any of
    // the spare width.
    plotWidget->plotLayout()->setColumnStretchFactor(1, 0.001);
    ui->plotLayout->addWidget(plotWidget);
    // The sample marks are decided just before each replot, from how many samples are in view.
    connect(plotWidget, &QCustomPlot::beforeReplot, this, &WCapture::updateMarkers);
    // Clicks, keys, wheel turns, hovering and tool tips on the plot all pass through eventFilter
    // first.
    plotWidget->installEventFilter(this);
    // With mouse tracking, moves arrive with no button held, so the hover readout follows the
    // pointer.
    plotWidget->setMouseTracking(true);
    // Reached by Tab too: zoom, pan and cursors work from the keyboard.
    plotWidget->setFocusPolicy(Qt::StrongFocus);
    plotWidget->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(plotWidget, &QWidget::customContextMenuRequested, this, &WCapture::showPlotMenu);

    // The selection mode is chosen anew at each press, from the modifiers held at that moment.
    connect(plotWidget, &QCustomPlot::mousePress, this, [this](QMouseEvent* event) {
        // Ctrl+drag draws the box to zoom to; a plain drag pans.
        plotWidget->setSelectionRectMode((event->modifiers() & Qt::ControlModifier) ? QCP::srmZoom
                                                                                    : QCP::srmNone);
    });

    ui->btnSaveCsv->setToolTip(tr("Save the capture as CSV: t_ms and the values"));
    ui->btnSaveImage->setToolTip(tr("Save the plot as a PNG image at its size on screen"));
    ui->btnSaveImage2x->setToolTip(tr("Save the plot as a PNG image at twice its size"));
    ui->btnCopy->setToolTip(tr("Copy the capture as CSV"));
    // The level and bit boxes show only once a trigger kind asks for them
    // (on_cmbTrigger_currentIndexChanged).
    ui->sbTriggerLevel->setVisible(false);
    ui->sbTriggerBit->setVisible(false);
    ui->cmbTriggerValue->setEnabled(false);
    updateButtons();
}

// The column sits only at row 0, column 1, so that cell tells whether the plot layout still holds
// it.
WCapture::~WCapture()
{
    // Out of the layout (curves in lanes), the legend's column is nobody else's to delete.
    if (!plotWidget->plotLayout()->hasElement(0, 1))
        delete legendColumn;
}

// Old check boxes are deleted and one box is made for each offered type, in the same order as
// offered. That order is what settings relies on to match box i with offered[i].
void WCapture::setOfferedTypes(const QList<int>& types)
{
    offered = types;
    qDeleteAll(valueBoxes);
    valueBoxes.clear();
    ui->cmbTriggerValue->clear();
    for (int type : types) {
        auto* box = new QCheckBox(nameOf(type));
        box->setObjectName(QStringLiteral("cbValue%1").arg(type));
        box->setToolTip(tr("Capture parameter %1").arg(type));
        // Only the first box starts checked, since valueBoxes is still empty when it is made.
        box->setChecked(valueBoxes.isEmpty());
        // Three boxes to a row: the fifth box (index 4) goes to row 1, column 1.
        ui->valuesLayout->addWidget(box, int(valueBoxes.size()) / 3, int(valueBoxes.size()) % 3);
        connect(box, &QCheckBox::toggled, this, &WCapture::updateButtons);
        valueBoxes << box;
        // The trigger list holds the same values, each with its type as item data.
        ui->cmbTriggerValue->addItem(nameOf(type), type);
    }
    // Tab goes through the values before the duration, as they stand on screen.
    QWidget* previous = ui->sbDuration->previousInFocusChain();
    for (QCheckBox* box : std::as_const(valueBoxes)) {
        QWidget::setTabOrder(previous, box);
        previous = box;
    }
    QWidget::setTabOrder(previous, ui->sbDuration);
    updateButtons();
}

Capture::Settings WCapture::settings() const
{
    Capture::Settings result;
    for (int i = 0; i < valueBoxes.size(); ++i)
        if (valueBoxes[i]->isChecked())
            result.types << offered[i];
    // Until stopped, the capture is streamed and the duration is not read.
    if (ui->cbUntilStopped->isChecked())
        result.streamed = true;
    else
        result.seconds = ui->sbDuration->value();
    // Trigger list index 0 means no trigger, 1 rising, 2 falling and 3 a flag bit. Only with a
    // trigger are its value, level, bit and pre-trigger sweeps read.
    const int kind = ui->cmbTrigger->currentIndex();
    if (kind > 0) {
        result.trigger.kind = kind == 1   ? Capture::Trigger::Kind::Rising
                              : kind == 2 ? Capture::Trigger::Kind::Falling
                                          : Capture::Trigger::Kind::FlagBit;
        result.trigger.type = ui->cmbTriggerValue->currentData().toInt();
        result.trigger.level = ui->sbTriggerLevel->value();
        result.trigger.bit = ui->sbTriggerBit->value();
        result.preSweeps = ui->sbPre->value();
    }
    return result;
}

void WCapture::setLinkOpen(bool open)
{
    linkOpen = open;
    updateButtons();
}

void WCapture::updateButtons()
{
    const bool chosen = std::any_of(valueBoxes.begin(), valueBoxes.end(),
                                    [](const QCheckBox* box) { return box->isChecked(); });
    // Starting needs an open link, no capture running and at least one value chosen. The tooltip
    // names the first of these that is missing.
    ui->btnStart->setEnabled(linkOpen && !running && chosen);
    ui->btnStart->setToolTip(!linkOpen ? tr("Not connected: connect on the Connection tab first.")
                             : !chosen ? tr("Choose at least one value.")
                                       : tr("Read the values back to back as fast as the line "
                                            "allows"));
    ui->btnStop->setEnabled(running);
    ui->btnCaptureFolder->setEnabled(!running);
    // Saving and copying need at least one sweep held.
    const bool data = !sweepStarts.isEmpty();
    for (QPushButton* button : {ui->btnSaveCsv, ui->btnSaveImage, ui->btnSaveImage2x, ui->btnCopy})
        button->setEnabled(data);
    // While a capture runs, every setting is locked. The trigger's value list also needs a trigger
    // kind to be chosen.
    for (QWidget* setting : std::initializer_list<QWidget*>{
             ui->gbValues, ui->sbDuration, ui->cbUntilStopped, ui->cmbTrigger, ui->cmbTriggerValue,
             ui->sbTriggerLevel, ui->sbTriggerBit, ui->sbPre})
        setting->setEnabled(!running &&
                            (setting != ui->cmbTriggerValue || ui->cmbTrigger->currentIndex() > 0));
}

void WCapture::on_cmbTrigger_currentIndexChanged(int index)
{
    // The level belongs to a rising or falling edge, the bit to a flag trigger.
    ui->sbTriggerLevel->setVisible(index == 1 || index == 2);
    ui->sbTriggerBit->setVisible(index == 3);
    ui->cmbTriggerValue->setEnabled(index > 0 && !running);
    if (index == 3) {
        // A flag trigger preselects the status flags when they are among the offered values;
        // findData gives −1 when they are not, and the choice is then left alone.
        const int flags = ui->cmbTriggerValue->findData(AxisParameterCatalogue::StatusFlags);
        if (flags >= 0)
            ui->cmbTriggerValue->setCurrentIndex(flags);
    }
}

void WCapture::on_btnStart_clicked()
{
    const Capture::Settings wanted = settings();
    // A refused setting is reported as a notice, and no start is requested.
    if (const QString problem = Capture::problem(wanted); !problem.isEmpty()) {
        emit notice(tr("capture not started: %1").arg(problem));
        return;
    }
    emit startRequested(wanted);
}

void WCapture::on_btnStop_clicked()
{
    emit stopRequested();
}

// Every capture begins here: all state from the last one is cleared. Each chosen type gets one
// list of times and one of values, which addSweeps fills by index, so this must run before any
// sweep is added.
void WCapture::begin(const Capture::Settings& settings)
{
    shown = settings;
    running = true;
    times = QVector<QVector<double>>(settings.types.size());
    values = QVector<QVector<double>>(settings.types.size());
    sweepStarts.clear();
    firstNs.reset();
    startNs.reset();
    triggerMarked = false;
    flagBits.clear();
    flagsIndex = -1;
    recording.clear();
    sweepsSeen = 0;
    following = true;
    timing = settings.trigger.kind == Capture::Trigger::Kind::None ? tr("capturing …")
                                                                   : tr("waiting for trigger…");
    ui->lblTiming->setText(timing);
    setCursors(std::nullopt, std::nullopt);
    timeLabel = tr("time [ms]");
    // The graphs are rebuilt for the new types, at the default time label.
    buildGraphs();
    updateButtons();
}

void WCapture::buildGraphs()
{
    // Items go too: the cursor lines, the lane names and the trigger mark. The cursor pointers are
    // emptied because of this, and the trigger mark is drawn again near the end.
    plotWidget->clearGraphs();
    cursorA = cursorB = nullptr;
    plotWidget->clearItems();
    // The lanes below the first go, and with them their axes.
    for (QCPAxisRect* lane : std::as_const(lanes))
        plotWidget->plotLayout()->remove(lane);
    lanes.clear();
    // Simplify closes the rows the lanes leave behind.
    plotWidget->plotLayout()->simplify();
    plotWidget->plotLayout()->setRowStretchFactor(0, 1);
    // The first rect stays through every rebuild and serves as the first lane or as the only area.
    QCPAxisRect* rect = plotWidget->axisRect();
    // Only the two standing value axes are kept.
    for (QCPAxis* axis : rect->axes(QCPAxis::atLeft | QCPAxis::atRight))
        if (axis != plotWidget->yAxis && axis != plotWidget->yAxis2)
            rect->removeAxis(axis);
    const bool normalised = ui->cbNormalised->isChecked();
    const int count = int(shown.types.size());
    // One lane per value, all on one time axis; the normalised view lays them over each other.
    const bool inLanes = !normalised && count > 1;
    plotWidget->yAxis2->setVisible(false);
    plotWidget->yAxis->setLabel(normalised ? tr("normalised (0: lowest, 1: highest)") : QString());
    // In lanes each axis names its value: the legend's column would only take room (and its
    // height would stretch the first lane).
    plotWidget->legend->setVisible(!inLanes);
    // The legend column's cell tells whether the plot layout holds it now.
    const bool legendShown = plotWidget->plotLayout()->hasElement(0, 1);
    if (inLanes && legendShown) {
        // Taken, not deleted: from here on the destructor owns the column.
        plotWidget->plotLayout()->take(legendColumn);
        plotWidget->plotLayout()->simplify();
    } else if (!inLanes && !legendShown) {
        plotWidget->plotLayout()->addElement(0, 1, legendColumn);
        plotWidget->plotLayout()->setColumnStretchFactor(1, 0.001);
    }
    // In lanes the first rect hides its time labels, and the last lane carries them.
    plotWidget->xAxis->setTickLabels(!inLanes);
    plotWidget->xAxis->setLabel(inLanes ? QString() : timeLabel);
    rect->setMarginGroup(QCP::msLeft | QCP::msRight, laneMargins);
    flagsIndex = -1;
    QCPAxis* flagsAxis = nullptr;
    for (int i = 0; i < count; ++i) {
        QCPAxisRect* lane = rect;
        if (inLanes && i > 0) {
            lane = new QCPAxisRect(plotWidget);
            // Lane i goes into row i beneath the first rect.
            plotWidget->plotLayout()->addElement(i, 0, lane);
            lane->setMarginGroup(QCP::msLeft | QCP::msRight, laneMargins);
            lane->setRangeZoom(Qt::Horizontal);
            const bool last = i == count - 1;
            QCPAxis* time = lane->axis(QCPAxis::atBottom);
            time->setTickLabels(last);
            time->setLabel(last ? timeLabel : QString());
            // A new lane starts at the time range already shown.
            time->setRange(plotWidget->xAxis->range());
            // Pan or zoom in any lane moves them all.
            connect(plotWidget->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), time,
                    qOverload<const QCPRange&>(&QCPAxis::setRange));
            // Each lane is linked both ways to the first rect's time axis, so a change in one lane
            // reaches all the others through it.
            connect(time, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), plotWidget->xAxis,
                    qOverload<const QCPRange&>(&QCPAxis::setRange));
            lanes << lane;
        }
        QCPAxis* axis = lane->axis(QCPAxis::atLeft);
        // A lane is low: a few ticks keep their labels apart.
        axis->ticker()->setTickCount(inLanes ? 2 : 5);
        // The colour is taken by value index, as curveColours explains.
        const QColor colour = curveColours[i % 7];
        if (inLanes) {
            // A lane is too low for a turned label: its name stands in its corner.
            axis->setLabel(QString());
            auto* name = new QCPItemText(plotWidget);
            name->setClipAxisRect(lane);
            name->position->setAxisRect(lane);
            name->position->setType(QCPItemPosition::ptAxisRectRatio);
            name->position->setCoords(0.005, 0.02);
            name->setPositionAlignment(Qt::AlignLeft | Qt::AlignTop);
            name->setText(nameOf(shown.types[i]));
            name->setColor(colour);
            name->setBrush(QBrush(QColor(255, 255, 255, 200)));
            axis->setTickLabelColor(colour);
            axis->setBasePen(QPen(colour));
        } else if (!normalised) {
            axis->setLabel(nameOf(shown.types[i]));
            axis->setLabelColor(colour);
            axis->setTickLabelColor(colour);
            axis->setBasePen(QPen(colour));
        } else {
            axis->setLabelColor(Qt::black);
            axis->setTickLabelColor(Qt::black);
            axis->setBasePen(QPen(Qt::black));
        }
        // Graph i shows value i. refillGraphs and addSweeps reach each value's curve by this
        // index, and the flag traces follow after the last value.
        QCPGraph* graph = plotWidget->addGraph(lane->axis(QCPAxis::atBottom), axis);
        graph->setName(nameOf(shown.types[i]));
        // Wider than one pixel, the plotting library leaves its fast path: 20 times slower.
        graph->setPen(QPen(colour, 1));
        graph->setLineStyle(QCPGraph::lsLine);
        // Dragging and zooming act on this lane's own time and value axes; zoom is horizontal
        // only, as set above.
        lane->setRangeDragAxes({lane->axis(QCPAxis::atBottom)}, {axis});
        lane->setRangeZoomAxes({lane->axis(QCPAxis::atBottom)}, {axis});
        // Outside lanes, the flags stay a plain number on the shared axis.
        if (inLanes && shown.types[i] == AxisParameterCatalogue::StatusFlags) {
            // The flags as a number say little: their bits are drawn instead (addFlagTraces).
            flagsIndex = i;
            flagsAxis = axis;
            graph->setVisible(false);
        }
    }
    // The bit traces are added after the value graphs, at index count + row.
    if (flagsAxis)
        addFlagTraces(flagsAxis, curveColours[flagsIndex % 7]);
    // Lanes sit close: only the first keeps room above it, only the last the time axis below.
    rect->setAutoMargins(lanes.isEmpty() ? QCP::msAll : QCP::msLeft | QCP::msRight | QCP::msTop);
    rect->setMargins(QMargins(0, 0, 0, lanes.isEmpty() ? 0 : 4));
    for (QCPAxisRect* lane : std::as_const(lanes)) {
        const bool last = lane == lanes.last();
        lane->setAutoMargins(last ? QCP::msLeft | QCP::msRight | QCP::msBottom
                                  : QCP::msLeft | QCP::msRight);
        lane->setMargins(QMargins(0, 4, 0, last ? 0 : 4));
    }
    // clearItems took the trigger mark away, so it is drawn again.
    if (triggerMarked)
        markTrigger();
    // The rebuilt graphs are filled from the kept times and values.
    refillGraphs();
}

void WCapture::setTriggerAt(std::int64_t ns)
{
    // Only the first trigger is marked.
    if (triggerMarked)
        return;
    // Time runs from the trigger: what came before it is negative.
    if (!firstNs)
        firstNs = ns;
    triggerMarked = true;
    markTrigger();
}

void WCapture::markTrigger()
{
    const double at = 0; // time runs from the trigger
    // The line is clipped to its rect only when there is one rect, so that with lanes it runs
    // through all of them.
    auto* line = new QCPItemStraightLine(plotWidget);
    line->setObjectName(QStringLiteral("triggerLine"));
    line->setClipToAxisRect(lanes.isEmpty());
    line->setPen(QPen(Qt::darkGray, 1, Qt::DotLine));
    // Two points at 0 ms make an upright line through the whole height.
    line->point1->setCoords(at, 0);
    line->point2->setCoords(at, 1);
    auto* label = new QCPItemText(plotWidget);
    label->setText(tr("trigger"));
    label->setColor(Qt::darkGray);
    // The label's x is a time and its y a ratio of the rect's height, so it stays near the top at
    // any value range.
    label->position->setTypeX(QCPItemPosition::ptPlotCoords);
    label->position->setTypeY(QCPItemPosition::ptAxisRectRatio);
    label->position->setCoords(at, 0.02);
    label->setPositionAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void WCapture::updateMarkers()
{
    // Zoomed in far enough, each sample is marked: the reader sees where the line really read
    // a value. Thousands of marks would only cost the window its time.
    if (plotWidget->graphCount() == 0)
        return;
    const QCPRange range = plotWidget->xAxis->range();
    const auto data = plotWidget->graph(0)->data();
    // The count comes from graph 0 alone: the number of its samples within the visible time range.
    // The chosen style is then applied to every graph, the bit traces included.
    const auto shown = data->findEnd(range.upper) - data->findBegin(range.lower);
    const QCPScatterStyle wanted(
        shown <= MarkedSamples ? QCPScatterStyle::ssDisc : QCPScatterStyle::ssNone, 3);
    for (int i = 0; i < plotWidget->graphCount(); ++i)
        plotWidget->graph(i)->setScatterStyle(wanted);
}

void WCapture::refillGraphs()
{
    // The flag bits are rescanned across the whole capture. A new bit changes the rows, so the
    // graphs are rebuilt; that rebuild calls back here and finds nothing new, so the recursion
    // stops.
    if (flagsIndex >= 0) {
        bool added = false;
        for (double v : std::as_const(values[flagsIndex]))
            added = noteFlagBits(v) || added;
        if (added) {
            buildGraphs(); // with a trace for each bit now known; it refills
            return;
        }
        const int first = int(shown.types.size());
        // Bit traces start right after the value graphs, at index shown.types.size().
        for (int row = 0; row < flagBits.size() && first + row < plotWidget->graphCount(); ++row) {
            QVector<double> levels;
            levels.reserve(values[flagsIndex].size());
            for (double v : std::as_const(values[flagsIndex]))
                levels << flagLevel(v, row);
            plotWidget->graph(first + row)->setData(times[flagsIndex], levels, true);
        }
    }
    const bool normalised = ui->cbNormalised->isChecked();
    for (int i = 0; i < int(shown.types.size()) && i < values.size(); ++i) {
        QVector<double> shownValues = values[i];
        if (normalised && !shownValues.isEmpty()) {
            const auto [low, high] = std::minmax_element(shownValues.begin(), shownValues.end());
            const double lowest = *low;
            const double span = *high - *low;
            // For example, 2, 4 and 6 become 0, 0.5 and 1 (lowest 2, span 4). A flat curve, with a
            // span of 0, sits at 0.5.
            for (double& v : shownValues)
                v = span > 0 ? (v - lowest) / span : 0.5;
        }
        plotWidget->graph(i)->setData(times[i], shownValues, true);
    }
    // Refilling always ends in an autoscale and a replot.
    on_btnAutoscale_clicked();
}

void WCapture::addSweeps(const QList<Capture::Sweep>& sweeps)
{
    if (sweeps.isEmpty())
        return;
    // Without a trigger, time zero is the first sweep's first reading. startNs anchors the rate
    // shown while running.
    if (!firstNs)
        firstNs = sweeps.first().ns[0];
    if (!startNs)
        startNs = sweeps.first().ns[0];
    const bool normalised = ui->cbNormalised->isChecked();
    bool newFlagBits = false;
    sweepsSeen += sweeps.size();
    for (const Capture::Sweep& sweep : sweeps) {
        sweepStarts << sweep.ns[0];
        for (int i = 0; i < shown.types.size(); ++i) {
            // Each value keeps its own reading time within the sweep, in ms from the origin: a
            // reading 1,500,000 ns after it lies at 1.5 ms.
            const double t = double(sweep.ns[std::size_t(i)] - *firstNs) / 1e6;
            const double v = sweep.values[std::size_t(i)];
            times[i] << t;
            values[i] << v;
            // Normalised curves are not appended here: the next replotSoon refills them, since
            // each new value can change the span.
            if (!normalised && i < plotWidget->graphCount())
                plotWidget->graph(i)->addData(t, v);
            // A newly seen bit means a rebuild, which redraws every trace from the stored values.
            // Until then, known bits are appended to their traces, but not after a new bit in this
            // batch.
            if (i == flagsIndex) {
                if (noteFlagBits(v))
                    newFlagBits = true;
                else if (!newFlagBits)
                    for (int row = 0; row < flagBits.size(); ++row)
                        plotWidget->graph(int(shown.types.size()) + row)
                            ->addData(t, flagLevel(v, row));
            }
        }
    }
    if (newFlagBits)
        buildGraphs();
    // A capture recorded to a file keeps its newest minute here: the file has the rest.
    if (!recording.isEmpty() && !times.isEmpty() && !times[0].isEmpty()) {
        // Everything older than ShownSeconds before the newest time is counted. Trimming happens
        // only when more than 100000 such sweeps have gathered, so it stays rare.
        const double oldest = times[0].last() - ShownSeconds * 1000.0;
        const qsizetype drop =
            std::lower_bound(times[0].begin(), times[0].end(), oldest) - times[0].begin();
        if (drop > 100000) {
            for (int i = 0; i < times.size(); ++i) {
                // Every list gains one entry per sweep, so the same count comes off the front of
                // each.
                times[i].remove(0, drop);
                values[i].remove(0, drop);
            }
            // sweepStarts is trimmed too, so that index k still names the same sweep in every
            // list, which sweeps() relies on.
            sweepStarts.remove(0, drop);
            refillGraphs();
        }
    }
    replotSoon();
}

void WCapture::replotSoon()
{
    // At most one timer is pending; sweeps that arrive before it fires are drawn with it.
    if (replotPending)
        return;
    replotPending = true;
    // A tenth of a second between pictures: enough to follow, cheap for the window.
    QTimer::singleShot(100, this, [this] {
        replotPending = false;
        if (ui->cbNormalised->isChecked())
            refillGraphs();
        if (running && !sweepStarts.isEmpty()) {
            // The rate counts the gaps between sweeps: 101 sweeps over 2 s give (101 − 1) / 2 =
            // 50.0 sweeps/s.
            const double seconds = double(sweepStarts.last() - *startNs) / 1e9;
            ui->lblTiming->setText(
                tr("capturing: %1 sweeps, %2 sweeps/s")
                    .arg(sweepsSeen)
                    .arg(seconds > 0 ? double(sweepsSeen - 1) / seconds : 0.0, 0, 'f', 1) +
                (recording.isEmpty() ? QString() : tr("; recording to %1").arg(recording)));
        }
        if (running && following && !times.isEmpty() && !times[0].isEmpty()) {
            // While it runs, the newest five seconds.
            const double newest = times[0].last();
            // The view shows the newest 5000 ms, with no lower end below 0 and an upper end of at
            // least 1 ms. A newest time of 12000 ms shows 7000 to 12000; a newest of 300 ms shows
            // 0 to 300.
            plotWidget->xAxis->setRange(qMax(0.0, newest - 5000.0), qMax(newest, 1.0));
            // Each value axis fits the data within the visible time. The flags axis is skipped, so
            // its rows stay put.
            for (int i = 0; i < int(shown.types.size()) && i < plotWidget->graphCount(); ++i)
                if (i != flagsIndex)
                    plotWidget->graph(i)->rescaleValueAxis(false, true);
        }
        plotWidget->replot(QCustomPlot::rpQueuedReplot);
    });
}

void WCapture::finish(const Capture::Timing& result, const QString& failure)
{
    running = false;
    // Under two sweeps there is no interval, so only the count is given.
    timing = result.sweeps < 2 ? tr("%1 sweeps").arg(result.sweeps)
                               : tr("%1 sweeps in %2 s: %3 sweeps/s, interval median %4 ms, "
                                    "largest %5 ms")
                                     .arg(result.sweeps)
                                     .arg(result.seconds, 0, 'f', 3)
                                     .arg(result.sweepsPerSecond, 0, 'f', 1)
                                     .arg(result.medianIntervalMs, 0, 'f', 3)
                                     .arg(result.maxIntervalMs, 0, 'f', 3);
    if (!failure.isEmpty())
        timing += tr("; ended early: %1").arg(failure);
    if (!recording.isEmpty())
        timing += tr("; recorded to %1").arg(recording);
    ui->lblTiming->setText(timing);
    // The final refill also normalises and autoscales the complete data.
    refillGraphs();
    updateButtons();
}

// A step response is shown as a capture: each curve becomes one value, read from the first curve's
// times.
void WCapture::showResponse(const QList<int>& types,
                            const QList<std::vector<StepResponse::Sample>>& curves,
                            const Capture::Timing& result)
{
    Capture::Settings settings;
    settings.types = types;
    // begin makes one list per type; curves beyond the types are dropped by the bound below.
    begin(settings);
    for (int i = 0; i < curves.size() && i < times.size(); ++i) {
        for (const auto& sample : curves[i]) {
            times[i] << sample.ms;
            values[i] << sample.value;
            if (i == 0)
                sweepStarts << qint64(sample.ms * 1e6);
        }
    }
    // Every curve as long as the first: a sweep is a row.
    for (int i = 1; i < values.size(); ++i) {
        // resize cuts a longer curve and pads a shorter one with zeros.
        times[i].resize(times[0].size());
        values[i].resize(values[0].size());
    }
    timeLabel = tr("time from the step [ms]");
    // The graphs are rebuilt a second time because the time label changed after begin.
    buildGraphs();
    // The response is complete, so it is finished at once; this also stops the running state begin
    // set.
    finish(result, QString());
}

QString WCapture::timingText() const
{
    return ui->lblTiming->text();
}

void WCapture::on_btnAutoscale_clicked()
{
    // The flags' number is hidden behind their bits: only what is drawn sets the scales.
    plotWidget->rescaleAxes(true);
    // A flat curve still gets a scale around its value.
    for (QCPAxis* axis :
         plotWidget->axisRect()->axes(QCPAxis::atLeft | QCPAxis::atRight) + lanesValueAxes()) {
        // A constant 5 gets 4…6. A range of 0…100 widens 5% about its centre, to −2.5…102.5.
        if (axis->range().size() <= 0)
            axis->setRange(axis->range().center() - 1, axis->range().center() + 1);
        else
            axis->scaleRange(1.05, axis->range().center());
    }
    // The flags' bits keep their rows, whichever of them changed.
    if (flagsIndex >= 0 && flagsIndex < plotWidget->graphCount())
        plotWidget->graph(flagsIndex)
            ->valueAxis()
            ->setRange(-0.3, std::max<qsizetype>(1, flagBits.size()) + 0.1);
    plotWidget->replot();
}

void WCapture::on_cbNormalised_toggled(bool)
{
    // The rebuild cleared the cursor lines; setCursors draws them again at the kept times.
    buildGraphs();
    setCursors(cursorAMs, cursorBMs);
}

void WCapture::on_btnClearCursors_clicked()
{
    setCursors(std::nullopt, std::nullopt);
}

void WCapture::setCursors(std::optional<double> aMs, std::optional<double> bMs)
{
    cursorAMs = aMs;
    cursorBMs = bMs;
    // The loop runs over pointers to the two members, so one body creates, moves or removes either
    // line.
    for (auto [item, ms, colour] : {std::tuple{&cursorA, aMs, QColor(0x00, 0x70, 0x00)},
                                    std::tuple{&cursorB, bMs, QColor(0xc0, 0x00, 0xc0)}}) {
        // A cursor with no time loses its line.
        if (!ms) {
            if (*item)
                plotWidget->removeItem(*item);
            *item = nullptr;
            continue;
        }
        // A line is made on first use. Its clipping is fixed at that moment from whether lanes
        // exist, and a rebuild clears it so it is made again.
        if (!*item) {
            *item = new QCPItemStraightLine(plotWidget);
            (*item)->setPen(QPen(colour, 1, Qt::DashLine));
            // Through every lane.
            (*item)->setClipToAxisRect(lanes.isEmpty());
        }
        (*item)->point1->setCoords(*ms, 0);
        (*item)->point2->setCoords(*ms, 1);
    }
    // The readout is updated before the replot.
    updateCursorReadout();
    plotWidget->replot();
}

QList<std::optional<double>> WCapture::valuesAt(double ms) const
{
    QList<std::optional<double>> result;
    // Each value is searched in its own times, since the readings of a sweep differ in time.
    for (int i = 0; i < times.size(); ++i) {
        const qsizetype at = nearest(times[i], ms);
        // An empty value list gives no value, not a zero.
        result << (at < 0 ? std::nullopt : std::optional<double>(values[i][at]));
    }
    return result;
}

void WCapture::updateCursorReadout()
{
    QStringList parts;
    if (cursorAMs)
        parts << tr("A %1 ms").arg(*cursorAMs, 0, 'f', 3);
    if (cursorBMs)
        parts << tr("B %1 ms").arg(*cursorBMs, 0, 'f', 3);
    // Up to ten significant digits, with no trailing zeros.
    const auto number = [](double v) { return QString::number(v, 'g', 10); };
    if (cursorAMs && cursorBMs) {
        // Each value's difference, and the values it is taken between.
        parts << tr("Δt %1 ms").arg(*cursorBMs - *cursorAMs, 0, 'f', 3);
        const auto atA = valuesAt(*cursorAMs);
        const auto atB = valuesAt(*cursorBMs);
        for (int i = 0; i < shown.types.size() && i < atA.size(); ++i)
            if (atA[i] && atB[i])
                parts << tr("Δ%1 %2 (%3 → %4)")
                             .arg(nameOf(shown.types[i]), number(*atB[i] - *atA[i]),
                                  number(*atA[i]), number(*atB[i]));
    } else if (cursorAMs || cursorBMs) {
        // With one cursor, its own values are listed.
        const auto at = valuesAt(cursorAMs ? *cursorAMs : *cursorBMs);
        for (int i = 0; i < shown.types.size() && i < at.size(); ++i)
            if (at[i])
                parts << QStringLiteral("%1 %2").arg(nameOf(shown.types[i]), number(*at[i]));
    }
    ui->lblCursors->setText(parts.join(QStringLiteral(", ")));
}

QString WCapture::cursorReadout() const
{
    return ui->lblCursors->text();
}

QString WCapture::hoverText(const QPoint& at) const
{
    if (times.isEmpty() || !inDataArea(at))
        return {};
    // With lanes, the first rect's time axis still applies, because the lanes share its margins
    // and range.
    const double ms = plotWidget->xAxis->pixelToCoord(at.x());
    QString text = tr("%1 ms").arg(ms, 0, 'f', 3);
    const auto here = valuesAt(ms);
    for (int i = 0; i < shown.types.size() && i < here.size(); ++i)
        if (here[i])
            text +=
                QStringLiteral("\n%1: %2").arg(nameOf(shown.types[i])).arg(*here[i], 0, 'g', 10);
    return text;
}

void WCapture::viewChangedByUser()
{
    // The user looks elsewhere: the view stays there until Follow.
    if (running)
        following = false;
}

bool WCapture::plotKey(QKeyEvent* key)
{
    QCPRange range = plotWidget->xAxis->range();
    const QPoint pointer = plotWidget->mapFromGlobal(QCursor::pos());
    const bool pointerIn = inDataArea(pointer);
    switch (key->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        // Plus and equals halve the span about its centre (0…100 becomes 25…75), and minus doubles
        // it (0…100 becomes −50…150).
        range = QCPRange(range.center() - range.size() / 4, range.center() + range.size() / 4);
        break;
    case Qt::Key_Minus:
        range = QCPRange(range.center() - range.size(), range.center() + range.size());
        break;
    case Qt::Key_Left:
        // The arrow keys shift the view by a fifth of its span: 0…100 becomes −20…80.
        range = QCPRange(range.lower - range.size() / 5, range.upper - range.size() / 5);
        break;
    case Qt::Key_Right:
        range = QCPRange(range.lower + range.size() / 5, range.upper + range.size() / 5);
        break;
    case Qt::Key_A:
    case Qt::Key_B: {
        // Without data the key is not taken, and the plot gets it.
        if (times.isEmpty())
            return false;
        // At the pointer, or in the middle of the view when the pointer is elsewhere.
        const double ms = pointerIn ? plotWidget->xAxis->pixelToCoord(pointer.x()) : range.center();
        if (key->key() == Qt::Key_A)
            setCursors(ms, cursorBMs);
        else
            setCursors(cursorAMs, ms);
        return true;
    }
    case Qt::Key_F:
        follow();
        return true;
    // Keys not taken here go on to the plot.
    default:
        return false;
    }
    // Only the range keys get this far, and each one stops following.
    viewChangedByUser();
    plotWidget->xAxis->setRange(range);
    plotWidget->replot();
    return true;
}

void WCapture::follow()
{
    // While running, the next picture jumps to the newest data; after a capture, the whole capture
    // is fitted.
    following = true;
    if (running)
        replotSoon();
    else
        on_btnAutoscale_clicked();
}

void WCapture::showPlotMenu(const QPoint& at)
{
    QMenu menu(this);
    menu.addAction(tr("Autoscale"), this, &WCapture::on_btnAutoscale_clicked);
    QAction* followAction = menu.addAction(tr("Follow the newest"), this, &WCapture::follow);
    followAction->setCheckable(true);
    followAction->setChecked(following && running);
    // Following means something only while a capture runs.
    followAction->setEnabled(running);
    menu.addSeparator();
    const bool data = !times.isEmpty() && !sweepStarts.isEmpty();
    // The cursor actions place their cursor where the menu was opened, not where the pointer is
    // when the item is picked.
    const double ms = plotWidget->xAxis->pixelToCoord(at.x());
    menu.addAction(tr("Cursor A here"), this, [this, ms] { setCursors(ms, cursorBMs); })
        ->setEnabled(data);
    menu.addAction(tr("Cursor B here"), this, [this, ms] { setCursors(cursorAMs, ms); })
        ->setEnabled(data);
    menu.addAction(tr("Clear cursors"), this, &WCapture::on_btnClearCursors_clicked)
        ->setEnabled(cursorAMs || cursorBMs);
    menu.addSeparator();
    menu.addAction(tr("Save image…"), this, &WCapture::on_btnSaveImage_clicked)->setEnabled(data);
    menu.addAction(tr("Copy as CSV"), this, &WCapture::on_btnCopy_clicked)->setEnabled(data);
    menu.exec(plotWidget->mapToGlobal(at));
}

bool WCapture::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != plotWidget)
        return false;
    // The press position is kept between the press and the release events that follow it.
    static QPoint pressedAt;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        pressedAt = static_cast<QMouseEvent*>(event)->pos();
        break;
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Movement under 4 pixels, counted as x plus y, is a click: a move of (2, 1) is a click, a
        // move of (3, 2) is a drag.
        const bool click = (mouse->pos() - pressedAt).manhattanLength() < 4;
        // A left drag panned the view.
        if (!click && mouse->button() == Qt::LeftButton)
            viewChangedByUser();
        // A click, not a drag, places a cursor.
        if (mouse->button() == Qt::LeftButton && click &&
            !(mouse->modifiers() & Qt::ControlModifier) && !times.isEmpty()) {
            const double ms = plotWidget->xAxis->pixelToCoord(mouse->pos().x());
            if (mouse->modifiers() & Qt::ShiftModifier)
                setCursors(cursorAMs, ms);
            else
                setCursors(ms, cursorBMs);
        }
        break;
    }
    case QEvent::Wheel:
        viewChangedByUser();
        break;
    case QEvent::KeyPress:
        // plotKey's answer decides whether the plot still sees the key.
        return plotKey(static_cast<QKeyEvent*>(event));
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QString text = hoverText(mouse->pos());
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(mouse->globalPosition().toPoint(), text, plotWidget);
        break;
    }
    case QEvent::ToolTip: {
        // Over the data, the readout stays while the pointer rests: the help is for an empty
        // plot and its margins.
        auto* help = static_cast<QHelpEvent*>(event);
        const QString text = hoverText(help->pos());
        // Off the data, false lets the plot show its own tooltip, the help set in the constructor.
        if (text.isEmpty())
            return false;
        QToolTip::showText(help->globalPos(), text, plotWidget);
        return true;
    }
    default:
        break;
    }
    return false;
}

// Sweeps are rebuilt from what the plot keeps. Only each start time is set, and the values are cut
// to 32-bit integers. Index k must name the same sweep in sweepStarts and in every value list.
QList<Capture::Sweep> WCapture::sweeps() const
{
    QList<Capture::Sweep> kept;
    kept.reserve(sweepStarts.size());
    for (qsizetype k = 0; k < sweepStarts.size(); ++k) {
        Capture::Sweep sweep;
        sweep.ns[0] = sweepStarts[k];
        for (int i = 0; i < values.size(); ++i)
            sweep.values[std::size_t(i)] = std::int32_t(values[i][k]);
        kept << sweep;
    }
    return kept;
}

QString WCapture::csvText() const
{
    // A recorded capture is read whole from its file. If the file cannot be opened, the text is
    // empty.
    if (!recording.isEmpty()) {
        QFile file(recording);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    return CaptureRecord::text(shown.types, sweeps());
}

bool WCapture::saveCsv(const QString& path, QString* error) const
{
    if (!recording.isEmpty()) {
        // The whole recording, not just what the plot keeps.
        if (QFileInfo(path).absoluteFilePath() == QFileInfo(recording).absoluteFilePath())
            return true;
        // QFile::copy does not overwrite, so an existing file at the target goes first.
        QFile::remove(path);
        QFile file(recording);
        if (file.copy(path))
            return true;
        *error = file.errorString();
        return false;
    }
    // Without a recording, the kept sweeps are written in order: target, open, add, close. Failure
    // at any step stops the save with its error.
    CaptureRecord record(shown.types);
    record.writeTo(path);
    if (!record.open(error) || !record.add(sweeps(), error))
        return false;
    record.close();
    return true;
}

bool WCapture::saveImage(const QString& path, double scale) const
{
    // Zero width and height mean the plot's present size; scale multiplies it, so 2 gives twice
    // the pixels.
    return plotWidget->savePng(path, 0, 0, scale);
}

QString WCapture::saveName(const QString& suffix) const
{
    return ProposedFileName::in(QString(), suffix);
}

void WCapture::on_btnSaveCsv_clicked()
{
    const QString path = QFileDialog::getSaveFileName(
        this, tr("Save capture"), saveName(QStringLiteral("capture.csv")), tr("CSV files (*.csv)"));
    // A cancelled dialog gives an empty path, and nothing is saved.
    if (path.isEmpty())
        return;
    QString error;
    emit notice(saveCsv(path, &error) ? tr("saved the capture to %1").arg(path)
                                      : tr("cannot write %1: %2").arg(path, error));
}

void WCapture::on_btnSaveImage_clicked()
{
    const QString path = QFileDialog::getSaveFileName(
        this, tr("Save image"), saveName(QStringLiteral("capture.png")), tr("PNG images (*.png)"));
    if (!path.isEmpty())
        emit notice(saveImage(path, 1) ? tr("saved the plot to %1").arg(path)
                                       : tr("cannot write %1").arg(path));
}

void WCapture::on_btnSaveImage2x_clicked()
{
    const QString path = QFileDialog::getSaveFileName(this, tr("Save image at twice the size"),
                                                      saveName(QStringLiteral("capture@2x.png")),
                                                      tr("PNG images (*.png)"));
    if (!path.isEmpty())
        emit notice(saveImage(path, 2) ? tr("saved the plot to %1").arg(path)
                                       : tr("cannot write %1").arg(path));
}

void WCapture::on_btnCopy_clicked()
{
    QApplication::clipboard()->setText(csvText());
    emit notice(
        tr("copied %1 sweeps as CSV").arg(recording.isEmpty() ? sweepStarts.size() : sweepsSeen));
}

QString WCapture::captureFolder() const
{
    if (!folderChosen.isEmpty())
        return folderChosen;
    // With no folder chosen, a "captures" folder under the application's local data location is
    // used.
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
           QStringLiteral("/captures");
}

void WCapture::setRecording(const QString& path)
{
    // begin empties this, so the recording has to be set after begin.
    recording = path;
    timing = tr("capturing …; recording to %1").arg(path);
    ui->lblTiming->setText(timing);
}

void WCapture::on_btnCaptureFolder_clicked()
{
    const QString folder = QFileDialog::getExistingDirectory(
        this, tr("Folder for captures until stopped"), captureFolder());
    if (folder.isEmpty())
        return;
    folderChosen = folder;
    emit notice(tr("captures until stopped are recorded in %1").arg(folder));
}

bool WCapture::openCapture(const QString& path, QString* error)
{
    // Opening would overwrite a capture that is still running.
    if (running) {
        *error = tr("a capture is running");
        return false;
    }
    CaptureFile::Contents contents;
    if (!CaptureFile::read(path, &contents, error))
        return false;
    Capture::Settings opened;
    opened.types = contents.types;
    // The file goes through the same path as a live capture: begin, add, then finish with timing
    // computed from the sweeps' start times.
    begin(opened);
    addSweeps(contents.sweeps);
    CaptureTiming pace;
    for (const Capture::Sweep& sweep : std::as_const(contents.sweeps))
        pace.add(sweep.ns[0]);
    finish(Capture::timingOf(pace), QString());
    // The file's name is added to the text that finish set.
    timing += tr("; opened from %1").arg(path);
    ui->lblTiming->setText(timing);
    return true;
}

bool WCapture::inDataArea(const QPoint& at) const
{
    if (plotWidget->axisRect()->rect().contains(at))
        return true;
    // A point counts as in the data area when it lies in the first rect or in any lane.
    return std::any_of(lanes.begin(), lanes.end(),
                       [&](const QCPAxisRect* lane) { return lane->rect().contains(at); });
}

QList<QCPAxis*> WCapture::lanesValueAxes() const
{
    QList<QCPAxis*> axes;
    for (QCPAxisRect* lane : lanes)
        axes << lane->axis(QCPAxis::atLeft);
    return axes;
}

void WCapture::addFlagTraces(QCPAxis* axis, const QColor& colour)
{
    // One trace a bit that was set somewhere in the capture, low and high, named on the axis.
    auto ticker = QSharedPointer<QCPAxisTickerText>::create();
    // The traces use the flags graph's time axis, so they sit in its lane and move with it.
    QCPAxis* time = plotWidget->graph(flagsIndex)->keyAxis();
    for (int row = 0; row < flagBits.size(); ++row) {
        QCPGraph* trace = plotWidget->addGraph(time, axis);
        trace->setName(StatusFlagBits::name(flagBits[row]));
        trace->setPen(QPen(colour, 1));
        trace->setLineStyle(QCPGraph::lsStepLeft);
        // Each name stands at row + 0.4, midway between a bit's low (row) and high (row + 0.8).
        ticker->addTick(row + 0.4, StatusFlagBits::name(flagBits[row]));
    }
    axis->setTicker(ticker);
    axis->setTickLabelColor(colour);
    // Room for each bit's name: a few bits take the height of a lane and more.
    plotWidget->plotLayout()->setRowStretchFactor(flagsIndex,
                                                  std::max(1.0, 0.7 * double(flagBits.size())));
    axis->setRange(-0.3, std::max<qsizetype>(1, flagBits.size()) + 0.1);
}

bool WCapture::noteFlagBits(double value)
{
    bool added = false;
    // Passing through int32 keeps the bit pattern of a negative value: −1 sets all 32 bits.
    const auto word = std::uint32_t(std::int32_t(value));
    for (int bit = 0; bit < 32; ++bit)
        if ((word >> bit & 1u) && !flagBits.contains(bit) && !StatusFlagBits::name(bit).isEmpty()) {
            flagBits << bit;
            added = true;
        }
    if (added)
        std::sort(flagBits.begin(), flagBits.end());
    return added;
}

double WCapture::flagLevel(double value, int row) const
{
    const auto word = std::uint32_t(std::int32_t(value));
    // With bits {2, 5} and a value of 4, row 0 reads 0.8 (bit 2 set) and row 1 reads 1.0 (bit 5
    // clear).
    return row + ((word >> flagBits[row] & 1u) ? 0.8 : 0.0);
}
