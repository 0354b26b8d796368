// SPDX-License-Identifier: GPL-3.0-or-later
#include "panel/chartcolumn.h"

#include "link/diagnostic.h"
#include "link/serialusbcommandhandler.h"
#include "module/axisparametercatalogue.h"
#include "module/proposedfilename.h"
#include "monitor/capturerecord.h"
#include "monitor/capturerun.h"
#include "monitor/tracerecorder.h"
#include "monitor/valuecheckerthread.h"
#include "panel/filemenu.h"
#include "tasks/capturetask.h"
#include "widgets/wcapture.h"
#include "widgets/wdrawer.h"
#include "widgets/wtracecontroller.h"
#include "widgets/wtuning.h"

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <cstdio>

ChartColumn::ChartColumn(SerialUSBCommandHandler* handler, WTraceController* tracing,
                         QWidget* parent)
    : QTabWidget(parent)
    , handler(handler)
    , tracing(tracing)
{
    using C = AxisParameterCatalogue;
    using H = SerialUSBCommandHandler;
    setObjectName(QStringLiteral("tabCharts"));

    // The blue chart comes first; in "Current" that is the target.
    chartPanels << createChartPanel(QStringLiteral("Velocity"), char(C::ActualVelocity),
                                    QStringLiteral("actual [rpm]"), char(C::RampVelocity),
                                    QStringLiteral("target [rpm]"));
    chartPanels << createChartPanel(QStringLiteral("Position"), char(C::ActualPosition),
                                    QStringLiteral("actual"), char(C::TargetPosition),
                                    QStringLiteral("target"));
    // Here the target is the first, blue series and the actual current the red one, the reverse of
    // the other two charts.
    chartPanels << createChartPanel(QStringLiteral("Current"), char(C::TargetCurrent),
                                    QStringLiteral("target"), char(C::ActualCurrent),
                                    QStringLiteral("actual"));
    // The live charts share the column's height; they scroll only when the window is too
    // small for all three at their least.
    auto* chartLayout = new QVBoxLayout;
    chartLayout->setContentsMargins(0, 0, 0, 0);
    for (WDrawer* chartPanel : chartPanels) {
        // Every panel is given each traced value the handler reports.
        connect(handler, &H::requestedTraceValue, chartPanel, &WDrawer::requestedTraceValue);
        connect(tracing, &WTraceController::start, chartPanel, &WDrawer::startDrawing);
        connect(tracing, &WTraceController::stop, chartPanel, &WDrawer::stopDrawing);
        // Each panel adds the parameters it draws to the controller's list, so one poll serves all
        // three charts.
        tracing->addTraceTypes(chartPanel->traceTypes());
        chartLayout->addWidget(chartPanel);
        // Set from the ticker's delay as it is now, then kept in step by delayChanged.
        chartPanel->setPollDelay(tracing->ticker()->currentDelay());
        connect(tracing, &WTraceController::delayChanged, chartPanel, &WDrawer::setPollDelay);
    }
    auto* chartArea = new QScrollArea;
    chartArea->setObjectName(QStringLiteral("saLiveCharts"));
    // Resizable, so the charts follow the area's size and a scroll bar appears only below their
    // least height.
    chartArea->setWidgetResizable(true);
    chartArea->setFrameShape(QFrame::NoFrame);
    chartWidget = new QWidget;
    chartWidget->setLayout(chartLayout);
    chartArea->setWidget(chartWidget);
    addTab(chartArea, tr("Live values"));

    // The tuning panel above the capture: its steps are shown in the capture's plot. Like the
    // live charts, the tab scrolls rather than force its size on a small window.
    captureTab = new WCapture;
    tuning = new WTuning;
    auto* captureColumn = new QWidget;
    auto* captureLayout = new QVBoxLayout(captureColumn);
    captureLayout->setContentsMargins(0, 0, 0, 0);
    captureLayout->addWidget(tuning);
    // The capture takes the stretch (factor 1), so spare height goes to its plot rather than to
    // the tuning panel.
    captureLayout->addWidget(captureTab, 1);
    auto* captureArea = new QScrollArea;
    captureArea->setObjectName(QStringLiteral("saCapture"));
    captureArea->setWidgetResizable(true);
    captureArea->setFrameShape(QFrame::NoFrame);
    captureArea->setWidget(captureColumn);
    addTab(captureArea, tr("Capture"));
    // The controls of live values sit where the charts are, on both tabs.
    setCornerWidget(createToolBar(), Qt::TopRightCorner);

    // A capture owns the link while it runs; what it read so far is shown as it comes.
    capturing = new CaptureRun(this);
    captureFeed = new QTimer(this);
    // Every 50 ms what the capture has read so far is moved to the tab and to its record.
    captureFeed->setInterval(50);
    connect(captureFeed, &QTimer::timeout, this, &ChartColumn::feedCapture);
    connect(captureTab, &WCapture::startRequested, this, &ChartColumn::startCapture);
    // A stop request goes straight to the run; the tab is finished in captureFinished, on the
    // run's finished signal.
    connect(captureTab, &WCapture::stopRequested, capturing, &CaptureRun::stop);
    connect(captureTab, &WCapture::notice, this, &ChartColumn::notice);
    connect(capturing, &CaptureRun::finished, this, &ChartColumn::captureFinished);
    connect(capturing, &CaptureRun::motorStopEnded, this, &ChartColumn::motorStopEnded);

    // Fed the same trace values as the charts, and told by the controller when each poll is
    // complete, so it writes whole rows.
    traceRecorder = new TraceRecorder(this);
    connect(handler, &H::requestedTraceValue, traceRecorder, &TraceRecorder::requestedTraceValue);
    connect(tracing, &WTraceController::pollFinished, traceRecorder, &TraceRecorder::pollFinished);
    // recordAction was made by createToolBar above, which this connection needs; it unchecks the
    // button when recording stops on its own, as after a write failure.
    connect(traceRecorder, &TraceRecorder::recordingChanged, recordAction, &QAction::setChecked);
    connect(traceRecorder, &TraceRecorder::failed, this, &ChartColumn::notice);
}

