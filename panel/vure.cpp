// SPDX-License-Identifier: GPL-3.0-or-later
#include "panel/vure.h"

#include "link/diagnostic.h"
#include "link/messagehandler.h"
#include "link/serialusbcommandhandler.h"
#include "module/axisparametercatalogue.h"
#include "module/linksession.h"
#include "monitor/capturerun.h"
#include "panel/chartcolumn.h"
#include "panel/filemenu.h"
#include "panel/linkcontrol.h"
#include "panel/mainsplitter.h"
#include "panel/moduleswitch.h"
#include "panel/motorcontrol.h"
#include "panel/tuningflow.h"
#include "widgets/wcapture.h"
#include "widgets/wcommutationmode.h"
#include "widgets/wconnection.h"
#include "widgets/wcurrentcontrol.h"
#include "widgets/wdirectmode.h"
#include "widgets/wencodersettings.h"
#include "widgets/wfocstatusflagsv.h"
#include "widgets/wmotorsettings.h"
#include "widgets/wpcontrol.h"
#include "widgets/wpicontrol.h"
#include "widgets/wpositioncontrol.h"
#include "widgets/wserialconnection.h"
#include "widgets/wtracecontroller.h"
#include "widgets/wtuning.h"
#include "widgets/wvelocitycontrol.h"
#include "widgets/wvelocityrampcontrol.h"

#include <QApplication>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

// A value panel's reads and writes go to the handler, and the values read come back to it.
template <typename Panel>
void VURE::wire(Panel* panel)
{
    using H = SerialUSBCommandHandler;
    // Reads go through panelRead, which drops them while the link is busy, and writes go through
    // panelWrite, which slips them between a capture's exchanges. The handler's requestedValue
    // reaches every panel wired here.
    connect(panel, &WValuePanel::requestValue, this, &VURE::panelRead);
    connect(panel, &WValuePanel::changeValue, this, &VURE::panelWrite);
    connect(handler, &H::requestedValue, panel, &Panel::requestedValue);
}

