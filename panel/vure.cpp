// SPDX-License-Identifier: GPL-3.0-or-later
#include "panel/vure.h"

#include "link/diagnostic.h"
#include "link/messagehandler.h"
#include "link/motorstop.h"
#include "link/portdevice.h"
#include "link/serialusbcommandhandler.h"
#include "link/serialusbdevice.h"
#include "link/usbserialportlist.h"
#include "module/axisparametercatalogue.h"
#include "module/linksession.h"
#include "module/motorguard.h"
#include "module/pacedstop.h"
#include "module/proposedfilename.h"
#include "module/settingscomparison.h"
#include "monitor/capturerun.h"
#include "monitor/tracerecorder.h"
#include "monitor/valuecheckerthread.h"
#include "panel/filemenu.h"
#include "panel/tuningflow.h"
#include "widgets/wcapture.h"
#include "widgets/wcommutationmode.h"
#include "widgets/wconnection.h"
#include "widgets/wcurrentcontrol.h"
#include "widgets/wdirectmode.h"
#include "widgets/wdrawer.h"
#include "widgets/wencodersettings.h"
#include "widgets/wfocstatusflagsv.h"
#include "widgets/wmotorsettings.h"
#include "widgets/wpcontrol.h"
#include "widgets/wpicontrol.h"
#include "widgets/wpositioncontrol.h"
#include "widgets/wserialconnection.h"
#include "widgets/wsettingscomparison.h"
#include "widgets/wtracecontroller.h"
#include "widgets/wtuning.h"
#include "widgets/wvelocitycontrol.h"
#include "widgets/wvelocityrampcontrol.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpacerItem>
#include <QSpinBox>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>

#include <cstdio>