ChartColumn::~ChartColumn() = default;

void ChartColumn::useTraceTypes()
{
    QList<int> types;
    // Through quint8, so types above 127 are offered to the capture as positive numbers.
    for (char type : *tracing->traceTypes())
        types << quint8(type);
    captureTab->setOfferedTypes(types);
    traceRecorder->setTypes(*tracing->traceTypes());
    // What polling reads, straight to standard output, not through the message channel; like
    // the diagnostic lines, not under --quiet.
    if (!Diagnostic::isEnabled(QtDebugMsg))
        return;
    // Each line is flushed, so through a pipe it appears in order with the diagnostic lines.
    std::printf("TraceCommand->size(): %d\n", int(types.size()));
    std::fflush(stdout);
    for (int type : types) {
        std::printf("TraceCommand: %d\n", type);
        std::fflush(stdout);
    }
}

QToolBar* ChartColumn::createToolBar()
{
    auto* bar = new QToolBar;
    bar->setObjectName(QStringLiteral("tbCharts"));
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // Each action gets its shortcut shown in the tooltip in the platform's own notation, for
    // example "Ctrl+T".
    auto action = [this, bar](const QString& text, const QKeySequence& key, const char* name,
                              const QString& what) {
        auto* a = new QAction(text, this);
        a->setObjectName(QLatin1String(name));
        a->setShortcut(key);
        // Also while a field has the focus, anywhere in the window.
        a->setShortcutContext(Qt::WindowShortcut);
        a->setToolTip(QStringLiteral("%1 (%2)").arg(what, key.toString(QKeySequence::NativeText)));
        bar->addAction(a);
        // Added to this widget as well, so that with WindowShortcut its key works anywhere in the
        // window.
        addAction(a);
        // Reached with Tab like any button, not only by its shortcut.
        if (QWidget* button = bar->widgetForAction(a))
            button->setFocusPolicy(Qt::TabFocus);
        return a;
    };
    pollingAction = action(tr("Poll"), QKeySequence(Qt::CTRL | Qt::Key_T), "actPolling",
                           tr("Start or stop polling the live values"));
    pollingAction->setCheckable(true);
    // Stays disabled until setLinkOpen(true); pause and record do not depend on the link.
    pollingAction->setEnabled(false);
    pauseAction = action(tr("Pause view"), QKeySequence(Qt::CTRL | Qt::Key_P), "actPause",
                         tr("Hold the charts still while polling and recording go on; again "
                            "to show the newest samples"));
    pauseAction->setCheckable(true);
    recordAction = action(tr("Record to CSV"), QKeySequence(Qt::CTRL | Qt::Key_R), "actRecord",
                          tr("Write one row per poll to a CSV file; again to stop"));
    recordAction->setCheckable(true);
    auto* spacer = new QWidget;
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The spacer pushes Stop motor to the far end of the bar, away from the other three.
    bar->addWidget(spacer);
    stopMotorAction = action(tr("Stop motor"), QKeySequence(Qt::Key_Escape), "actStopMotor",
                             tr("Target velocity 0, and target current 0 in torque mode"));
    if (QWidget* button = bar->widgetForAction(stopMotorAction)) {
        button->setObjectName(QStringLiteral("btnStopMotor"));
        button->setStyleSheet(QStringLiteral("QToolButton { background-color: #d01c1c; color: "
                                             "white; font-weight: bold; padding: 3px 12px; "
                                             "border-radius: 3px; }"
                                             "QToolButton:pressed { background-color: #a00; }"));
    }

    // The check is then set from isPolling(), so a start that did not take leaves the button
    // unchecked.
    connect(pollingAction, &QAction::triggered, this, [this](bool on) {
        if (on)
            tracing->startPolling();
        else
            tracing->stopPolling();
        pollingAction->setChecked(tracing->isPolling());
    });
    // Polling started or stopped elsewhere also moves the button's check.
    connect(tracing, &WTraceController::pollingChanged, pollingAction, &QAction::setChecked);
    connect(pauseAction, &QAction::toggled, this, &ChartColumn::setPaused);
    // triggered rather than toggled: setChecked from recordingChanged does not fire it, so only a
    // click opens the dialog or stops a recording.
    connect(recordAction, &QAction::triggered, this, &ChartColumn::toggleRecording);
    connect(stopMotorAction, &QAction::triggered, this, &ChartColumn::stopMotorRequested);
    return bar;
}

