// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "monitor/capture.h"

#include <QList>
#include <QTabWidget>

#include <functional>
#include <memory>

class CaptureRecord;
class CaptureRun;
class FileMenu;
class QAction;
class QTimer;
class QToolBar;
class SerialUSBCommandHandler;
class TraceRecorder;
class WCapture;
class WDrawer;
class WTraceController;
class WTuning;

// The chart column: the live charts ("Velocity", "Position", "Current") fed by polling, the
// capture (run on a thread of its own) with the tuning panel above it, and in the corner the
// actions of live values (poll, pause, record, stop motor) with their shortcuts, which reach them
// from anywhere in the window.
class ChartColumn : public QTabWidget
{
    Q_OBJECT

public:
    // How a capture takes the link: whether it may (open, nobody else working on it), and the
    // window's side of holding it (polling waits) and of giving it back.
    struct LinkWork
    {
        std::function<bool()> available;
        std::function<void()> begin;
        std::function<void()> end;
    };

    ChartColumn(SerialUSBCommandHandler* handler, WTraceController* tracing,
                QWidget* parent = nullptr);
    ~ChartColumn() override;

    // Once every panel has added what it traces: the capture offers those values and the
    // recorder writes them; the list goes to standard output.
    void useTraceTypes();
    // The record dialog starts in the export folder, and the file chosen moves it there.
    void setFileMenu(FileMenu* menu) { fileMenu = menu; }
    // Polling can be asked for only while the link is open.
    void setLinkOpen(bool open);
    void setLinkWork(LinkWork work) { linkWork = std::move(work); }

    const QList<WDrawer*>& charts() const { return chartPanels; }
    WCapture* capturePanel() const { return captureTab; }
    WTuning* tuningPanel() const { return tuning; }
    TraceRecorder* recorder() const { return traceRecorder; }
    CaptureRun* captureRun() const { return capturing; }
    // Polling, pause, record, stop motor.
    QList<QAction*> liveActions() const;
    // The height of the tab bar and of every live chart at its wish.
    int liveHeight() const;

    // Records to path at once; the action asks for the file.
    bool startRecording(const QString& path);

signals:
    void stopMotorRequested();
    void notice(const QString& text);
    // A capture started or ended: what may be used changed.
    void busyChanged();
    // A motor stop made between a capture's exchanges ended.
    void motorStopEnded(bool stopped, const QString& failure);

private:
    QToolBar* createToolBar();
    static WDrawer* createChartPanel(const QString& caption, char firstType,
                                     const QString& firstName, char secondType,
                                     const QString& secondName);
    void setPaused(bool paused);
    void toggleRecording(bool on);
    void startCapture(const Capture::Settings& settings);
    void captureFinished(Capture::End end);
    // Sweeps that came: into the recording (when there is one) and the plot.
    void feedCapture();

    SerialUSBCommandHandler* handler;
    WTraceController* tracing;
    LinkWork linkWork;
    CaptureRun* capturing = nullptr;
    QTimer* captureFeed = nullptr;
    std::unique_ptr<CaptureRecord> captureRecord; // a capture until stopped, as it runs
    QString recordProblem;                        // why the recording stopped the capture
    FileMenu* fileMenu = nullptr;
    QList<WDrawer*> chartPanels;
    QWidget* chartWidget = nullptr;
    WCapture* captureTab = nullptr;
    WTuning* tuning = nullptr;
    TraceRecorder* traceRecorder = nullptr;
    QAction* pollingAction = nullptr;
    QAction* pauseAction = nullptr;
    QAction* recordAction = nullptr;
    QAction* stopMotorAction = nullptr;
};