namespace {

QSpacerItem* spacer()
{
    return new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// A tab page whose layout holds the given widgets, left to right or top to bottom.
template <typename Layout>
QWidget* page(Layout*& layout)
{
    auto* widget = new QWidget;
    layout = new Layout(widget);
    return widget;
}

} // namespace

VURE::VURE(QWidget* parent)
    : QWidget(parent)
{
    using C = AxisParameterCatalogue;
    using H = SerialUSBCommandHandler;

    qInstallMessageHandler(messageHandler);

    handler = new SerialUSBCommandHandler;

    auto* mainLayout = new QVBoxLayout;
    auto* topRow = new QHBoxLayout;
    topRowLayout = topRow;
    auto* chartColumn = new QVBoxLayout;

    usbConnectionPanel = new WConnection;
    usbConnectionPanel->updateDeviceList();
    serialConnectionPanel = new WSerialConnection;
    serialConnectionPanel->updateDeviceList();

    auto* mainTabs = new QTabWidget;
    mainTabs->setMinimumWidth(500);
    mainTabs->setMaximumHeight(300);
    auto* connectionTabs = new QTabWidget;
    connectionTabs->setMaximumHeight(200);

    // "Connection"
    QHBoxLayout* connectionLayout;
    mainTabs->addTab(page(connectionLayout), QStringLiteral("Connection"));
    connectionLayout->addItem(spacer());
    connectionLayout->addWidget(connectionTabs);
    connectionLayout->addItem(spacer());
    QVBoxLayout* usbLayout;
    connectionTabs->addTab(page(usbLayout), QStringLiteral("USB"));
    usbLayout->addWidget(usbConnectionPanel);
    QVBoxLayout* serialLayout;
    connectionTabs->addTab(page(serialLayout), QStringLiteral("Serial"));
    serialLayout->addWidget(serialConnectionPanel);

    // "Settings"
    QHBoxLayout* settingsLayout;
    mainTabs->addTab(page(settingsLayout), QStringLiteral("Settings"));
    motorSettings = new WMotorSettings;
    commutationMode = new WCommutationMode;
    commutationMode->setMotorBank(0);
    commutationMode->setType(char(C::CommutationMode));
    commutationMode->addMode(QStringLiteral("FOC (hall sensors)"), 6);
    commutationMode->addMode(QStringLiteral("FOC (encoder)"), 7);
    encoderSettings = new WEncoderSettings;
    traceController = new WTraceController;
    traceController->setMinimumDelay(200);
    auto* settingsColumn = new QVBoxLayout;
    auto* traceRow = new QHBoxLayout;
    settingsLayout->addWidget(motorSettings);
    settingsLayout->addWidget(encoderSettings);
    settingsLayout->addLayout(settingsColumn);
    settingsColumn->addWidget(commutationMode);
    traceRow->addItem(spacer());
    traceRow->addWidget(traceController);
    traceRow->addItem(spacer());
    settingsColumn->addLayout(traceRow);

    // "Torque mode"
    QHBoxLayout* torqueLayout;
    mainTabs->addTab(page(torqueLayout), QStringLiteral("Torque mode"));
    currentControl = new WCurrentControl;
    currentControl->setMotorBank(0);
    currentPIControl = new WPIControl(QStringLiteral("Current PI control"));
    currentPIControl->setMotorBank(0);
    currentPIControl->setTypes(char(C::CurrentP), char(C::CurrentI));
    torqueLayout->addWidget(currentControl);
    torqueLayout->addWidget(currentPIControl);

    // "Velocity mode"
    QHBoxLayout* velocityLayout;
    mainTabs->addTab(page(velocityLayout), QStringLiteral("Velocity mode"));
    velocityRampControl = createRampControl();
    velocityControl = new WVelocityControl;
    velocityControl->setMotorBank(0);
    velocityControl->setTypes(char(C::ActualVelocity), char(C::TargetVelocity));
    velocityPIControl = new WPIControl(QStringLiteral("Velocity PI control"));
    velocityPIControl->setMotorBank(0);
    velocityPIControl->setTypes(char(C::VelocityP), char(C::VelocityI));
    velocityLayout->addWidget(velocityRampControl);
    velocityLayout->addWidget(velocityControl);
    velocityLayout->addWidget(velocityPIControl);

    // "Positioning mode"
    QHBoxLayout* positioningLayout;
    mainTabs->addTab(page(positioningLayout), QStringLiteral("Positioning mode"));
    positionRampControl = createRampControl();
    positionControl = new WPositionControl;
    positionControl->setMotorBank(0);
    positionControl->setTypes(char(C::ActualPosition), char(C::TargetPosition),
                              char(C::ClearOnNullSecond), char(C::ClearOnNullFirst));
    positionPControl = new WPControl(QStringLiteral("Position P control"));
    positionPControl->setMotorBank(0);
    positionPControl->setType(char(C::PositionP));
    positioningLayout->addWidget(positionRampControl);
    positioningLayout->addWidget(positionControl);
    positioningLayout->addWidget(positionPControl);

    // "ZEVA"
    QHBoxLayout* directLayout;
    mainTabs->addTab(page(directLayout), QStringLiteral("ZEVA"));
    directMode = new WDirectMode;
    directLayout->addWidget(directMode);

    statusFlags = new WFOCStatusFlagsV;
    statusFlags->setMotorBank(0);
    statusFlags->setType(char(C::StatusFlags));

    // The tabs take what width the window has to spare.
    topRow->addWidget(mainTabs, 1);
    topRow->addWidget(statusFlags);

    // The blue chart comes first; in "Current" that is the target.
    chartPanels << createChartPanel(QStringLiteral("Velocity"), char(C::ActualVelocity),
                                    QStringLiteral("actual [rpm]"), char(C::RampVelocity),
                                    QStringLiteral("target [rpm]"));
    chartPanels << createChartPanel(QStringLiteral("Position"), char(C::ActualPosition),
                                    QStringLiteral("actual"), char(C::TargetPosition),
                                    QStringLiteral("target"));
    chartPanels << createChartPanel(QStringLiteral("Current"), char(C::TargetCurrent),
                                    QStringLiteral("target"), char(C::ActualCurrent),
                                    QStringLiteral("actual"));

    // Connections, in the order in which the handler's answers reach the panels. The
    // connection panels follow the link session's state.
    connect(usbConnectionPanel, &WConnection::openDevice, this, &VURE::openHandler);
    connect(usbConnectionPanel, &WConnection::closeDevice, this, &VURE::closeHandler);
    connect(handler, &H::refused, this, &VURE::notice);
    connect(serialConnectionPanel, &WSerialConnection::openDevice, this, &VURE::openSerialHandler);
    connect(serialConnectionPanel, &WSerialConnection::closeDevice, this,
            &VURE::closeSerialHandler);
    for (WVelocityRampControl* ramp : {velocityRampControl, positionRampControl}) {
        connect(ramp, &WValuePanel::requestValue, handler, &H::requestValue);
        connect(ramp, &WValuePanel::changeValue, handler, &H::changeValue);
        connect(handler, &H::requestedValue, ramp, &WVelocityRampControl::requestedValue);
    }
    connect(velocityControl, &WValuePanel::requestValue, handler, &H::requestValue);
    connect(velocityControl, &WValuePanel::changeValue, handler, &H::changeValue);
    connect(handler, &H::requestedValue, velocityControl, &WVelocityControl::requestedValue);
    connect(handler, &H::requestedTraceValue, velocityControl,
            &WVelocityControl::requestedTraceValue);
    connect(positionControl, &WValuePanel::requestValue, handler, &H::requestValue);
    connect(positionControl, &WValuePanel::changeValue, handler, &H::changeValue);
    connect(positionControl, &WPositionControl::doMove, handler, &H::doMove);
    connect(handler, &H::requestedValue, positionControl, &WPositionControl::requestedValue);
    connect(handler, &H::requestedTraceValue, positionControl,
            &WPositionControl::requestedTraceValue);
    connect(currentControl, &WValuePanel::requestValue, handler, &H::requestValue);
    connect(currentControl, &WValuePanel::changeValue, handler, &H::changeValue);
    connect(handler, &H::requestedValue, currentControl, &WCurrentControl::requestedValue);
    connect(handler, &H::requestedTraceValue, currentControl,
            &WCurrentControl::requestedTraceValue);
    connect(motorSettings, &WValuePanel::requestValue, handler, &H::requestValue);
    connect(motorSettings, &WValuePanel::changeValue, handler, &H::changeValue);
    connect(handler, &H::requestedValue, motorSettings, &WMotorSettings::requestedValue);
    connect(encoderSettings, &WValuePanel::requestValue, handler, &H::requestValue);
    connect(encoderSettings, &WValuePanel::changeValue, handler, &H::changeValue);
    connect(handler, &H::requestedValue, encoderSettings, &WEncoderSettings::requestedValue);
    connect(commutationMode, &WValuePanel::requestValue, handler, &H::requestValue);
    connect(commutationMode, &WValuePanel::changeValue, handler, &H::changeValue);
    connect(handler, &H::requestedValue, commutationMode, &WCommutationMode::requestedValue);
    connect(velocityPIControl, &WValuePanel::requestValue, handler, &H::requestValue);
    connect(handler, &H::requestedValue, velocityPIControl, &WPIControl::requestedValue);
    connect(velocityPIControl, &WValuePanel::changeValue, handler, &H::changeValue);
    connect(currentPIControl, &WValuePanel::requestValue, handler, &H::requestValue);
    connect(handler, &H::requestedValue, currentPIControl, &WPIControl::requestedValue);
    connect(currentPIControl, &WValuePanel::changeValue, handler, &H::changeValue);
    connect(positionPControl, &WValuePanel::requestValue, handler, &H::requestValue);
    connect(handler, &H::requestedValue, positionPControl, &WPControl::requestedValue);
    connect(positionPControl, &WValuePanel::changeValue, handler, &H::changeValue);
    connect(directMode, &WDirectMode::doRequest, handler, &H::doRequest);
    connect(handler, &H::requestResult, directMode, &WDirectMode::requestResult);
    connect(traceController, qOverload<char, QList<char>*>(&WTraceController::requestTraceValues),
            handler, &H::requestTraceValues);

    for (WDrawer* chartPanel : chartPanels) {
        connect(handler, &H::requestedTraceValue, chartPanel, &WDrawer::requestedTraceValue);
        connect(traceController, &WTraceController::start, chartPanel, &WDrawer::startDrawing);
        connect(traceController, &WTraceController::stop, chartPanel, &WDrawer::stopDrawing);
        traceController->addTraceTypes(chartPanel->traceTypes());
        chartColumn->addWidget(chartPanel);
    }

    connect(statusFlags, &WValuePanel::requestValue, handler, &H::requestValue);
    connect(handler, &H::requestedValue, statusFlags, &WFOCStatusFlagsV::requestedValue);
    connect(handler, &H::requestedTraceValue, statusFlags, &WFOCStatusFlagsV::requestedTraceValue);

    for (WValuePanel* panel :
         {static_cast<WValuePanel*>(positionControl), static_cast<WValuePanel*>(currentControl),
          static_cast<WValuePanel*>(velocityControl), static_cast<WValuePanel*>(statusFlags)})
        traceController->addTraceTypes(panel->traceTypes());
    for (WValuePanel* panel : std::initializer_list<WValuePanel*>{
             velocityRampControl, positionRampControl, velocityControl, positionControl,
             currentControl, motorSettings, encoderSettings, commutationMode, velocityPIControl,
             currentPIControl, positionPControl, statusFlags})
        connect(handler, &H::refusedParameter, panel, &WValuePanel::refusedParameter);

    // The settings above (or, in a wide window, beside) the charts, the boundary movable.
    auto* top = new QWidget;
    topColumnLayout = new QVBoxLayout(top);
    topColumnLayout->setContentsMargins(0, 0, 0, 0);
    topColumnLayout->addLayout(topRow);
    topColumnLayout->addStretch(1);
    // The live charts share the column's height; they scroll only when the window is too
    // small for all three at their least.
    auto* chartArea = new QScrollArea;
    chartArea->setObjectName(QStringLiteral("saLiveCharts"));
    chartArea->setWidgetResizable(true);
    chartArea->setFrameShape(QFrame::NoFrame);
    chartWidget = new QWidget;
    chartColumn->setContentsMargins(0, 0, 0, 0);
    chartWidget->setLayout(chartColumn);
    chartArea->setWidget(chartWidget);
    chartTabs = new QTabWidget;
    chartTabs->setObjectName(QStringLiteral("tabCharts"));
    chartTabs->addTab(chartArea, tr("Live values"));
    captureTab = new WCapture;
    captureTab->setOfferedTypes([this] {
        QList<int> types;
        for (char type : *traceController->traceTypes())
            types << quint8(type);
        return types;
    }());
    // The tuning panel above the capture: its steps are shown in the capture's plot. Like the
    // live charts, the tab scrolls rather than force its size on a small window.
    tuningPanel = new WTuning;
    auto* captureColumn = new QWidget;
    auto* captureLayout = new QVBoxLayout(captureColumn);
    captureLayout->setContentsMargins(0, 0, 0, 0);
    captureLayout->addWidget(tuningPanel);
    captureLayout->addWidget(captureTab, 1);
    auto* captureArea = new QScrollArea;
    captureArea->setObjectName(QStringLiteral("saCapture"));
    captureArea->setWidgetResizable(true);
    captureArea->setFrameShape(QFrame::NoFrame);
    captureArea->setWidget(captureColumn);
    chartTabs->addTab(captureArea, tr("Capture"));
    // The controls of live values sit where the charts are, on both tabs.
    chartTabs->setCornerWidget(createChartToolBar(), Qt::TopRightCorner);
    splitter = new QSplitter(Qt::Vertical);
    splitter->setObjectName(QStringLiteral("splMain"));
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(top);
    splitter->addWidget(chartTabs);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    mainLayout->addWidget(splitter);
    setLayout(mainLayout);

    refreshOrder = {velocityRampControl, positionRampControl, velocityControl, positionControl,
                    motorSettings,       encoderSettings,     commutationMode, currentControl,
                    velocityPIControl,   currentPIControl,    positionPControl};

    traceRecorder = new TraceRecorder(this);
    traceRecorder->setTypes(*traceController->traceTypes());
    connect(handler, &H::requestedTraceValue, traceRecorder, &TraceRecorder::requestedTraceValue);
    connect(traceController, &WTraceController::pollFinished, traceRecorder,
            &TraceRecorder::pollFinished);
    connect(traceRecorder, &TraceRecorder::recordingChanged, recordAction, &QAction::setChecked);
    connect(traceRecorder, &TraceRecorder::failed, this, &VURE::notice);
    for (WDrawer* chartPanel : chartPanels) {
        chartPanel->setPollDelay(traceController->ticker()->currentDelay());
        connect(traceController, &WTraceController::delayChanged, chartPanel,
                &WDrawer::setPollDelay);
    }

    session = new LinkSession(handler, this);
    // A write while a panel shows what the module reported is that value going back.
    session->setEchoTest(&WValuePanel::isEchoing);
    connect(
        session, &LinkSession::stateChanged, this,
        [this](LinkSession::State state, const QString& text) { showLinkState(int(state), text); });
    connect(session, &LinkSession::opened, this, &VURE::linkOpened);
    connect(session, &LinkSession::lost, this, &VURE::linkLost);
    // A module that lost what was not stored on it must not go unseen.
    connect(session, &LinkSession::notice, this, &VURE::alert);
    connect(session, &LinkSession::unstoredChanged, this, &VURE::unstoredChanged);
    // A motion target other than 0 is watched by a process that outlives this one.
    guard = new MotorGuard(this);
    connect(handler, &H::written, guard, [this](char motorBank, char type, int value) {
        if (motorBank == 0)
            guard->noteTarget(quint8(type), value);
    });
    connect(guard, &MotorGuard::failed, this, &VURE::notice);

    // A capture owns the link while it runs, on a thread of its own.
    capturing = new CaptureRun(this);
    captureFeed = new QTimer(this);
    captureFeed->setInterval(50);
    connect(captureFeed, &QTimer::timeout, this, [this] {
        if (capturing->capture())
            captureTab->addSweeps(capturing->capture()->takeNew());
    });
    connect(captureTab, &WCapture::startRequested, this, &VURE::startCapture);
    connect(captureTab, &WCapture::stopRequested, capturing, &CaptureRun::stop);
    connect(captureTab, &WCapture::notice, this, &VURE::notice);
    connect(capturing, &CaptureRun::finished, this, &VURE::captureFinished);
    connect(capturing, &CaptureRun::written, this, [this](int type, bool answered, int value) {
        if (answered)
            guard->noteTarget(type, value);
    });
    connect(capturing, &CaptureRun::motorStopEnded, this, &VURE::motorStopEnded);
    // Stop motor brings the motor to rest a few exchanges at a time; a new target the user sets
    // meanwhile is theirs, and the link that goes ends it.
    pacedStop = new PacedStop(handler, this);
    connect(pacedStop, &PacedStop::finished, this, &VURE::motorStopEnded);
    connect(handler, &H::written, pacedStop, [this](char motorBank, char type, int value) {
        if (motorBank == 0 && value != 0 &&
            (quint8(type) == C::TargetVelocity || quint8(type) == C::TargetCurrent))
            pacedStop->cancel();
    });

    TuningFlow::Hooks tuningHooks;
    tuningHooks.linkOpen = [this] { return isLinkOpen(); };
    tuningHooks.setBusy = [this](bool busy) {
        if (busy)
            beginLinkWork();
        else
            endLinkWork();
    };
    tuningHooks.notice = [this](const QString& text) { emit notice(text); };
    tuningHooks.alert = [this](const QString& text) { emit alert(text); };
    tuningHooks.confirm = [this](const QString& question) {
        return QMessageBox::question(this, tr("Run a step"), question,
                                     QMessageBox::Yes | QMessageBox::Cancel,
                                     QMessageBox::Cancel) == QMessageBox::Yes;
    };
    tuningHooks.review = [this](SettingsComparison& comparison) {
        WSettingsComparison dialog(&comparison, tr("the suggested gains"), true, this);
        dialog.setWindowTitle(tr("Apply the suggested gains"));
        return dialog.exec() == QDialog::Accepted;
    };
    tuning = new TuningFlow(tuningPanel, captureTab, handler, session, guard, tuningHooks, this);
    motorPrompt = [this] {
        QMessageBox box(QMessageBox::Warning, tr("The motor may be turning"),
                        tr("A target velocity or current other than 0 is set on the module: "
                           "the motor may be turning."),
                        QMessageBox::NoButton, this);
        QPushButton* stop = box.addButton(tr("Stop the motor"), QMessageBox::AcceptRole);
        QPushButton* leave = box.addButton(tr("Leave it running"), QMessageBox::DestructiveRole);
        box.addButton(QMessageBox::Cancel);
        box.setDefaultButton(stop);
        box.exec();
        return box.clickedButton() == stop    ? MotorChoice::Stop
               : box.clickedButton() == leave ? MotorChoice::Leave
                                              : MotorChoice::Cancel;
    };
    unstoredPrompt = [this](const QStringList& changes) {
        QMessageBox box(QMessageBox::Question, tr("Changes not stored"),
                        changes.size() == 1
                            ? tr("1 change written to the module is not stored on it and is "
                                 "lost when the module is switched off.")
                            : tr("%1 changes written to the module are not stored on it and "
                                 "are lost when the module is switched off.")
                                  .arg(changes.size()),
                        QMessageBox::NoButton, this);
        box.setDetailedText(changes.join(QLatin1Char('\n')));
        QPushButton* store = box.addButton(tr("Store on the module"), QMessageBox::AcceptRole);
        QPushButton* leave = box.addButton(tr("Leave unstored"), QMessageBox::DestructiveRole);
        box.addButton(QMessageBox::Cancel);
        box.setDefaultButton(store);
        box.exec();
        return box.clickedButton() == store   ? UnstoredChoice::Store
               : box.clickedButton() == leave ? UnstoredChoice::Leave
                                              : UnstoredChoice::Cancel;
    };
    FileMenu::Hooks fileHooks;
    fileHooks.refusedWhileBusy = [this](const QString& what) {
        return refusedWhileCapturing(what);
    };
    fileHooks.holdPolling = [this] {
        const bool wasPolling = traceController->isPolling();
        traceController->setLinkOpen(false);
        return wasPolling;
    };
    fileHooks.releasePolling = [this](bool wasPolling) {
        updateControls();
        if (wasPolling)
            traceController->startPolling();
    };
    fileMenu = new FileMenu(handler, session, this, std::move(fileHooks));
    connect(fileMenu, &FileMenu::notice, this, &VURE::notice);

    writeTraceList();
    showLinkState(int(LinkSession::State::Closed), session->stateText());
}

QToolBar* VURE::createChartToolBar()
{
    auto* bar = new QToolBar;
    bar->setObjectName(QStringLiteral("tbCharts"));
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    auto action = [this, bar](const QString& text, const QKeySequence& key, const char* name,
                              const QString& what) {
        auto* a = new QAction(text, this);
        a->setObjectName(QLatin1String(name));
        a->setShortcut(key);
        // Also while a field has the focus, anywhere in the window.
        a->setShortcutContext(Qt::WindowShortcut);
        a->setToolTip(QStringLiteral("%1 (%2)").arg(what, key.toString(QKeySequence::NativeText)));
        bar->addAction(a);
        addAction(a);
        return a;
    };
    pollingAction = action(tr("Poll"), QKeySequence(Qt::CTRL | Qt::Key_T), "actPolling",
                           tr("Start or stop polling the live values"));
    pollingAction->setCheckable(true);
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

    connect(pollingAction, &QAction::triggered, this, [this](bool on) {
        if (on)
            traceController->startPolling();
        else
            traceController->stopPolling();
        pollingAction->setChecked(traceController->isPolling());
    });
    connect(traceController, &WTraceController::pollingChanged, pollingAction,
            &QAction::setChecked);
    connect(this, &VURE::linkStateChanged, pollingAction,
            [this] { pollingAction->setEnabled(isLinkOpen()); });
    connect(pauseAction, &QAction::toggled, this, &VURE::setPaused);
    connect(recordAction, &QAction::triggered, this, &VURE::toggleRecording);
    connect(stopMotorAction, &QAction::triggered, this, &VURE::stopMotor);
    return bar;
}

QList<QAction*> VURE::chartActions() const
{
    return {pollingAction, pauseAction, recordAction, stopMotorAction};
}

void VURE::setPaused(bool paused)
{
    for (WDrawer* chartPanel : chartPanels) {
        chartPanel->setPaused(paused);
        if (!paused)
            chartPanel->scrollBar()->setValue(chartPanel->scrollBar()->maximum());
    }
}

void VURE::toggleRecording(bool on)
{
    if (!on) {
        traceRecorder->stop();
        return;
    }
    const QString path = QFileDialog::getSaveFileName(
        this, tr("Record trace values"),
        ProposedFileName::in(fileMenu->exportFolder(), QStringLiteral("trace.csv")),
        tr("CSV files (*.csv)"));
    if (path.isEmpty() || !startRecording(path))
        recordAction->setChecked(false);
    else
        fileMenu->exportedTo(path);
}

bool VURE::startRecording(const QString& path)
{
    QString error;
    if (!traceRecorder->start(path, &error)) {
        emit notice(tr("cannot record to %1: %2").arg(path, error));
        return false;
    }
    emit notice(tr("recording to %1").arg(path));
    return true;
}

void VURE::stopMotor()
{
    // What the user was typing is not what they meant now.
    if (auto* box = qobject_cast<QSpinBox*>(QApplication::focusWidget()))
        box->setValue(box->value());
    const auto word = statusFlags->statusWord();
    StopSequence::Options options;
    // The torque goes too unless the module is known not to be in torque mode: once the velocity
    // loop has braked the motor, so that it does not coast.
    options.release = !word || (*word & (1u << WFOCStatusFlagsV::TorqueModeBit));
    if (tuning->isRunning()) {
        // The step or the tuning ends at its next exchange and brings the motor to rest.
        tuning->stop();
        emit notice(tr("motor stop sent"));
        return;
    }
    if (capturing->isRunning()) {
        // The capture has the link: the stop goes out between two of its exchanges.
        capturing->stopMotorBetweenExchanges(options);
        emit notice(tr("motor stop sent"));
        return;
    }
    if (!isLinkOpen()) {
        emit notice(tr("motor stop: not connected"));
        return;
    }
    // Pressed again, it starts again: its first write is the urgent one.
    pacedStop->cancel();
    pacedStop->start(options);
    if (pacedStop->isRunning())
        emit notice(tr("motor stop sent; bringing the motor to rest"));
}

void VURE::motorStopEnded(bool stopped, const QString& failure)
{
    using C = AxisParameterCatalogue;
    if (!stopped) {
        // The guard keeps watching: a crash or a kill of this window still stops the motor.
        emit alert(tr("the motor could not be stopped (%1)").arg(failure));
        return;
    }
    guard->noteTarget(C::TargetVelocity, 0);
    guard->noteTarget(C::TargetCurrent, 0);
    // The motion panels show the targets the module holds now.
    if (isLinkOpen() && !linkBusy()) {
        handler->read(0, char(C::TargetVelocity));
        handler->read(0, char(C::TargetCurrent));
    }
    emit notice(tr("motor stopped"));
}

WDrawer* VURE::createChartPanel(const QString& caption, char firstType, const QString& firstName,
                                char secondType, const QString& secondName)
{
    auto* chartPanel = new WDrawer;
    chartPanel->setCapacity(10000);
    chartPanel->setYAxisCaption(caption);
    chartPanel->addChart(0, firstType, firstName, Qt::blue);
    chartPanel->addChart(0, secondType, secondName, Qt::red);
    return chartPanel;
}

WVelocityRampControl* VURE::createRampControl()
{
    auto* ramp = new WVelocityRampControl(QStringLiteral("Velocity ramp control"));
    ramp->setMotorBank(0);
    ramp->setMaxVelocityLabel(QStringLiteral("Max. velocity [rpm]"));
    ramp->setAccelerationLabel(QStringLiteral("Accel.[rpm/s]"));
    ramp->setTypes(char(AxisParameterCatalogue::MaxRampVelocity),
                   char(AxisParameterCatalogue::Acceleration),
                   char(AxisParameterCatalogue::EnableVelocityRamp));
    return ramp;
}

VURE::~VURE()
{
    // Work on the link ends before the handler it uses goes.
    endCapture();
    pacedStop->cancel();
    // A motor still marked turning (or values not yet put back) is the guard's from here on,
    // while its port is still there to be left to it.
    delete guard;
    guard = nullptr;
    delete handler;
}

int VURE::fullHeight() const
{
    const QMargins margins = layout()->contentsMargins();
    return margins.top() + topRowLayout->sizeHint().height() + splitter->handleWidth() +
           chartTabs->tabBar()->sizeHint().height() + chartWidget->sizeHint().height() +
           margins.bottom();
}

void VURE::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Side by side where the window is wide enough for the settings and the charts at once.
    const Qt::Orientation wanted = width() >= WideLayoutWidth ? Qt::Horizontal : Qt::Vertical;
    if (wanted == splitter->orientation())
        return;
    splitterStates[splitter->orientation()] = splitter->saveState();
    splitter->setOrientation(wanted);
    // Side by side, the status flags go under the tabs, where the column has room, and leave
    // the width to the charts; one above the other, they stand beside the tabs.
    if (wanted == Qt::Horizontal) {
        topRowLayout->removeWidget(statusFlags);
        topColumnLayout->insertWidget(1, statusFlags, 0, Qt::AlignLeft);
    } else {
        topColumnLayout->removeWidget(statusFlags);
        static_cast<QBoxLayout*>(topRowLayout)->addWidget(statusFlags);
    }
    if (!splitterStates.value(wanted).isEmpty()) {
        splitter->restoreState(splitterStates.value(wanted));
        return;
    }
    // At first the settings get the room their pages ask for, the charts all the rest.
    QWidget* top = splitter->widget(0);
    const int total = wanted == Qt::Horizontal ? width() : height();
    const int settings =
        wanted == Qt::Horizontal ? top->sizeHint().width() : top->minimumSizeHint().height();
    splitter->setSizes({settings, qMax(0, total - settings)});
}