void ChartColumn::setLinkOpen(bool open)
{
    pollingAction->setEnabled(open);
}

QList<QAction*> ChartColumn::liveActions() const
{
    return {pollingAction, pauseAction, recordAction, stopMotorAction};
}

int ChartColumn::liveHeight() const
{
    // The tab bar's height plus the charts' preferred height; the scroll area has no frame to add.
    return tabBar()->sizeHint().height() + chartWidget->sizeHint().height();
}

void ChartColumn::setPaused(bool paused)
{
    for (WDrawer* chartPanel : chartPanels) {
        chartPanel->setPaused(paused);
        // Leaving the pause scrolls each chart to its newest samples.
        if (!paused)
            chartPanel->scrollBar()->setValue(chartPanel->scrollBar()->maximum());
    }
}

void ChartColumn::toggleRecording(bool on)
{
    if (!on) {
        traceRecorder->stop();
        return;
    }
    // Without a file menu the proposal is made with an empty folder.
    const QString folder = fileMenu ? fileMenu->exportFolder() : QString();
    const QString path = QFileDialog::getSaveFileName(
        this, tr("Record trace values"), ProposedFileName::in(folder, QStringLiteral("trace.csv")),
        tr("CSV files (*.csv)"));
    // The click has already checked the action, so a cancelled dialog or a failed start unchecks
    // it; only a started recording is reported to the file menu.
    if (path.isEmpty() || !startRecording(path))
        recordAction->setChecked(false);
    else if (fileMenu)
        fileMenu->exportedTo(path);
}

