// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/wbodeplot.h"

#include "tasks/bodetask.h"

#include <QVBoxLayout>
#include <qcustomplot.h>

#include <algorithm>
#include <cmath>

namespace {

// Both ends are later set by finish to (hz, 0) and (hz, 1). A straight line through two points at
// one frequency stands upright across the whole rect, whatever its value range. It stays hidden
// until a bandwidth is known.
QCPItemStraightLine* verticalLine(QCustomPlot* plot, QCPAxisRect* rect)
{
    auto* line = new QCPItemStraightLine(plot);
    line->setClipAxisRect(rect);
    // Both ends use the rect's own frequency and value axes, so x is in Hz on the logarithmic
    // scale.
    for (QCPItemPosition* end : {line->point1, line->point2})
        end->setAxes(rect->axis(QCPAxis::atBottom), rect->axis(QCPAxis::atLeft));
    line->setPen(QPen(QColor(200, 60, 40), 1, Qt::DashLine));
    line->setVisible(false);
    return line;
}

} // namespace

WBodePlot::WBodePlot(QWidget* parent)
    : QWidget(parent)
    , plotWidget(new QCustomPlot(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(plotWidget);
    plotWidget->setObjectName(QStringLiteral("plotResponse"));
    plotWidget->setAccessibleName(tr("Frequency response"));
    plotWidget->setMinimumSize(240, 260);
    plotWidget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    plotWidget->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);

    // The plot's first rect carries the gain, and the phase rect goes in row 1 beneath it.
    QCPAxisRect* gainRect = plotWidget->axisRect();
    phaseRect = new QCPAxisRect(plotWidget);
    plotWidget->plotLayout()->addElement(1, 0, phaseRect);
    // The shared margin group gives both rects the same left and right margins. Equal frequencies
    // then stand one above the other, however wide each value axis's tick labels are.
    auto* margins = new QCPMarginGroup(plotWidget);
    for (QCPAxisRect* rect : {gainRect, phaseRect}) {
        rect->setMarginGroup(QCP::msLeft | QCP::msRight, margins);
        QCPAxis* frequency = rect->axis(QCPAxis::atBottom);
        frequency->setScaleType(QCPAxis::stLogarithmic);
        frequency->setTicker(QSharedPointer<QCPAxisTickerLog>(new QCPAxisTickerLog));
        frequency->grid()->setSubGridVisible(true);
        // Pan and zoom move only the frequency; the value ranges are set by start and redraw.
        rect->setRangeZoom(Qt::Horizontal);
        rect->setRangeDrag(Qt::Horizontal);
    }
    QCPAxis* gainFrequency = gainRect->axis(QCPAxis::atBottom);
    QCPAxis* phaseFrequency = phaseRect->axis(QCPAxis::atBottom);
    // Only the lower, phase axis labels its frequencies.
    gainFrequency->setTickLabels(false);
    phaseFrequency->setLabel(tr("frequency [Hz]"));
    gainRect->axis(QCPAxis::atLeft)->setLabel(tr("gain [dB]"));
    phaseRect->axis(QCPAxis::atLeft)->setLabel(tr("phase [°]"));
    // Both share the frequency axis: pan or zoom one, the other follows.
    connect(gainFrequency, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), phaseFrequency,
            qOverload<const QCPRange&>(&QCPAxis::setRange));
    connect(phaseFrequency, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), gainFrequency,
            qOverload<const QCPRange&>(&QCPAxis::setRange));

    const auto curve = [this](QCPAxisRect* rect, const QColor& colour) {
        QCPGraph* graph =
            plotWidget->addGraph(rect->axis(QCPAxis::atBottom), rect->axis(QCPAxis::atLeft));
        graph->setPen(QPen(colour, 1.5));
        graph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, colour, Qt::white, 5));
        return graph;
    };
    gain = curve(gainRect, QColor(30, 90, 180));
    phase = curve(phaseRect, QColor(30, 140, 70));

    // Both points lie at −3 dB, one at 1 Hz and one at 10 Hz. The straight line through them
    // crosses the whole gain rect at any frequency range.
    minus3 = new QCPItemStraightLine(plotWidget);
    minus3->setClipAxisRect(gainRect);
    for (QCPItemPosition* end : {minus3->point1, minus3->point2})
        end->setAxes(gainFrequency, gainRect->axis(QCPAxis::atLeft));
    minus3->point1->setCoords(1, -3);
    minus3->point2->setCoords(10, -3);
    minus3->setPen(QPen(Qt::gray, 1, Qt::DotLine));
    bandwidthGain = verticalLine(plotWidget, gainRect);
    bandwidthPhase = verticalLine(plotWidget, phaseRect);

    // Placed on the peak's frequency and gain by finish, and hidden until then.
    peak = new QCPItemTracer(plotWidget);
    peak->setClipAxisRect(gainRect);
    peak->position->setAxes(gainFrequency, gainRect->axis(QCPAxis::atLeft));
    peak->setStyle(QCPItemTracer::tsCircle);
    peak->setSize(11);
    peak->setPen(QPen(QColor(200, 60, 40), 1.5));
    peak->setVisible(false);

    label = new QCPItemText(plotWidget);
    label->setClipAxisRect(gainRect);
    label->position->setAxisRect(gainRect);
    label->position->setType(QCPItemPosition::ptAxisRectRatio);
    // Ratios of the gain rect: 0.995 across and 0.02 down put the text's top right corner just
    // inside the rect's top right corner.
    label->position->setCoords(0.995, 0.02);
    label->setPositionAlignment(Qt::AlignRight | Qt::AlignTop);
    label->setBrush(QBrush(QColor(255, 255, 255, 210)));
    label->setPadding(QMargins(3, 1, 3, 1));
    label->setText(tr("No frequency response measured yet."));
    // The initial view: start(1, 100) shows about 0.91 to 110 Hz. With an empty title, start also
    // empties and hides the label.
    start(1, 100, QString());
}