QByteArray VURE::splitterState(Qt::Orientation orientation) const
{
    return orientation == splitter->orientation() ? splitter->saveState()
                                                  : splitterStates.value(orientation);
}

void VURE::restoreSplitterState(Qt::Orientation orientation, const QByteArray& state)
{
    splitterStates[orientation] = state;
    if (orientation == splitter->orientation() && !state.isEmpty())
        splitter->restoreState(state);
}

void VURE::writeTraceList()
{
    // Straight to standard output, not through the message channel.
    const QList<char>& list = *traceController->traceTypes();
    std::printf("TraceCommand->size(): %d\n", int(list.size()));
    std::fflush(stdout);
    for (char type : list) {
        std::printf("TraceCommand: %d\n", int(quint8(type)));
        std::fflush(stdout);
    }
}

void VURE::openHandler(const QString& name)
{
    openLink(LinkOwner::Usb, name, 0);
}

void VURE::closeHandler()
{
    // Disconnect also ends the wait for the port to come back.
    if (linkOwner == LinkOwner::Usb)
        closeLink();
}

void VURE::openSerialHandler(const QString& name, int baudrate, int address)
{
    if (name.isEmpty())
        return;
    Diagnostic() << "baudrate: " << baudrate << "   address: " << address;
    openLink(LinkOwner::Serial, name, baudrate);
}