VURE::VURE(QWidget* parent)
    : QWidget(parent)
{
    using H = SerialUSBCommandHandler;

    // Qt's message handler is process-wide; installing it first means messages from the rest of
    // this construction already go through it.
    qInstallMessageHandler(messageHandler);

    // The handler has no Qt parent. The destructor deletes it by hand, after the motor.
    handler = new SerialUSBCommandHandler;

    auto* mainTabs = new SettingsTabs;
    panels = mainTabs->panels();

    // The status flags panel is kept apart from refreshOrder. It is wired straight to the handler
    // further down, not through wire().
    statusFlags = panels.statusFlags;

    // The charts trace first: theirs are the first values of every poll.
    chartColumn = new ChartColumn(handler, panels.traceController);

    // Connections, in the order in which the handler's answers reach the panels. The
    // connection panels follow the link session's state.
    connect(panels.usbConnectionPanel, &WConnection::openDevice, this, &VURE::openHandler);
    connect(panels.usbConnectionPanel, &WConnection::closeDevice, this, &VURE::closeHandler);
    connect(handler, &H::refused, this, &VURE::notice);
    connect(panels.serialConnectionPanel, &WSerialConnection::openDevice, this,
            &VURE::openSerialHandler);
    connect(panels.serialConnectionPanel, &WSerialConnection::closeDevice, this,
            &VURE::closeSerialHandler);
    const SettingsTabs::Panels& p = panels;
    wire(p.velocityRampControl);
    wire(p.positionRampControl);
    wire(p.velocityControl);
    // The three motion panels also take trace values, which are the values a poll returns, besides
    // their ordinary read answers.
    connect(handler, &H::requestedTraceValue, p.velocityControl,
            &WVelocityControl::requestedTraceValue);
    wire(p.positionControl);
    connect(p.positionControl, &WPositionControl::doMove, handler, &H::doMove);
    connect(handler, &H::requestedTraceValue, p.positionControl,
            &WPositionControl::requestedTraceValue);
    wire(p.currentControl);
    connect(handler, &H::requestedTraceValue, p.currentControl,
            &WCurrentControl::requestedTraceValue);
    wire(p.motorSettings);
    wire(p.encoderSettings);
    wire(p.commutationMode);
    wire(p.velocityPIControl);
    wire(p.currentPIControl);
    wire(p.positionPControl);
    // Direct-mode requests go straight to the handler, so neither panelWrite's capture routing nor
    // panelRead's busy check applies to them.
    connect(panels.directMode, &WDirectMode::doRequest, handler, &H::doRequest);
    connect(handler, &H::requestResult, panels.directMode, &WDirectMode::requestResult);
    connect(panels.traceController,
            qOverload<char, QList<char>*>(&WTraceController::requestTraceValues), handler,
            &H::requestTraceValues);

    // The flags panel's reads bypass panelRead, so they are sent even while a capture or tuning
    // run holds the link.
    connect(statusFlags, &WValuePanel::requestValue, handler, &H::requestValue);
    connect(handler, &H::requestedValue, statusFlags, &WFOCStatusFlagsV::requestedValue);
    connect(handler, &H::requestedTraceValue, statusFlags, &WFOCStatusFlagsV::requestedTraceValue);

    // Every trace type of the four live panels must be registered before useTraceTypes below,
    // which takes up the set as it stands.
    for (WValuePanel* panel : std::initializer_list<WValuePanel*>{
             p.positionControl, p.currentControl, p.velocityControl, statusFlags})
        p.traceController->addTraceTypes(panel->traceTypes());
    chartColumn->useTraceTypes();
    // A refused parameter is announced to all twelve value panels, flags included.
    for (WValuePanel* panel : std::initializer_list<WValuePanel*>{
             p.velocityRampControl, p.positionRampControl, p.velocityControl, p.positionControl,
             p.currentControl, p.motorSettings, p.encoderSettings, p.commutationMode,
             p.velocityPIControl, p.currentPIControl, p.positionPControl, statusFlags})
        connect(handler, &H::refusedParameter, panel, &WValuePanel::refusedParameter);

    // The settings above (or, in a wide window, beside) the charts, the boundary movable.
    splitter = new MainSplitter(mainTabs, statusFlags, chartColumn);
    auto* mainLayout = new QVBoxLayout(this);
    mainLayout->addWidget(splitter);

    // These eleven panels are the ones updateAllValues reads, in this order, and the ones
    // updateControls switches on and off. The flags panel and direct mode are not among them.
    refreshOrder = {
        panels.velocityRampControl, panels.positionRampControl, panels.velocityControl,
        panels.positionControl,     panels.motorSettings,       panels.encoderSettings,
        panels.commutationMode,     panels.currentControl,      panels.velocityPIControl,
        panels.currentPIControl,    panels.positionPControl};

    connect(chartColumn, &ChartColumn::stopMotorRequested, this, &VURE::stopMotor);
    connect(chartColumn, &ChartColumn::notice, this, &VURE::notice);
    // chartColumn is the lambda's context, so the connection goes away with the chart column.
    connect(this, &VURE::linkStateChanged, chartColumn,
            [this] { chartColumn->setLinkOpen(isLinkOpen()); });

    motor = new MotorControl(handler, this);
    connect(motor, &MotorControl::notice, this, &VURE::notice);
    connect(motor, &MotorControl::alert, this, &VURE::alert);
    // This one guard is shared by LinkControl, TuningFlow and ModuleSwitch.
    MotorGuard* guard = motor->guard();
    LinkControl::Hooks linkHooks;
    // A capture or tuning run is ended before anything is asked. A closed link may be left at
    // once; an open one goes through the motor and unstored-values questions.
    linkHooks.mayLeave = [this] {
        endCapture();
        return !isLinkOpen() || confirmLeaving();
    };
    // LinkControl learns whether polling is waiting to resume after link work, as beginLinkWork
    // recorded it.
    linkHooks.pollingHeld = [this] { return resumeAfterCapture; };
    linkHooks.readAll = [this] { updateAllValues(); };
    linkControl = new LinkControl(handler, p.usbConnectionPanel, p.serialConnectionPanel,
                                  p.traceController, guard, std::move(linkHooks), this);
    session = linkControl->session();
    connect(linkControl, &LinkControl::stateChanged, this, &VURE::showLinkState);
    connect(linkControl, &LinkControl::notice, this, &VURE::notice);
    connect(linkControl, &LinkControl::alert, this, &VURE::alert);
    connect(session, &LinkSession::unstoredChanged, this, &VURE::unstoredChanged);

    ChartColumn::LinkWork captureWork;
    // A capture may start only on an open link that no capture or tuning run already holds.
    captureWork.available = [this] { return isLinkOpen() && !linkBusy(); };
    captureWork.begin = [this] { beginLinkWork(); };
    captureWork.end = [this] { endLinkWork(); };
    chartColumn->setLinkWork(std::move(captureWork));
    // When a capture starts or ends, the panels' enabled state and their "why" text follow at
    // once.
    connect(chartColumn, &ChartColumn::busyChanged, this, &VURE::updateControls);
    connect(chartColumn, &ChartColumn::motorStopEnded, motor, &MotorControl::stopEnded);

    TuningFlow::Hooks tuningHooks;
    tuningHooks.linkOpen = [this] { return isLinkOpen(); };
    // The tuning flow takes the link the same way a capture does: polling pauses, the session
    // marks an operation, and the controls update.
    tuningHooks.setBusy = [this](bool busy) {
        if (busy)
            beginLinkWork();
        else
            endLinkWork();
    };
    tuningHooks.notice = [this](const QString& text) { emit notice(text); };
    tuningHooks.alert = [this](const QString& text) { emit alert(text); };
    // confirm and review are left empty here; TuningFlow's setConfirm and setReview can fill them
    // later.
    tuning = new TuningFlow(chartColumn->tuningPanel(), chartColumn->capturePanel(), handler,
                            session, guard, tuningHooks, this);
    // The motor control is told about the session, the tuning flow and the capture run.
    motor->setWork(session, tuning, chartColumn->captureRun());
    // By default both leaving questions are dialogs with this widget as parent. setMotorPrompt and
    // setUnstoredPrompt replace them.
    motorPrompt = [this] { return LeavingPrompt::askMotor(this); };
    unstoredPrompt = [this](const QStringList& changes) {
        return LeavingPrompt::askUnstored(this, changes);
    };
    FileMenu::Hooks fileHooks;
    fileHooks.refusedWhileBusy = [this](const QString& what) {
        return refusedWhileCapturing(what);
    };
    // Polling is switched off for a file operation, and whether it was running is returned.
    // releasePolling gets that value back and restarts polling only if it was true.
    fileHooks.holdPolling = [this] {
        const bool wasPolling = panels.traceController->isPolling();
        panels.traceController->setLinkOpen(false);
        return wasPolling;
    };
    fileHooks.releasePolling = [this](bool wasPolling) {
        updateControls();
        if (wasPolling)
            panels.traceController->startPolling();
    };
    // FileMenu receives fileHooks before the hooks are moved into ModuleSwitch. The move has to
    // come last.
    fileMenu = new FileMenu(handler, session, this, fileHooks);
    moduleSwitch = new ModuleSwitch(
        handler, session, p.serialConnectionPanel, guard, fileMenu, this, std::move(fileHooks),
        [this] { updateAllValues(); }, this);
    connect(moduleSwitch, &ModuleSwitch::notice, this, &VURE::notice);
    connect(fileMenu, &FileMenu::notice, this, &VURE::notice);
    chartColumn->setFileMenu(fileMenu);

    // This runs once every connection above exists, so the link state it reports reaches all of
    // them.
    linkControl->refresh();
}