bool ChartColumn::startRecording(const QString& path)
{
    QString error;
    if (!traceRecorder->start(path, &error)) {
        // The reason comes from the recorder's open, for example "it is a FIFO that nobody reads".
        emit notice(tr("cannot record to %1: %2").arg(path, error));
        return false;
    }
    emit notice(tr("recording to %1").arg(path));
    return true;
}

WDrawer* ChartColumn::createChartPanel(const QString& caption, char firstType,
                                       const QString& firstName, char secondType,
                                       const QString& secondName)
{
    auto* chartPanel = new WDrawer;
    chartPanel->setCapacity(10000);
    chartPanel->setYAxisCaption(caption);
    chartPanel->addChart(0, firstType, firstName, Qt::blue);
    chartPanel->addChart(0, secondType, secondName, Qt::red);
    return chartPanel;
}

void ChartColumn::startCapture(const Capture::Settings& settings)
{
    // An availability check that is not set counts as unavailable, so nothing starts and no notice
    // is given.
    if (!linkWork.available || !linkWork.available())
        return;
    // Until stopped, the capture is recorded whole as it runs: hours of it fit on disk, not in
    // memory, and nothing is lost when the window closes.
    QString recording;
    if (settings.streamed) {
        const QString folder = captureTab->captureFolder();
        // The name carries the date and time to the second, so captures started in different
        // seconds get different files.
        recording = QDir(folder).filePath(
            QStringLiteral("capture-%1.csv")
                .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))));
        captureRecord = std::make_unique<CaptureRecord>(settings.types);
        captureRecord->writeTo(recording);
        QString error;
        // When mkpath fails, open is not tried and error stays empty, hence "no such folder" in
        // the notice.
        if (!QDir().mkpath(folder) || !captureRecord->open(&error)) {
            captureRecord.reset();
            emit notice(tr("capture not started: cannot write %1: %2")
                            .arg(recording, error.isEmpty() ? tr("no such folder") : error));
            return;
        }
    }
    // The link is claimed before the run starts and handed back in captureFinished, after the last
    // sweeps are taken.
    linkWork.begin();
    captureTab->begin(settings);
    if (!recording.isEmpty())
        captureTab->setRecording(recording);
    capturing->start(*handler, settings);
    // The feed starts only once the run has started.
    captureFeed->start();
    emit busyChanged();
    emit notice(tr("capturing %1 value(s) as fast as the line allows").arg(settings.types.size()));
}

void ChartColumn::captureFinished(Capture::End end)
{
    // The timer is stopped first and one last feed is run by hand, so the final sweeps reach the
    // tab and the record before the record is closed.
    captureFeed->stop();
    Capture* capture = capturing->capture();
    feedCapture();
    if (captureRecord) {
        captureRecord->close();
        captureRecord.reset();
    }
    // recordProblem, set by feedCapture on a write failure, becomes part of the outcome and is
    // then cleared for the next capture.
    CaptureTask::Outcome outcome = CaptureTask::ended(*capture, end, recordProblem);
    recordProblem.clear();
    captureTab->finish(capture->timing(), outcome.why);
    linkWork.end();
    const QString recorded = captureTab->recordingFile();
    // A recording that was set for this capture is named in the notice, after the outcome's own
    // text.
    if (!recorded.isEmpty())
        outcome.text += tr("; recorded to %1").arg(recorded);
    emit notice(outcome.text);
}

void ChartColumn::feedCapture()
{
    Capture* capture = capturing->capture();
    if (!capture)
        return;
    // takeNew hands over only the sweeps read since the last call, so each sweep is shown and
    // recorded once.
    const QList<Capture::Sweep> sweeps = capture->takeNew();
    if (const auto fired = capture->triggeredAt())
        captureTab->setTriggerAt(*fired);
    QString error;
    // On a write failure the record is dropped and the run asked to stop; the sweeps already taken
    // are still shown below.
    if (captureRecord && !captureRecord->add(sweeps, &error)) {
        recordProblem = tr("cannot write %1: %2").arg(captureTab->recordingFile(), error);
        captureRecord.reset();
        capturing->stop();
    }
    captureTab->addSweeps(sweeps);
}