void VURE::closeSerialHandler()
{
    if (linkOwner == LinkOwner::Serial)
        closeLink();
}

QString VURE::linkState() const
{
    return session->stateText();
}

bool VURE::isLinkOpen() const
{
    return session->isOpen();
}

bool VURE::isReconnecting() const
{
    return session->isWaiting();
}

QString VURE::lastPort() const
{
    return session->port();
}

int VURE::lastBaudRate() const
{
    return session->baudRate();
}

void VURE::openLink(LinkOwner owner, const QString& name, int baudrate)
{
    if (name.isEmpty())
        return;
    endCapture();
    if (isLinkOpen() && !confirmLeaving()) {
        // The user kept the link: the panel that asked goes back to how it was.
        showPanel(owner, &WConnection::deviceClosed, &WSerialConnection::deviceClosed);
        showPanel(linkOwner, &WConnection::deviceOpened, &WSerialConnection::deviceOpened);
        return;
    }
    // Polling comes back with the link only when this is the link that was lost.
    if (!session->isWaiting() || name != session->port() || baudrate != session->baudRate())
        resumePolling = false;
    linkOwner = owner;
    session->open(name, baudrate);
}

void VURE::showPanel(LinkOwner owner, void (WConnection::*usbState)(),
                     void (WSerialConnection::*serialState)())
{
    if (owner == LinkOwner::Usb)
        (usbConnectionPanel->*usbState)();
    else if (owner == LinkOwner::Serial)
        (serialConnectionPanel->*serialState)();
}