bool VURE::startRecording(const QString& path)
{
    return chartColumn->startRecording(path);
}

void VURE::stopMotor()
{
    // What the user was typing is not what they meant now.
    if (auto* box = qobject_cast<QSpinBox*>(QApplication::focusWidget()))
        box->setValue(box->value());
    // The stop is passed the status word the flags panel last showed.
    motor->stop(statusFlags->statusWord());
}

VURE::~VURE()
{
    // Work on the link ends before the handler it uses goes.
    endCapture();
    // A motor still marked turning (or values not yet put back) is the guard's from here on,
    // while its port is still there to be left to it.
    delete motor;
    motor = nullptr;
    delete handler;
}

int VURE::fullHeight() const
{
    // For example, margins of 9 and 9 with a settings height of 400 and a live chart height of 300
    // give 718.
    const QMargins margins = layout()->contentsMargins();
    return margins.top() + splitter->settingsHeight() + chartColumn->liveHeight() +
           margins.bottom();
}

void VURE::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The splitter picks its arrangement from the new width and height, measured against
    // WideLayoutWidth.
    splitter->fit(width(), height(), WideLayoutWidth);
}

QByteArray VURE::splitterState(Qt::Orientation orientation) const
{
    return splitter->state(orientation);
}

void VURE::restoreSplitterState(Qt::Orientation orientation, const QByteArray& state)
{
    splitter->restore(orientation, state);
}

