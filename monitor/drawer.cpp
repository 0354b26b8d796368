/*
 * Plots each chart's recent samples as one-pixel dots, newest at the right, walking back until the
 * plot width is filled. A timer repaints the widget. The scroll window and pause both move which
 * sample counts as newest in view. With dynamic scaling, each paint gathers the bounds of the
 * samples it walks through and applies them to the next paint, emitting scaleChanged. The hover
 * readout and the copied CSV use the same mapping from x to sample index as the drawing, so they
 * report what is on screen.
 */
#include "monitor/drawer.h"

#include "link/diagnostic.h"
#include "monitor/chart.h"
#include "panel/proposedfilename.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <climits>
#include <cmath>

namespace {

// Truncation toward zero that stays defined for values beyond the int range.
int truncated(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= double(INT_MAX))
        return INT_MAX;
    if (value <= double(INT_MIN))
        return INT_MIN;
    return int(value);
}

constexpr int AxisX = 100;      // x of the y axis
constexpr int PlotTop = 20;     // dots lie strictly below this y
constexpr int LeftMargin = 120; // widget width minus plotting width

} // namespace

Drawer::Drawer()
{
    // The timer calls repaint, not update, so each tick paints at once rather than being merged
    // with other pending updates.
    connect(&repaintTimer, &QTimer::timeout, this, qOverload<>(&QWidget::repaint));
    // Tall enough that the eleven scale labels, one line of text each, never overlap.
    setMinimumSize(100, qMax(100, 10 * fontMetrics().height() + 40));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMouseTracking(true); // the readout follows the pointer
}

Drawer::~Drawer() = default;

// Applies to a running timer at once; startDrawer also uses the stored value.
void Drawer::setRepaintInterval(int ms)
{
    repaintInterval = ms;
    repaintTimer.setInterval(ms);
}

// Only the distance scrollMaximum - scrollValue is used; it sets how far back newestInView looks.
void Drawer::setScrollWindow(int minimum, int maximum, int value)
{
    scrollMinimum = minimum;
    scrollMaximum = maximum;
    scrollValue = value;
}

// Zero or negative values are ignored, so newestInView can always divide by resolution and each
// dot stands for at least one sample.
void Drawer::setResolution(int r)
{
    if (r > 0)
        resolution = r;
}

void Drawer::addChart(Chart* chart)
{
    chart->setCapacity(capacity);
    chartList.emplace_back(chart);
}

// Every chart whose bank and type both match gets the value; a value matching no chart is dropped.
void Drawer::addValue(char motorBank, char typeNumber, int value)
{
    for (const auto& chart : chartList)
        if (chart->typeNumber() == typeNumber && chart->motorBank() == motorBank)
            chart->addValue(double(value));
}

void Drawer::startDrawer()
{
    Diagnostic() << "Starting Drawer...";
    repaintTimer.start(repaintInterval);
}

void Drawer::stopDrawer()
{
    Diagnostic() << "Stopping Drawer...";
    repaintTimer.stop();
}

// Only the samples are cleared; the charts themselves stay.
void Drawer::clearValues()
{
    for (const auto& chart : chartList)
        chart->clearValues();
}

// Snapshots each chart's added count on both pausing and resuming; only a paused view reads the
// snapshot. update schedules a paint rather than painting now.
void Drawer::setPaused(bool pause)
{
    paused = pause;
    addedAtPause.clear();
    for (const auto& chart : chartList)
        addedAtPause.push_back(chart->addedCount());
    update();
}

// Example: 500 values, scroll maximum 1000, value 800, resolution 2 give an offset of 100 and a
// newest index of 399. If 30 samples arrived since pausing, the result is 369, so the paused view
// stays still while data keeps coming. The result may be negative or past the end, and callers
// check it.
qsizetype Drawer::newestInView(std::size_t chart) const
{
    const Chart& c = *chartList[chart];
    const int offset = (scrollMaximum - scrollValue) / resolution;
    qsizetype newest = c.values().size() - 1 - offset;
    if (paused && chart < addedAtPause.size())
        newest -= qsizetype(c.addedCount() - addedAtPause[chart]);
    return newest;
}

// Widens a single value into a range so that there is a scale: 0 gives [-1, 1] and 5000 gives
// [4950, 5050]. The sums are done in 64 bits and clamped to the int range.
QPair<int, int> Drawer::flatBounds(int value)
{
    const qint64 margin = qMax<qint64>(1, qAbs(qint64(value)) / 100);
    return {int(qMax<qint64>(INT_MIN, value - margin)), int(qMin<qint64>(INT_MAX, value + margin))};
}

