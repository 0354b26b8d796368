// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/drawer.h"

#include "link/diagnostic.h"
#include "module/proposedfilename.h"
#include "widgets/chart.h"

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
    // NaN has no int value, so it maps to 0; values at or past either limit clamp to it, because
    // converting them to int would be undefined.
    if (std::isnan(value))
        return 0;
    if (value >= double(INT_MAX))
        return INT_MAX;
    if (value <= double(INT_MIN))
        return INT_MIN;
    return int(value);
}

constexpr int AxisX = 100;  // x of the y axis, unless the labels need more room
constexpr int PlotTop = 20; // dots lie strictly below this y
constexpr int LabelX = 20;  // where the scale labels start
constexpr int TickHalf = 2; // ticks reach this far either side of the axis

} // namespace

Drawer::Drawer()
{
    // repaint(), not update(): each tick paints at once; qOverload<> picks the overload that takes
    // no arguments.
    connect(&repaintTimer, &QTimer::timeout, this, qOverload<>(&QWidget::repaint));
    // Tall enough that the eleven scale labels, one line of text each, never overlap.
    setMinimumSize(100, qMax(100, 10 * fontMetrics().height() + 40));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMouseTracking(true); // the readout follows the pointer
    // Every paint covers the whole canvas: no background fill under it.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

Drawer::~Drawer() = default;

void Drawer::setRepaintInterval(int ms)
{
    repaintInterval = ms;
    repaintTimer.setInterval(ms);
}

void Drawer::setScrollWindow(int minimum, int maximum, int value)
{
    scrollMinimum = minimum;
    scrollMaximum = maximum;
    scrollValue = value;
}

void Drawer::setResolution(int r)
{
    // A resolution of 0 or less is ignored, because newestInView divides by it and the dot loops
    // group this many samples into each dot.
    if (r > 0)
        resolution = r;
}

void Drawer::addChart(Chart* chart)
{
    // The capacity is copied only here, so charts already added keep theirs when setCapacity later
    // changes the canvas's value.
    chart->setCapacity(capacity);
    chartList.emplace_back(chart);
}

void Drawer::addValue(char motorBank, char typeNumber, int value)
{
    // Every chart whose motor/bank and type both match gets the value; when none matches, the
    // value is dropped.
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

void Drawer::clearValues()
{
    // The added counts are not reset, so addedCount keeps rising across a clear.
    for (const auto& chart : chartList)
        chart->clearValues();
}

void Drawer::setPaused(bool pause)
{
    paused = pause;
    // The snapshot is retaken on pausing and on resuming alike. While paused, newestInView moves
    // back by what each chart added since, so the view keeps the same samples even as trimming
    // drops old ones. With 100 stored at capacity 100 and 10 new, newest becomes 99 - 10 = 89, the
    // sample that was at 99.
    addedAtPause.clear();
    for (const auto& chart : chartList)
        addedAtPause.push_back(chart->addedCount());
    update();
}

qsizetype Drawer::newestInView(std::size_t chart) const
{
    const Chart& c = *chartList[chart];
    // The scroll bar's distance from its maximum, divided by the resolution, is how many samples
    // back the view ends: maximum 1000, value 800 and resolution 4 give 50.
    const int offset = (scrollMaximum - scrollValue) / resolution;
    // The result can be negative or past the end once scrolled, so every caller checks the range
    // before reading.
    qsizetype newest = c.values().size() - 1 - offset;
    // Charts added after the pause have no snapshot and are not moved back.
    if (paused && chart < addedAtPause.size())
        newest -= qsizetype(c.addedCount() - addedAtPause[chart]);
    return newest;
}

QPair<int, int> Drawer::flatBounds(int value)
{
    // Computed in 64 bits so that qAbs of INT_MIN cannot overflow; 0 gives -1..1 and 5000 gives
    // 4950..5050, both clamped to the int range.
    const qint64 margin = qMax<qint64>(1, qAbs(qint64(value)) / 100);
    return {int(qMax<qint64>(INT_MIN, value - margin)), int(qMin<qint64>(INT_MAX, value + margin))};
}

Drawer::Readout Drawer::readoutAt(int x) const
{
    Readout readout;
    // Inverts the x where a paint puts dot number drawn (chartWidth + axis - TickHalf - drawn); a
    // pointer left of the plot gives drawn >= plotWidth, and right of it a negative number.
    const int drawn = plotWidth() + axisX() - TickHalf - x;
    if (drawn < 0 || drawn >= plotWidth() || chartList.empty())
        return readout;
    for (std::size_t j = 0; j < chartList.size(); ++j) {
        const Chart& chart = *chartList[j];
        // The dot drawn at this x stands for the last of its resolution samples.
        const qsizetype index = newestInView(j) - (resolution - 1) - qsizetype(drawn) * resolution;
        std::optional<double> value;
        if (index >= 0 && index < chart.values().size()) {
            value = chart.values().at(index);
            // pollsBack comes from the first chart with a sample here, counted from that chart's
            // newest stored sample, so while paused it includes samples that arrived since.
            if (!readout.valid) {
                readout.valid = true;
                readout.pollsBack = int(chart.values().size() - 1 - index);
            }
        }
        // Every chart gets an entry, empty where it has no sample, so the list stays in chart
        // order.
        readout.values.append({chart.name(), value});
    }
    return readout;
}

QString Drawer::readoutText(int x) const
{
    const Readout readout = readoutAt(x);
    // mouseMoveEvent hides the tooltip when it gets this empty text.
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

QString Drawer::visibleValuesCsv() const
{
    QStringList header{QStringLiteral("polls back")};
    for (const auto& chart : chartList)
        header << chart->name();
    QStringList rows{header.join(QLatin1Char(','))};
    if (chartList.empty())
        return rows.join(QLatin1Char('\n')) + QLatin1Char('\n');
    // Every stored sample the plot spans is exported, not only the one per group that a dot shows:
    // plotWidth dots of resolution samples each.
    const qsizetype span = qsizetype(plotWidth()) * resolution;
    const Chart& first = *chartList.front();
    const qsizetype newest = newestInView(0);
    // Rows run oldest first over the first chart's indices; a plot width of 0 or less, or an empty
    // first chart, leaves only the header.
    for (qsizetype index = qMax<qsizetype>(0, newest - span + 1); index <= newest; ++index) {
        // When scrolled beyond the first chart's stored samples, nothing more can be listed.
        if (index >= first.values().size())
            break;
        QStringList row{QString::number(first.values().size() - 1 - index)};
        for (std::size_t j = 0; j < chartList.size(); ++j) {
            // Other charts line up by their distance from their own newest sample in view, not by
            // index, so charts of different lengths match poll for poll.
            const qsizetype at = newestInView(j) - (newest - index);
            const auto& values = chartList[j]->values();
            row << (at >= 0 && at < values.size() ? QString::number(values.at(at), 'g', 10)
                                                  : QString());
        }
        rows << row.join(QLatin1Char(','));
    }
    return rows.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

bool Drawer::saveImage(const QString& path, double scale)
{
    // The image holds scale times the pixels but keeps the logical size through its device pixel
    // ratio, so render lays out as on screen, only finer.
    QImage image(size() * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::white);
    render(&image);
    // False when the image cannot be written; the caller logs that.
    return image.save(path, "PNG");
}

void Drawer::setYAxisCaption(const QString& text)
{
    yAxisCaption = text;
    // For screen readers: the caption, and what the canvas shows.
    setAccessibleName(text);
    setAccessibleDescription(
        tr("%1 chart: the polled values as dots, newest at the right, against a scale of ten "
           "divisions; the pointer shows the values under it, the context menu saves or copies.")
            .arg(text));
}

void Drawer::mouseMoveEvent(QMouseEvent* event)
{
    const QString text = readoutText(int(event->position().x()));
    if (text.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(event->globalPosition().toPoint(), text, this);
}

void Drawer::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    QAction* save = menu.addAction(tr("Save image…"));
    QAction* saveTwice = menu.addAction(tr("Save image at twice the size…"));
    QAction* copy = menu.addAction(tr("Copy values"));
    // exec returns null when the menu is dismissed, which matches no action, so nothing happens.
    QAction* chosen = menu.exec(event->globalPos());
    if (chosen == copy) {
        QApplication::clipboard()->setText(visibleValuesCsv());
    } else if (chosen == save || chosen == saveTwice) {
        const QString proposed =
            ProposedFileName::in(QString(), yAxisCaption + QStringLiteral(".png"));
        const QString path = QFileDialog::getSaveFileName(this, tr("Save image"), proposed,
                                                          tr("PNG images (*.png)"));
        // An empty path means the dialog was cancelled.
        if (!path.isEmpty() && !saveImage(path, chosen == saveTwice ? 2.0 : 1.0))
            Diagnostic(QtWarningMsg) << "could not save the chart image to" << path;
    }
}

QList<Drawer::ScaleMark> Drawer::scaleMarks(int minValue, int maxValue, int height)
{
    // The same geometry as the paint: the plot is 40 pixels shorter than the canvas, and the
    // baseline is 15 above the bottom.
    const int plotHeight = height - 40;
    const int baseline = height - 15;
    // The difference is taken in 64 bits because INT_MAX - INT_MIN overflows an int.
    const float step = float(qint64(maxValue) - qint64(minValue)) / 10.0f;
    QList<ScaleMark> marks;
    if (step == 0.0f)
        return marks;
    // scale is pixels per unit, so mark i sits i tenths of the plot height above the baseline:
    // height 240 with bounds 0..100 gives y 225, 205, … 25 and labels 0, 10, … 100.
    const float scale = float(plotHeight) / (10.0f * step);
    // Labels keep six significant digits, so 1000000 prints as 1e+06; that is why axisFor measures
    // them instead of counting digits.
    for (int i = 0; i <= 10; ++i)
        marks.append({truncated(baseline - step * float(i) * scale),
                      QString::number(double(float(minValue) + step * float(i)), 'g', 6)});
    return marks;
}

int Drawer::axisFor(int minimum, int maximum) const
{
    // Eleven labels measured: worth keeping while the bounds and the height stay.
    if (axisCache.valid && axisCache.minimum == minimum && axisCache.maximum == maximum &&
        axisCache.height == height() && axisCache.font == font())
        return axisCache.axis;
    // A widest label of 90 pixels needs 20 + 90 + 4 + 2 = 116, so the axis moves right from 100.
    int widest = 0;
    for (const ScaleMark& mark : scaleMarks(minimum, maximum, height()))
        widest = qMax(widest, fontMetrics().horizontalAdvance(mark.label));
    // The labels end clear of the ticks, whatever the number's form.
    const int axis = qMax(AxisX, LabelX + widest + 4 + TickHalf);
    // axisCache is mutable because axisX is const yet fills it.
    axisCache = {true, minimum, maximum, height(), font(), axis};
    return axis;
}

int Drawer::axisX() const
{
    return axisFor(minValue, maxValue);
}

void Drawer::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    drawCharts(painter);
}

void Drawer::takeBoundsInView(int chartWidth)
{
    // Both bounds start at 0, so the scale always takes in 0: samples from 5 to 42 give 0..43.
    int newMax = 0;
    int newMin = 0;
    bool sampled = false;
    for (std::size_t j = 0; j < chartList.size(); ++j) {
        const QList<double>& values = chartList[j]->values();
        // Charts with no sample in view add nothing; if no chart has one, the bounds end at 0..0,
        // which leaves no scale and no dots.
        qsizetype idx = newestInView(j);
        if (idx >= values.size() || idx < 0)
            continue;
        sampled = true;
        const double* value = values.constData();
        // The samples a paint visits: the dots in view and the group at which it stops.
        int k = 0;
        int drawn = 0;
        // high and low restart from the bounds found so far, so the result covers all charts
        // together.
        float high = float(newMax);
        float low = float(newMin);
        for (;;) {
            ++k;
            const float v = float(value[idx]);
            if (v > high) {
                // One unit beyond the sample, truncated toward zero: 42 gives 43, and -7.5 gives
                // -8.
                newMax = truncated(double(v + 1.0f));
                high = float(newMax);
            }
            if (v < low) {
                newMin = truncated(double(v - 1.0f));
                low = float(newMin);
            }
            if (k >= resolution) {
                if (drawn >= chartWidth)
                    break;
                ++drawn;
                k = 0;
            }
            if (--idx < 0)
                break;
        }
    }
    // Samples that all equal 0 would leave no scale at all: a motor at rest showed nothing.
    if (sampled && newMax == newMin) {
        // Bounds move only past a sample, so they are equal only when no visited sample is above
        // or below 0 as a float; flatBounds then gives -1..1.
        const auto bounds = flatBounds(newMin);
        newMin = bounds.first;
        newMax = bounds.second;
    }
    // scaleChanged is emitted only when a bound moved, not on every paint.
    if (newMax != maxValue || newMin != minValue) {
        maxValue = newMax;
        minValue = newMin;
        emit scaleChanged(newMin, newMax);
    }
}

const QImage& Drawer::background(int axis, qreal pixelRatio)
{
    const int w = width();
    const int h = height();
    // Every input of the picture is in the key, including the pixel ratio and the caption, and any
    // change redraws it.
    const QString key = QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
                            .arg(w)
                            .arg(h)
                            .arg(minValue)
                            .arg(maxValue)
                            .arg(axis)
                            .arg(pixelRatio)
                            .arg(yAxisCaption);
    if (key == backgroundKey && !backgroundImage.isNull())
        return backgroundImage;
    backgroundKey = key;
    // RGB32, because the background has no transparency and the dots are stamped over it.
    backgroundImage = QImage(QSize(w, h) * pixelRatio, QImage::Format_RGB32);
    backgroundImage.setDevicePixelRatio(pixelRatio);
    backgroundImage.fill(Qt::white);
    QPainter painter(&backgroundImage);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(font());
    const int chartWidth = w - axis - 20;
    const int plotHeight = h - 40;
    const int baseline = h - 15;
    const float step = float(qint64(maxValue) - qint64(minValue)) / 10.0f;

    painter.fillRect(QRect(0, 0, w, h), Qt::white);
    painter.setPen(Qt::black);
    painter.drawRect(QRect(0, 0, w, h));
    // The x axis runs along the baseline across the plot width; the y axis runs from the baseline
    // up to PlotTop.
    painter.drawLine(axis, baseline, chartWidth + axis, baseline);
    painter.drawLine(axis, baseline, axis, PlotTop);
    painter.drawText(axis, 15, yAxisCaption);
    // Equal bounds give no scale: then nothing is placed by it.
    if (step != 0.0f) {
        // The marks the scale is tested by are the ones painted.
        const QList<ScaleMark> marks = scaleMarks(minValue, maxValue, h);
        // Ticks start at the second mark, because the lowest mark lies on the x axis.
        for (int i = 1; i < int(marks.size()); ++i)
            painter.drawLine(axis - TickHalf, marks[i].y, axis + TickHalf, marks[i].y);
        for (const ScaleMark& mark : marks)
            painter.drawText(LabelX, mark.y + 5, mark.label);
        const float scale = float(plotHeight) / (10.0f * step);
        painter.setPen(Qt::gray);
        // The gray line marks where 0 lies: bounds -50..50 at height 240 put it at 225 - 100 =
        // 125; with minValue 0 it lies on the x axis, and with manual bounds that leave out 0 it
        // falls outside the plot.
        const int y0 = truncated(baseline + float(minValue) * scale);
        painter.drawLine(axis, y0, chartWidth + axis, y0);
    }
    return backgroundImage;
}

const QPixmap& Drawer::dotImage(const QColor& colour, int n, qreal pixelRatio)
{
    // The key holds the colour's ARGB in the high 32 bits, the pixel ratio in quarter steps in the
    // next 8 bits, and the length in the rest.
    const quint64 key =
        (quint64(colour.rgba()) << 32) | (quint64(qRound(pixelRatio * 4)) << 24) | quint64(n);
    auto found = dotImages.find(key);
    if (found != dotImages.end())
        return *found;
    // A paint meets only a few lengths; a canvas that has met many starts afresh.
    if (dotImages.size() > 512)
        dotImages.clear();
    // The image is 3 pixels wider than the row and 4 high, which leaves a margin around the 1 x 1
    // rectangles drawn from (1, 1).
    QPixmap image(QSize(n + 3, 4) * pixelRatio);
    image.setDevicePixelRatio(pixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(colour);
    QVector<QRect> row;
    for (int i = 0; i < n; ++i)
        row << QRect(1 + i, 1, 1, 1);
    painter.drawRects(row.constData(), n);
    painter.end();
    // The reference points into the hash, so the caller uses it at once: a later insert or the
    // clear above can invalidate it.
    return *dotImages.insert(key, image);
}

void Drawer::drawCharts(QPainter& painter)
{
    const int w = width();
    const int h = height();
    // The bounds this picture shows, first: with the room the labels leave, which depends on
    // the bounds (a second look settles it).
    if (dynamicScaling) {
        // The axis position depends on the labels, and the labels depend on the bounds; the second
        // pass uses the width the new labels leave, and a further change is not chased.
        const int before = axisX();
        takeBoundsInView(w - before - 20);
        if (axisX() != before)
            takeBoundsInView(w - axisX() - 20);
    }
    const int axis = axisX();
    const int chartWidth = w - axis - 20;
    const int plotHeight = h - 40;
    const int baseline = h - 15;
    // Emitted on every paint, whether or not the width changed.
    emit changedChartWidth(chartWidth);

    const qreal pixelRatio = painter.device()->devicePixelRatioF();
    painter.drawImage(0, 0, background(axis, pixelRatio));

    // Single precision, as the plot has always been computed; the difference in 64 bits so that
    // manual bounds far apart cannot overflow.
    const float step = float(qint64(maxValue) - qint64(minValue)) / 10.0f;
    const bool scaled = step != 0.0f;
    const float scale = scaled ? float(plotHeight) / (10.0f * step) : 0.0f;

    qsizetype longestName = 0;
    for (const auto& chart : chartList)
        longestName = qMax(longestName, chart->name().size());
    // The legend starts about 10 pixels per character left of the plot's right end, so the longest
    // name fits; its rows are 20 pixels apart, starting two thirds of the way up the plot.
    const int legendX = chartWidth + axis - 10 * int(longestName);
    const int legendY = baseline - (2 * plotHeight) / 3;

    for (std::size_t j = 0; j < chartList.size(); ++j) {
        const Chart& chart = *chartList[j];
        const QList<double>& values = chart.values();
        qsizetype idx = newestInView(j);
        dots.clear();
        // When scrolled past the stored samples, this chart gets no dots, only its legend entry;
        // the same holds when there is no scale.
        if (idx >= values.size())
            idx = -1;
        if (idx >= 0 && scaled) {
            int k = 0;
            int drawn = 0;
            for (;;) {
                ++k;
                // A dot for the last sample of each group of resolution samples, up to chartWidth
                // dots, in the same order takeBoundsInView visits them.
                if (k >= resolution) {
                    if (drawn >= chartWidth)
                        break;
                    const float v = float(values.at(idx));
                    const float y = float(baseline) - (v - float(minValue)) * scale;
                    // trunc(y) < baseline and trunc(y) > 20, without converting values that
                    // lie far outside the plot.
                    if (y < float(baseline) && y >= float(PlotTop + 1))
                        dots.emplace_back(chartWidth + axis - TickHalf - drawn, int(y));
                    // Each dot, whether kept or skipped for lying outside the plot, moves the next
                    // one a pixel left, so dots runs from right to left.
                    ++drawn;
                    k = 0;
                }
                if (--idx < 0)
                    break;
            }
        }
        // Each dot stamped from an image: the same picture as stroking each, far cheaper. Dots
        // side by side in a row overlap where their strokes do, so a row is one image.
        for (std::size_t i = 0; i < dots.size();) {
            // A run is a sequence of dots with equal y and x falling by one: (300,50), (299,50),
            // (298,50), (297,60) become a pixmap of 3 placed at x 297 and one of 1 placed at 296.
            std::size_t end = i + 1;
            while (end < dots.size() && dots[end].y() == dots[i].y() &&
                   dots[end].x() == dots[end - 1].x() - 1)
                ++end;
            // Placed at the leftmost dot's x less 1, so the image's rectangle at (1 + i, 1) lands
            // on the dot i places to the right of it.
            painter.drawPixmap(dots[end - 1].x() - 1, dots[i].y() - 1,
                               dotImage(chart.color(), int(end - i), pixelRatio));
            i = end;
        }
        painter.setPen(chart.color());
        painter.drawText(legendX, legendY + 20 * int(j), chart.name());
    }
}
