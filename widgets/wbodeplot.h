// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "monitor/frequencyresponse.h"

#include <QWidget>

#include <vector>

class QCPAxisRect;
class QCPGraph;
class QCPItemStraightLine;
class QCPItemText;
class QCPItemTracer;
class QCustomPlot;

// A loop's frequency response: gain above, phase below, on one logarithmic frequency axis; the
// -3 dB line, the bandwidth and the peak marked once the sweep is done. Points show as they come.
class WBodePlot : public QWidget
{
    Q_OBJECT

public:
    explicit WBodePlot(QWidget* parent = nullptr);

    // Empties the plot for a sweep from one frequency to the other.
    void start(double fromHz, double toHz, const QString& title);
    void addPoint(const FrequencyResponse::Point& point);
    // The sweep's end: its points (phases unwrapped) and figures replace what came so far.
    void finish(const std::vector<FrequencyResponse::Point>& points,
                const FrequencyResponse::Figures& figures);

    bool isEmpty() const { return points.empty(); }
    const std::vector<FrequencyResponse::Point>& shownPoints() const { return points; }
    bool saveCsv(const QString& path, QString* error) const;
    bool saveImage(const QString& path) const;
    QCustomPlot* plot() const { return plotWidget; }
    // What the markers say, for the accessible description and the tests.
    QString markerText() const { return markers; }

private:
    void redraw();

    QCustomPlot* plotWidget;
    QCPAxisRect* phaseRect;
    QCPGraph* gain;
    QCPGraph* phase;
    QCPItemStraightLine* minus3;
    QCPItemStraightLine* bandwidthGain;
    QCPItemStraightLine* bandwidthPhase;
    QCPItemText* label;
    QCPItemTracer* peak;
    std::vector<FrequencyResponse::Point> points;
    QString markers;
};