void VURE::openHandler(const QString& name)
{
    linkControl->openUsb(name);
}

void VURE::closeHandler()
{
    linkControl->closeUsb();
}

void VURE::openSerialHandler(const QString& name, int baudrate, int address)
{
    // With an empty port name nothing is opened, and the module address stays as it was.
    if (name.isEmpty())
        return;
    Diagnostic() << "baudrate: " << baudrate << "   address: " << address;
    // Every frame of this link goes to that module.
    session->setModule(std::uint8_t(std::clamp(address, 0, 255)));
    linkControl->openSerial(name, baudrate);
}

void VURE::closeSerialHandler()
{
    linkControl->closeSerial();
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

void VURE::showLinkState(bool open, const QString& text)
{
    // When the link closes, pending motor work is cancelled and the live panels are marked stale.
    // Only then are the controls and listeners told.
    if (!open)
        motor->cancel();
    setLiveStale(!open);
    updateControls();
    emit linkStateChanged(text);
}

void VURE::updateControls()
{
    const bool open = isLinkOpen();
    const bool busy = linkBusy();
    // The explanation is given only while busy; an empty string goes with plain closed or open
    // states.
    const QString why = busy ? tr("A capture or a step is running: it has the link until it ends "
                                  "(Esc stops it).")
                             : QString();
    panels.traceController->setLinkOpen(open && !busy);
    // During a capture the motion panels stay usable (their writes go between its exchanges).
    const bool capturing = chartColumn->captureRun()->isRunning();
    for (WValuePanel* panel : std::as_const(refreshOrder)) {
        const bool motion =
            capturing && (panel == panels.velocityControl || panel == panels.currentControl);
        // Worked case: link open and a capture running. velocityControl gets (true, empty text),
        // while motorSettings gets (false, why). If a tuning run holds the link instead, capturing
        // is false and every panel here is switched off.
        panel->setLinkOpen(open && (!busy || motion), motion ? QString() : why);
    }
    WValuePanel::setControlsOnline(panels.directMode, open && !busy, why);
    // The capture panel stays usable during its own capture and goes offline only while tuning
    // runs.
    chartColumn->capturePanel()->setLinkOpen(open && !tuning->isRunning());
    tuning->updateState();
    // This is set after updateState, so during a capture these values replace whatever the flow
    // just set on the tuning panel.
    if (chartColumn->captureRun()->isRunning())
        chartColumn->tuningPanel()->setState(open, true, false, false);
}

void VURE::panelWrite(char motorBank, char type, int value)
{
    // A capture has the link: the motion panels' writes go between two of its exchanges, so
    // that a step made from the Velocity tab is caught by an armed trigger.
    if (chartColumn->captureRun()->isRunning()) {
        // Passing the type through uint8_t keeps the key in 0..255; a char of -2 becomes 254.
        chartColumn->captureRun()->sendBetweenExchanges({{int(std::uint8_t(type)), value}});
        return;
    }
    handler->changeValue(motorBank, type, value);
}

void VURE::panelRead(char motorBank, char type)
{
    // Whoever has the link reads for itself; the fields catch up when it ends.
    if (linkBusy())
        return;
    handler->requestValue(motorBank, type);
}

bool VURE::refusedWhileCapturing(const QString& what)
{
    if (!linkBusy())
        return false;
    // The notice names whichever work holds the link. A capture is checked first.
    emit notice(chartColumn->captureRun()->isRunning()
                    ? tr("%1 not started: a capture is running").arg(what)
                    : tr("%1 not started: a step response or tuning run is running").arg(what));
    return true;
}

bool VURE::linkBusy() const
{
    // Either of the two kinds of work counts as holding the link.
    return chartColumn->captureRun()->isRunning() || tuning->isRunning();
}

void VURE::beginLinkWork()
{
    // Polling would come between the work's exchanges: it waits and resumes after.
    resumeAfterCapture = panels.traceController->isPolling();
    panels.traceController->setLinkOpen(false);
    session->beginOperation();
    updateControls();
}

void VURE::endLinkWork()
{
    session->endOperation();
    // Controls are brought up to date before polling restarts, so the trace controller is back
    // online first.
    updateControls();
    if (resumeAfterCapture && isLinkOpen())
        panels.traceController->startPolling();
    resumeAfterCapture = false;
}

void VURE::setLiveStale(bool stale)
{
    // Only the four panels that show live values go stale; settings panels keep what they last
    // read.
    for (WValuePanel* panel :
         {static_cast<WValuePanel*>(panels.velocityControl),
          static_cast<WValuePanel*>(panels.positionControl),
          static_cast<WValuePanel*>(panels.currentControl), static_cast<WValuePanel*>(statusFlags)})
        panel->setLiveStale(stale);
}

void VURE::updateAllValues()
{
    // Each panel asks for its own values, in refreshOrder's sequence.
    for (WValuePanel* panel : refreshOrder)
        panel->updateValues();
}

void VURE::proposePort(const QString& name, int baudrate)
{
    linkControl->proposePort(name, baudrate);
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
    // The capture is stopped and waited for before the tuning run. When this returns, neither is
    // using the handler.
    chartColumn->captureRun()->stopAndWait();
    tuning->stopAndWait();
}

bool VURE::confirmLeaving()
{
    // The motor question comes first. Cancelling it returns false without asking about unstored
    // values.
    endCapture();
    return confirmLeavingMotor() && confirmLeavingUnstored();
}

bool VURE::confirmLeavingMotor()
{
    // There is nothing to ask when the motor is not marked turning or the link is closed.
    if (!motor->isTurning() || !isLinkOpen())
        return true;
    switch (motorPrompt()) {
    case MotorChoice::Stop:
        // The motor is stopped only after any work on the link has ended.
        stopMotorUnattended();
        return true;
    case MotorChoice::Leave:
        motor->leave();
        return true;
    case MotorChoice::Cancel:
        break;
    }
    // Cancel refuses the leaving.
    return false;
}

void VURE::stopMotorUnattended()
{
    endCapture();
    motor->stopNow();
}

bool VURE::confirmLeavingUnstored()
{
    // With no unstored changes, or no open link to store them over, leaving goes ahead.
    if (session->unstoredCount() == 0 || !isLinkOpen())
        return true;
    switch (unstoredPrompt(unstoredChanges())) {
    case UnstoredChoice::Store:
        // Leaving follows the store's own result: a failed store keeps the user here.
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

bool VURE::openCapture(const QString& path)
{
    QString error;
    // On failure the reason filled in by openCapture goes into the notice, and the view does not
    // change.
    if (!capturePanel()->openCapture(path, &error)) {
        emit notice(tr("cannot open the capture %1: %2").arg(path, error));
        return false;
    }
    // The chart column switches to the capture page, found by its object name.
    chartColumn->setCurrentWidget(chartColumn->findChild<QWidget*>(QStringLiteral("saCapture")));
    emit notice(tr("opened the capture %1").arg(path));
    return true;
}

void VURE::storeActualValues()
{
    // false stores the module's current values; restoreActualValues below passes true.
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