Drawer::Readout Drawer::readoutAt(int x) const
{
    Readout readout;
    // This inverts the x at which drawCharts puts dot number drawn, which is chartWidth + 98 -
    // drawn.
    const int drawn = plotWidth() + 98 - x;
    if (drawn < 0 || drawn >= plotWidth() || chartList.empty())
        return readout;
    for (std::size_t j = 0; j < chartList.size(); ++j) {
        const Chart& chart = *chartList[j];
        // The dot drawn at this x stands for the last of its resolution samples.
        const qsizetype index = newestInView(j) - (resolution - 1) - qsizetype(drawn) * resolution;
        std::optional<double> value;
        if (index >= 0 && index < chart.values().size()) {
            value = chart.values().at(index);
            // The "polls back" figure comes from the first chart that has a sample at this x.
            if (!readout.valid) {
                readout.valid = true;
                readout.pollsBack = int(chart.values().size() - 1 - index);
            }
        }
        readout.values.append({chart.name(), value});
    }
    return readout;
}

// Empty text hides the tooltip. Example: 25 polls back at a 40 ms poll delay reads "25 polls back
// (1.0 s)".
QString Drawer::readoutText(int x) const
{
    const Readout readout = readoutAt(x);
    if (!readout.valid)
        return {};
    QString text =
        readout.pollsBack == 1 ? tr("1 poll back") : tr("%1 polls back").arg(readout.pollsBack);
    if (pollDelayMs > 0)
        text += tr(" (%1 s)").arg(double(readout.pollsBack) * pollDelayMs / 1000.0, 0, 'f', 1);
    for (const auto& value : readout.values)
        text += QLatin1Char('\n') + value.first + QStringLiteral(": ") +
                (value.second ? QString::number(*value.second, 'g', 10) : tr("no sample"));
    return text;
}

// Rows run from oldest to newest across the plot width times resolution samples. Each is indexed
// on the first chart; every other chart takes the sample at the same distance from its own newest
// in view. A cell with no sample is left empty. With no charts, only the header is returned.
QString Drawer::visibleValuesCsv() const
{
    QStringList header{QStringLiteral("polls back")};
    for (const auto& chart : chartList)
        header << chart->name();
    QStringList rows{header.join(QLatin1Char(','))};
    if (chartList.empty())
        return rows.join(QLatin1Char('\n')) + QLatin1Char('\n');
    const qsizetype span = qsizetype(plotWidth()) * resolution;
    const Chart& first = *chartList.front();
    const qsizetype newest = newestInView(0);
    for (qsizetype index = qMax<qsizetype>(0, newest - span + 1); index <= newest; ++index) {
        // Stops once the first chart has no sample at this index, for example when it is scrolled
        // past its end.
        if (index >= first.values().size())
            break;
        QStringList row{QString::number(first.values().size() - 1 - index)};
        for (std::size_t j = 0; j < chartList.size(); ++j) {
            const qsizetype at = newestInView(j) - (newest - index);
            const auto& values = chartList[j]->values();
            row << (at >= 0 && at < values.size() ? QString::number(values.at(at), 'g', 10)
                                                  : QString());
        }
        rows << row.join(QLatin1Char(','));
    }
    return rows.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

bool Drawer::saveImage(const QString& path)
{
    return grab().save(path, "PNG");
}

void Drawer::mouseMoveEvent(QMouseEvent* event)
{
    const QString text = readoutText(int(event->position().x()));
    if (text.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(event->globalPosition().toPoint(), text, this);
}

// A cancelled dialog returns an empty path, and nothing is saved. A failed save is only logged.
void Drawer::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    QAction* save = menu.addAction(tr("Save image…"));
    QAction* copy = menu.addAction(tr("Copy values"));
    QAction* chosen = menu.exec(event->globalPos());
    if (chosen == copy) {
        QApplication::clipboard()->setText(visibleValuesCsv());
    } else if (chosen == save) {
        const QString proposed =
            ProposedFileName::in(QString(), yAxisCaption + QStringLiteral(".png"));
        const QString path = QFileDialog::getSaveFileName(this, tr("Save image"), proposed,
                                                          tr("PNG images (*.png)"));
        if (!path.isEmpty() && !saveImage(path))
            Diagnostic(QtWarningMsg) << "could not save the chart image to" << path;
    }
}

// Example: a height of 240 gives a plot height of 200 and a baseline at 225. With bounds 0 and
// 100, the step is 10 and the scale is 2, so the marks lie at y 225, 205, …, 25, labelled 0, 10,
// …, 100. Equal bounds give no marks.
QList<Drawer::ScaleMark> Drawer::scaleMarks(int minValue, int maxValue, int height)
{
    const int plotHeight = height - 40;
    const int baseline = height - 15;
    const float step = float(qint64(maxValue) - qint64(minValue)) / 10.0f;
    QList<ScaleMark> marks;
    if (step == 0.0f)
        return marks;
    const float scale = float(plotHeight) / (10.0f * step);
    for (int i = 0; i <= 10; ++i)
        marks.append({truncated(baseline - step * float(i) * scale),
                      QString::number(double(float(minValue) + step * float(i)), 'g', 6)});
    return marks;
}

void Drawer::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setWindow(0, 0, width(), height());
    drawCharts(painter);
}