// The frequency range gets a factor of 1.1 of room at each end, the same distance on both sides of
// the logarithmic axis: 10 to 1000 Hz shows 9.09 to 1100 Hz. Gain and phase go back to −20…6 dB
// and −180…20°.
void WBodePlot::start(double fromHz, double toHz, const QString& title)
{
    points.clear();
    markers.clear();
    for (QCPAxisRect* rect : plotWidget->axisRects())
        rect->axis(QCPAxis::atBottom)->setRange(fromHz / 1.1, toHz * 1.1);
    plotWidget->axisRect()->axis(QCPAxis::atLeft)->setRange(-20, 6);
    phaseRect->axis(QCPAxis::atLeft)->setRange(-180, 20);
    for (QCPItemStraightLine* line : {bandwidthGain, bandwidthPhase})
        line->setVisible(false);
    peak->setVisible(false);
    label->setText(title);
    // Without a title, the label is hidden rather than shown as an empty box.
    label->setVisible(!title.isEmpty());
    redraw();
}

void WBodePlot::addPoint(const FrequencyResponse::Point& point)
{
    points.push_back(point);
    // The phases of a sweep under way are made continuous as they come.
    FrequencyResponse::unwrap(points);
    redraw();
}

void WBodePlot::finish(const std::vector<FrequencyResponse::Point>& measured,
                       const FrequencyResponse::Figures& figures)
{
    // What came in point by point gives way to the finished list.
    points = measured;
    QStringList said;
    if (figures.bandwidthHz) {
        const double hz = *figures.bandwidthHz;
        // The same frequency at values 0 and 1 on both rects makes the two lines stand upright
        // through gain and phase alike.
        bandwidthGain->point1->setCoords(hz, 0);
        bandwidthGain->point2->setCoords(hz, 1);
        bandwidthPhase->point1->setCoords(hz, 0);
        bandwidthPhase->point2->setCoords(hz, 1);
        said << tr("bandwidth %1 Hz").arg(hz, 0, 'f', 1);
        // For example, 12.46 Hz with −134.6° reads "bandwidth 12.5 Hz (phase -135°)".
        if (figures.phaseAtBandwidthDeg)
            said.last() += tr(" (phase %1°)").arg(*figures.phaseAtBandwidthDeg, 0, 'f', 0);
    } else if (!points.empty()) {
        said << tr("no -3 dB crossing");
    }
    for (QCPItemStraightLine* line : {bandwidthGain, bandwidthPhase})
        line->setVisible(figures.bandwidthHz.has_value());
    // The tracer is placed even for an empty sweep, but shown only when there are points.
    peak->position->setCoords(figures.peakHz, figures.peakDb);
    peak->setVisible(!points.empty());
    if (!points.empty())
        said << tr("peak %1 dB at %2 Hz")
                    .arg(figures.peakDb, 0, 'f', 1)
                    .arg(figures.peakHz, 0, 'f', 1);
    // For example "bandwidth 12.5 Hz (phase -135°), peak 3.2 dB at 8.0 Hz". The text is empty when
    // there are no points, which hides the label.
    markers = said.join(QStringLiteral(", "));
    label->setText(markers);
    label->setVisible(!markers.isEmpty());
    // Screen readers get the same text that the label shows.
    plotWidget->setAccessibleDescription(markers);
    redraw();
}

// Points not marked valid are left out of both curves. The true passed to setData says the keys
// are already in order, so points must come in rising frequency.
void WBodePlot::redraw()
{
    QVector<double> hz, db, deg;
    for (const FrequencyResponse::Point& p : points) {
        if (!p.valid)
            continue;
        hz << p.hz;
        db << p.gainDb;
        deg << p.phaseDeg;
    }
    gain->setData(hz, db, true);
    phase->setData(hz, deg, true);
    if (!hz.isEmpty()) {
        // Room for what was measured, and never less than the usual span.
        const auto [dbLow, dbHigh] = std::minmax_element(db.begin(), db.end());
        plotWidget->axisRect()
            ->axis(QCPAxis::atLeft)
            ->setRange(std::min(-20.0, *dbLow - 2), std::max(6.0, *dbHigh + 2));
        const auto [degLow, degHigh] = std::minmax_element(deg.begin(), deg.end());
        // The phase range snaps outward to multiples of 45° with a fifth of a step to spare. A
        // lowest value of −190° gives floor(−4.42)·45 = −225°. A highest value of 10° gives
        // ceil(0.42)·45 = 45°, which is above the 20° minimum.
        phaseRect->axis(QCPAxis::atLeft)
            ->setRange(std::min(-180.0, std::floor(*degLow / 45 - 0.2) * 45),
                       std::max(20.0, std::ceil(*degHigh / 45 + 0.2) * 45));
    }
    // A queued replot draws calls that come in quick succession during a sweep once, on the next
    // pass of the event loop.
    plotWidget->replot(QCustomPlot::rpQueuedReplot);
}

bool WBodePlot::saveCsv(const QString& path, QString* error) const
{
    // The CSV holds the points as shown, with their phases unwrapped.
    return BodeTask::writeCsv(path, points, error);
}

bool WBodePlot::saveImage(const QString& path) const
{
    // The image is saved at the widget's present size.
    return plotWidget->savePng(path);
}