void VURE::closeLink()
{
    endCapture();
    if (isLinkOpen() && !confirmLeaving()) {
        showPanel(linkOwner, &WConnection::deviceOpened, &WSerialConnection::deviceOpened);
        return;
    }
    resumePolling = false;
    session->close();
}

void VURE::showLinkState(int stateNumber, const QString& text)
{
    const auto state = LinkSession::State(stateNumber);
    // One link at a time: the panel that did not ask shows itself unconnected.
    usbConnectionPanel->deviceClosed();
    serialConnectionPanel->deviceClosed();
    if (state == LinkSession::State::Closed)
        linkOwner = LinkOwner::None;
    else if (state == LinkSession::State::Waiting)
        showPanel(linkOwner, &WConnection::deviceWaiting, &WSerialConnection::deviceWaiting);
    else
        showPanel(linkOwner, &WConnection::deviceOpened, &WSerialConnection::deviceOpened);
    const bool open = state == LinkSession::State::Open;
    if (!open)
        pacedStop->cancel();
    guard->setDevice(open ? handler->currentDevice() : nullptr);
    setLiveStale(!open);
    updateControls();
    emit linkStateChanged(text);
}

void VURE::updateControls()
{
    const bool open = isLinkOpen();
    const bool busy = linkBusy();
    const QString why = busy ? tr("A capture or a step is running: it has the link until it ends "
                                  "(Esc stops it).")
                             : QString();
    traceController->setLinkOpen(open && !busy);
    for (WValuePanel* panel : std::as_const(refreshOrder))
        panel->setLinkOpen(open && !busy, why);
    WValuePanel::setControlsOnline(directMode, open && !busy, why);
    captureTab->setLinkOpen(open && !tuning->isRunning());
    tuning->updateState();
    if (capturing->isRunning())
        tuningPanel->setState(open, true, false, false);
}

