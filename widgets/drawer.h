// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFont>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QPair>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QTimer>
#include <QVector>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class Chart;

// The chart canvas: stores trace values per chart and plots them as dots, newest at the right,
// against a y axis with ten divisions. Bounds are set by hand or follow the samples in view.
class Drawer : public QWidget
{
    Q_OBJECT

public:
    Drawer();
    ~Drawer() override;

    // The eleven divisions of the y axis, bottom (minValue) to top: the y of each division on a
    // canvas of the given height and its label. Empty when the bounds are equal (no scale).
    struct ScaleMark
    {
        int y;
        QString label;
    };
    static QList<ScaleMark> scaleMarks(int minValue, int maxValue, int height);
    // Bounds that show samples which all have the same value: around it by 1 or 1 % of it,
    // whichever is more.
    static QPair<int, int> flatBounds(int value);

    // What the curves hold at an x of the canvas: how many polls back the sample lies and each
    // chart's value there (none where a chart has no sample).
    struct Readout
    {
        bool valid = false;
        int pollsBack = 0;
        QList<QPair<QString, std::optional<double>>> values; // chart name, value
    };
    Readout readoutAt(int x) const;
    QString readoutText(int x) const;
    // The x of the y axis: 100, or more where the widest scale label needs it.
    int axisX() const;
    // The width of the plotting area (the widget's width less the axis and 20).
    int plotWidth() const { return width() - axisX() - 20; }
    // The samples in view, oldest first, one CSV row each: the polls back, then every chart.
    QString visibleValuesCsv() const;
    // At the size on screen, or scale times it.
    bool saveImage(const QString& path, double scale = 1.0);

    void setCapacity(int n) { capacity = n; }
    void setRepaintInterval(int ms);
    void setScrollWindow(int minimum, int maximum, int value);
    void setResolution(int r);
    void setYAxisCaption(const QString& text);
    // Takes ownership; the chart gets the canvas's capacity.
    void addChart(Chart* chart);
    void addValue(char motorBank, char typeNumber, int value);

    const std::vector<std::unique_ptr<Chart>>& charts() const { return chartList; }
    int maximum() const { return maxValue; }
    int minimum() const { return minValue; }
    bool isDynamic() const { return dynamicScaling; }
    bool isDrawing() const { return repaintTimer.isActive(); }
    bool isPaused() const { return paused; }
    // The time between polls, for the readout's seconds; 0 when unknown.
    void setPollDelay(int ms) { pollDelayMs = ms; }

signals:
    void scaleChanged(int minValue, int maxValue);
    void changedChartWidth(int width);

public slots:
    void startDrawer();
    void stopDrawer();
    void clearValues();
    void doManualScaling() { dynamicScaling = false; }
    void doDynamicScaling() { dynamicScaling = true; }
    void setMaxValue(int max) { maxValue = max; }
    void setMinValue(int min) { minValue = min; }
    // Paused, the view holds still while samples go on arriving; resuming shows the newest.
    void setPaused(bool pause);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void drawCharts(QPainter& painter);
    // Index of the newest sample in view for a chart, before the pause shift is applied.
    qsizetype newestInView(std::size_t chart) const;
    // Dynamic scaling: the bounds of the samples this picture shows, worked out before it is
    // painted, so that no paint uses bounds found for another picture.
    void takeBoundsInView(int chartWidth);
    int axisFor(int minimum, int maximum) const;
    // Frame, axes, caption, ticks, labels and the zero line: kept until what they show changes.
    const QImage& background(int axis, qreal pixelRatio);
    // A row of n dots side by side as one stroke of their 1 x 1 rectangles leaves it (where
    // neighbours overlap, once, not twice): drawn once for each colour and length, at (1, 1).
    const QPixmap& dotImage(const QColor& colour, int n, qreal pixelRatio);

    int maxValue = 100;
    int minValue = 0;
    int capacity = 0;
    int scrollMinimum = 0;
    int scrollMaximum = 0;
    int scrollValue = 0;
    int resolution = 1;
    QString yAxisCaption;
    std::vector<std::unique_ptr<Chart>> chartList;
    QTimer repaintTimer;
    int repaintInterval = 1000;
    bool dynamicScaling = true;
    std::vector<QPoint> dots; // reused by every paint
    struct AxisCache
    {
        bool valid = false;
        int minimum = 0, maximum = 0, height = 0;
        QFont font;
        int axis = 0;
    };
    mutable AxisCache axisCache;
    QImage backgroundImage;
    QString backgroundKey;
    QHash<quint64, QPixmap> dotImages;
    bool paused = false;
    std::vector<qint64> addedAtPause; // per chart
    int pollDelayMs = 0;
};
