// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "monitor/capture.h"
#include "monitor/stepresponse.h"

#include <QList>
#include <QVector>
#include <QWidget>

#include <memory>
#include <optional>

namespace Ui {
class WCapture;
}
class QCheckBox;
class QKeyEvent;
class QCPAxis;
class QCPAxisRect;
class QCPItemStraightLine;
class QCPLayoutGrid;
class QCPMarginGroup;
class QCustomPlot;

// The Capture tab: which values, how long, a trigger; Start and Stop; the captured curves in a
// plot to zoom, pan and measure with two cursors; the rate the line gave and the longest gap;
// the capture to CSV, to an image or to the clipboard. The link is not its business: it asks for
// a capture and is handed the sweeps as they come.
class WCapture : public QWidget
{
    Q_OBJECT

public:
    explicit WCapture(QWidget* parent = nullptr);
    ~WCapture() override;

    // The parameters offered, in order (the live values the window polls).
    void setOfferedTypes(const QList<int>& types);
    Capture::Settings settings() const;
    void setLinkOpen(bool open);

    // A capture of these settings has begun (from here or elsewhere, a step response say).
    void begin(const Capture::Settings& settings);
    void addSweeps(const QList<Capture::Sweep>& sweeps);
    // The trigger fired at ns (a sweep's time): t = 0 from here on, marked on the plot.
    void setTriggerAt(std::int64_t ns);
    bool isTriggered() const { return triggerMarked; }
    // It ended: the timing the line gave and, when it failed, why.
    void finish(const Capture::Timing& timing, const QString& failure);
    // A step response instead of a capture: each curve's samples, time from the step.
    void showResponse(const QList<int>& types,
                      const QList<std::vector<StepResponse::Sample>>& curves,
                      const Capture::Timing& timing);
    bool isRunning() const { return running; }
    // A capture saved earlier, shown as it was captured (without a module); false, with why,
    // when the file is no capture.
    bool openCapture(const QString& path, QString* error);

    // Where a capture until stopped is recorded as it runs; empty: the user's data folder.
    QString captureFolder() const;
    void setCaptureFolder(const QString& folder) { folderChosen = folder; }
    // The capture under way is recorded whole in this file: the plot keeps its newest minute,
    // CSV and Copy give the file.
    void setRecording(const QString& path);
    QString recordingFile() const { return recording; }

    QCustomPlot* plot() const { return plotWidget; }
    // Cursors at times (ms from the first sweep); the readout says Δt and Δ of each value.
    void setCursors(std::optional<double> aMs, std::optional<double> bMs);
    QString cursorReadout() const;
    QString timingText() const;
    // What is captured as CSV: t_ms (first reply of the sweep) and the values.
    QString csvText() const;
    // What is shown, as the capture handed it over (the first reply's time of each sweep).
    QList<Capture::Sweep> sweeps() const;
    bool saveCsv(const QString& path, QString* error) const;
    bool saveImage(const QString& path, double scale) const;
    // Back to the newest sweeps while capturing (zoom and pan leave them), else autoscale.
    void follow();
    bool isFollowing() const { return following; }
    // The value of each curve at a time: the sample nearest to it.
    QList<std::optional<double>> valuesAt(double ms) const;

signals:
    void startRequested(const Capture::Settings& settings);
    void stopRequested();
    void notice(const QString& text);

private slots:
    void on_btnStart_clicked();
    void on_btnStop_clicked();
    void on_btnAutoscale_clicked();
    void on_cbNormalised_toggled(bool on);
    void on_btnClearCursors_clicked();
    void on_btnSaveCsv_clicked();
    void on_btnSaveImage_clicked();
    void on_btnSaveImage2x_clicked();
    void on_btnCopy_clicked();
    void on_cmbTrigger_currentIndexChanged(int index);
    void on_btnCaptureFolder_clicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static constexpr int MarkedSamples = 400;
    // What the plot keeps of a capture recorded to a file.
    static constexpr double ShownSeconds = 60;
    void buildGraphs();
    void updateMarkers();
    void refillGraphs();
    void updateButtons();
    void updateCursorReadout();
    void replotSoon();
    QString saveName(const QString& suffix) const;
    // The time and the values under the pointer; empty off the data.
    QString hoverText(const QPoint& at) const;
    bool plotKey(QKeyEvent* key);
    void showPlotMenu(const QPoint& at);
    void viewChangedByUser();
    void markTrigger();
    // The status flags in lanes: a trace per named bit that was set.
    void addFlagTraces(QCPAxis* axis, const QColor& colour);
    bool noteFlagBits(double value);
    double flagLevel(double value, int row) const;
    // Over the data of any lane.
    bool inDataArea(const QPoint& at) const;
    QList<QCPAxis*> lanesValueAxes() const;

    std::unique_ptr<Ui::WCapture> ui;
    QCustomPlot* plotWidget;
    QList<QCheckBox*> valueBoxes;
    QList<int> offered;
    Capture::Settings shown; // what the plot holds
    // Per curve: times (ms from the first sweep's first reply) and values.
    QVector<QVector<double>> times;
    QVector<QVector<double>> values;
    QVector<qint64> sweepStarts;         // ns, for the CSV's t_ms
    std::optional<std::int64_t> firstNs; // t = 0: the first sweep, or the trigger
    std::optional<std::int64_t> startNs; // the first sweep, for the rate
    bool triggerMarked = false;
    QList<QCPAxisRect*> lanes; // below the first, one per further value
    QCPMarginGroup* laneMargins = nullptr;
    QCPLayoutGrid* legendColumn = nullptr; // beside the plot when its curves share one lane
    QString timeLabel;
    int flagsIndex = -1; // the status flags among the values, when drawn as bits
    QList<int> flagBits; // the named bits set somewhere in the capture, in order
    QCPItemStraightLine* cursorA = nullptr;
    QCPItemStraightLine* cursorB = nullptr;
    std::optional<double> cursorAMs, cursorBMs;
    bool running = false;
    bool linkOpen = false;
    bool replotPending = false;
    QString timing;
    QString folderChosen;
    QString recording;
    qint64 sweepsSeen = 0;
    bool following = true;
};