bool VURE::refusedWhileCapturing(const QString& what)
{
    if (!linkBusy())
        return false;
    emit notice(capturing->isRunning()
                    ? tr("%1 not started: a capture is running").arg(what)
                    : tr("%1 not started: a step response or tuning run is running").arg(what));
    return true;
}

bool VURE::linkBusy() const
{
    return capturing->isRunning() || tuning->isRunning();
}

void VURE::beginLinkWork()
{
    // Polling would come between the work's exchanges: it waits and resumes after.
    resumeAfterCapture = traceController->isPolling();
    traceController->setLinkOpen(false);
    session->beginOperation();
    updateControls();
}

void VURE::endLinkWork()
{
    session->endOperation();
    updateControls();
    if (resumeAfterCapture && isLinkOpen())
        traceController->startPolling();
    resumeAfterCapture = false;
}

void VURE::startCapture(const Capture::Settings& settings)
{
    if (!isLinkOpen() || linkBusy())
        return;
    beginLinkWork();
    captureTab->begin(settings);
    capturing->start(*handler, settings);
    captureFeed->start();
    updateControls();
    emit notice(tr("capturing %1 value(s) as fast as the line allows").arg(settings.types.size()));
}

void VURE::captureFinished(Capture::End end)
{
    captureFeed->stop();
    Capture* capture = capturing->capture();
    captureTab->addSweeps(capture->takeNew());
    const Capture::Timing timing = capture->timing();
    captureTab->finish(timing, end == Capture::End::LinkFailed ? capture->failure() : QString());
    endLinkWork();
    switch (end) {
    case Capture::End::LinkFailed:
        emit notice(tr("capture ended early: %1; %2 sweeps kept")
                        .arg(capture->failure())
                        .arg(timing.sweeps));
        break;
    case Capture::End::TriggerNotFired:
        emit notice(tr("capture: the trigger never fired"));
        break;
    case Capture::End::Completed:
    case Capture::End::Stopped:
        emit notice(tr("captured %1 sweeps: %2 sweeps/s, largest interval %3 ms")
                        .arg(timing.sweeps)
                        .arg(timing.sweepsPerSecond, 0, 'f', 1)
                        .arg(timing.maxIntervalMs, 0, 'f', 3));
        break;
    }
}