void Drawer::drawCharts(QPainter& painter)
{
    const int w = width();
    const int h = height();
    const int chartWidth = w - LeftMargin;
    const int plotHeight = h - 40;
    const int baseline = h - 15;

    // Single precision, as the plot has always been computed; the difference in 64 bits so that
    // manual bounds far apart cannot overflow.
    const float step = float(qint64(maxValue) - qint64(minValue)) / 10.0f;
    // Equal bounds give no scale: then nothing is placed by it.
    const bool scaled = step != 0.0f;
    // Emitted on every paint, even when the width has not changed.
    emit changedChartWidth(chartWidth);

    painter.fillRect(QRect(0, 0, w, h), Qt::white);
    painter.setPen(Qt::black);
    painter.drawRect(QRect(0, 0, w, h));
    painter.drawLine(AxisX, baseline, chartWidth + AxisX, baseline);
    painter.drawLine(AxisX, baseline, AxisX, PlotTop);
    painter.drawText(AxisX, 15, yAxisCaption);

    const float scale = scaled ? float(plotHeight) / (10.0f * step) : 0.0f;
    if (scaled) {
        // The marks the scale is tested by are the ones painted.
        const QList<ScaleMark> marks = scaleMarks(minValue, maxValue, h);
        // The mark at i = 0 lies on the x axis, so it gets no tick.
        for (int i = 1; i < int(marks.size()); ++i)
            painter.drawLine(98, marks[i].y, 102, marks[i].y);
        for (const ScaleMark& mark : marks)
            painter.drawText(20, mark.y + 5, mark.label);
        painter.setPen(Qt::gray);
        // This is the y of the value 0: baseline - (0 - minValue) * scale. The grey line marks
        // zero.
        const int y0 = truncated(baseline + float(minValue) * scale);
        painter.drawLine(AxisX, y0, chartWidth + AxisX, y0);
    }

    qsizetype longestName = 0;
    for (const auto& chart : chartList)
        longestName = qMax(longestName, chart->name().size());
    // The legend is right-aligned by allowing 10 pixels per character of the longest name.
    const int legendX = chartWidth + AxisX - 10 * int(longestName);
    const int legendY = baseline - (2 * plotHeight) / 3;

    // Dynamic bounds start from 0, so the scale they produce always includes zero.
    int newMax = dynamicScaling ? 0 : maxValue;
    int newMin = dynamicScaling ? 0 : minValue;
    bool sampled = false;
    for (std::size_t j = 0; j < chartList.size(); ++j) {
        const Chart& chart = *chartList[j];
        painter.setPen(chart.color());
        const QList<double>& values = chart.values();
        qsizetype idx = newestInView(j);
        // The dots buffer is reused for each chart to avoid reallocating it.
        dots.clear();
        if (idx >= values.size())
            idx = -1;
        if (idx >= 0) {
            sampled = true;
            int k = 0;
            int drawn = 0;
            // Walks back from the newest sample in view. Every sample updates the dynamic bounds,
            // but only every resolution-th one is placed, at the oldest position of its group. The
            // walk ends at the plot width or at the first sample.
            for (;;) {
                ++k;
                const float v = float(values.at(idx));
                if (dynamicScaling) {
                    if (v > float(newMax))
                        newMax = truncated(double(v + 1.0f));
                    if (v < float(newMin))
                        newMin = truncated(double(v - 1.0f));
                }
                if (k >= resolution) {
                    if (drawn >= chartWidth)
                        break;
                    if (scaled) {
                        const float y = float(baseline) - (v - float(minValue)) * scale;
                        // trunc(y) < baseline and trunc(y) > 20, without converting values
                        // that lie far outside the plot.
                        if (y < float(baseline) && y >= float(PlotTop + 1))
                            dots.append(QRect(chartWidth + 98 - drawn, int(y), 1, 1));
                    }
                    ++drawn;
                    k = 0;
                }
                if (--idx < 0)
                    break;
            }
        }
        // One call per chart: the same dots as one rectangle each, for far less work.
        if (!dots.isEmpty())
            painter.drawRects(dots.constData(), int(dots.size()));
        // Legend entries are stacked 20 pixels apart in chart order, even for charts with no
        // samples.
        painter.drawText(legendX, legendY + 20 * int(j), chart.name());
    }

    // Samples that all equal 0 would leave no scale at all: a motor at rest showed nothing.
    if (dynamicScaling && sampled && newMax == newMin) {
        const auto bounds = flatBounds(newMin);
        newMin = bounds.first;
        newMax = bounds.second;
    }
    // New bounds take effect on the next paint, since this paint has already used the old ones.
    if (newMax != maxValue || newMin != minValue) {
        maxValue = newMax;
        minValue = newMin;
        emit scaleChanged(newMin, newMax);
    }
}