void VURE::linkOpened(bool reconnected)
{
    updateAllValues();
    if (!reconnected || !isLinkOpen())
        return;
    // A target set before the loss and never taken back is still the module's: that stays in
    // sight until the user has seen it.
    const QString path = LinkSession::shownPath(session->port());
    if (guard->isMotorTurning())
        emit alert(tr("reconnected to %1; the motor may still be turning (Stop motor stops it)")
                       .arg(path));
    else
        emit notice(tr("reconnected to %1").arg(path));
    if (resumePolling)
        traceController->startPolling();
    resumePolling = false;
}

void VURE::linkLost()
{
    // Polling that waits for a capture, a step or a tuning is the user's polling all the same.
    if (traceController->isPolling() || resumeAfterCapture) {
        resumePolling = true;
        session->addLossNote(tr("polling stopped"));
    }
    traceController->setLinkOpen(false);
}

void VURE::setLiveStale(bool stale)
{
    for (WValuePanel* panel :
         {static_cast<WValuePanel*>(velocityControl), static_cast<WValuePanel*>(positionControl),
          static_cast<WValuePanel*>(currentControl), static_cast<WValuePanel*>(statusFlags)})
        panel->setLiveStale(stale);
}

void VURE::updateAllValues()
{
    for (WValuePanel* panel : refreshOrder)
        panel->updateValues();
}

void VURE::proposePort(const QString& name, int baudrate)
{
    if (baudrate > 0) {
        serialConnectionPanel->proposePort(name, baudrate);
        return;
    }
    // The stable name of a USB port survives re-plugging and a changed order of devices.
    const QStringList stable = UsbSerialPortList::stableNamesOf(name);
    usbConnectionPanel->proposePort(stable.isEmpty() ? name : stable.first());
}

void VURE::setUnstoredPrompt(std::function<UnstoredChoice(const QStringList&)> prompt)
{
    unstoredPrompt = std::move(prompt);
}

QStringList VURE::unstoredChanges() const
{
    return session->unstoredChanges();
}

void VURE::setMotorPrompt(std::function<MotorChoice()> prompt)
{
    motorPrompt = std::move(prompt);
}

void VURE::endCapture()
{
    capturing->stopAndWait();
    tuning->stopAndWait();
}

bool VURE::confirmLeaving()
{
    endCapture();
    return confirmLeavingMotor() && confirmLeavingUnstored();
}

bool VURE::confirmLeavingMotor()
{
    if (!guard->isMotorTurning() || !isLinkOpen())
        return true;
    switch (motorPrompt()) {
    case MotorChoice::Stop:
        stopMotorUnattended();
        return true;
    case MotorChoice::Leave:
        // The user's choice: the guard leaves without stopping anything.
        guard->forget();
        return true;
    case MotorChoice::Cancel:
        break;
    }
    return false;
}

void VURE::stopMotorUnattended()
{
    endCapture();
    pacedStop->cancel();
    if (!guard->isMotorTurning() || !isLinkOpen())
        return;
    // Whatever mode the module is in: braked, then the torque released, each write read back.
    const StopSequence stop = MotorStop::run(*handler, {});
    motorStopEnded(stop.stopped(), QString::fromStdString(stop.stopFailure()));
}

bool VURE::confirmLeavingUnstored()
{
    if (session->unstoredCount() == 0 || !isLinkOpen())
        return true;
    switch (unstoredPrompt(unstoredChanges())) {
    case UnstoredChoice::Store:
        return fileMenu->storeOrRestore(false);
    case UnstoredChoice::Leave:
        return true;
    case UnstoredChoice::Cancel:
        break;
    }
    return false;
}

void VURE::exportSettingsToZEVA()
{
    fileMenu->exportScript();
}

void VURE::exportSettings()
{
    fileMenu->exportSettings();
}

void VURE::importSettings()
{
    fileMenu->importSettings();
}

void VURE::compareSettings()
{
    fileMenu->compareSettings();
}

void VURE::importSettingsFrom(const QString& path)
{
    fileMenu->importFrom(path);
}

void VURE::compareSettingsWith(const QString& path)
{
    fileMenu->compareWith(path);
}

void VURE::storeActualValues()
{
    fileMenu->storeOrRestore(false);
}

void VURE::restoreActualValues()
{
    fileMenu->storeOrRestore(true);
}

void VURE::setComparisonReview(
    std::function<bool(SettingsComparison&, const QString&, bool)> review)
{
    fileMenu->setReview(std::move(review));
}

void VURE::setFolders(const QString& exportFolder, const QString& importFolder)
{
    fileMenu->setFolders(exportFolder, importFolder);
}

QString VURE::exportFolder() const
{
    return fileMenu->exportFolder();
}

QString VURE::importFolder() const
{
    return fileMenu->importFolder();
}
