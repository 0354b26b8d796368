// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "monitor/capture.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QWidget>

#include <functional>

class CaptureRun;
class FileMenu;
class QBoxLayout;
class QAction;
class QSplitter;
class QTabWidget;
class TuningFlow;
class WCapture;
class WTuning;
class QToolBar;
class SettingsComparison;
class TraceRecorder;
class LinkSession;
class MotorGuard;
class PacedStop;
class SerialUSBCommandHandler;
class WCommutationMode;
class WConnection;
class WDrawer;
class WCurrentControl;
class WDirectMode;
class WEncoderSettings;
class WFOCStatusFlagsV;
class WMotorSettings;
class WPControl;
class WPIControl;
class WPositionControl;
class WSerialConnection;
class WTraceController;
class WValuePanel;
class WVelocityControl;
class WVelocityRampControl;

// The hub of the window: owns the command handler, creates every panel, lays them out in tabs
// and the chart column, and wires each panel to the handler. Panels never see each other.
class VURE : public QWidget
{
    Q_OBJECT

public:
    explicit VURE(QWidget* parent = nullptr);
    ~VURE() override;

    SerialUSBCommandHandler* commandHandler() const { return handler; }
    LinkSession* linkSession() const { return session; }
    WConnection* usbConnection() const { return usbConnectionPanel; }
    WSerialConnection* serialConnection() const { return serialConnectionPanel; }
    const QList<WDrawer*>& charts() const { return chartPanels; }
    WTraceController* tracing() const { return traceController; }
    TraceRecorder* recorder() const { return traceRecorder; }
    // The chart row's actions, with their shortcuts: polling, pause, record, stop motor.
    QList<QAction*> chartActions() const;
    // The height that shows every chart without scrolling.
    int fullHeight() const;
    // The boundary between settings and charts, remembered for each way round: side by side
    // (Qt::Horizontal, a wide window) or one above the other.
    QByteArray splitterState(Qt::Orientation orientation) const;
    void restoreSplitterState(Qt::Orientation orientation, const QByteArray& state);
    QSplitter* mainSplitter() const { return splitter; }
    WCapture* capturePanel() const { return captureTab; }
    WTuning* tuningPanelWidget() const { return tuningPanel; }
    TuningFlow* tuningFlow() const { return tuning; }
    CaptureRun* captureRun() const { return capturing; }
    // A window at least this wide shows settings and charts side by side.
    static constexpr int WideLayoutWidth = 1200;
    // What the link is doing, in words for the status bar.
    QString linkState() const;
    bool isLinkOpen() const;
    // The port asked for last, and its rate (0 for a USB port).
    QString lastPort() const;
    int lastBaudRate() const;
    // Puts a port in the matching connection panel without connecting.
    void proposePort(const QString& name, int baudrate);
    // The folders the File menu's dialogs start in; empty: the working folder.
    QString exportFolder() const;
    QString importFolder() const;
    void setFolders(const QString& exportFolder, const QString& importFolder);

    // Parameters written since the link opened or the last successful store.
    QStringList unstoredChanges() const;
    // Asks what to do with unstored changes before the link ends; false: the user cancelled.
    bool confirmLeavingUnstored();
    // Asks whether to stop a motor that may be turning before the link ends; false: cancelled.
    bool confirmLeavingMotor();
    // Both questions, the motor first; false: the user cancelled.
    bool confirmLeaving();
    // Nobody is there to ask (a stop signal): a motor that may be turning is stopped.
    void stopMotorUnattended();
    // A capture under way stops; this returns once it has (at most one exchange later).
    void endCapture();
    enum class MotorChoice
    {
        Stop,
        Leave,
        Cancel
    };
    void setMotorPrompt(std::function<MotorChoice()> prompt);
    MotorGuard* motorGuard() const { return guard; }
    enum class UnstoredChoice
    {
        Store,
        Leave,
        Cancel
    };
    // How the question is put; the window asks in a message box, tests answer themselves.
    void setUnstoredPrompt(std::function<UnstoredChoice(const QStringList& changes)> prompt);
    // How a comparison is shown; true: write the ticked rows (only asked when applying).
    void setComparisonReview(
        std::function<bool(SettingsComparison& comparison, const QString& file, bool applying)>
            review);
    void importSettingsFrom(const QString& path);
    void compareSettingsWith(const QString& path);
    // The link was lost (or never answered) and the port is waited for.
    bool isReconnecting() const;

signals:
    // How many parameters were written and not yet stored on the module, and which.
    void unstoredChanged(int count, const QStringList& names);
    // The link opened, closed, was lost or could not be opened.
    void linkStateChanged(const QString& text);
    // The outcome of a File-menu operation, in a few words.
    void notice(const QString& text);
    // Something the user must not miss (the module lost unstored changes, the motor could not
    // be stopped): it stays in view until they act.
    void alert(const QString& text);

public slots:
    void openHandler(const QString& name);
    void closeHandler();
    void openSerialHandler(const QString& name, int baudrate, int address);
    void closeSerialHandler();
    void exportSettingsToZEVA();
    void exportSettings();
    void importSettings();
    void compareSettings();
    void storeActualValues();
    void restoreActualValues();
    // Target velocity 0, and target current 0 (once the velocity loop has brought the motor to
    // rest) unless the module is known not to be in torque mode; each write read back, the
    // window responsive meanwhile. Uncommitted typing in the focused field is dropped first.
    void stopMotor();
    // Records to path at once; the action asks for the file.
    bool startRecording(const QString& path);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    enum class LinkOwner
    {
        None,
        Usb,
        Serial
    };

    void openLink(LinkOwner owner, const QString& name, int baudrate);
    // Puts the panel of owner (if any) into a state: one of the panels' device... slots.
    void showPanel(LinkOwner owner, void (WConnection::*usbState)(),
                   void (WSerialConnection::*serialState)());
    void closeLink();
    // The session's state on the panels, the polling controls and the status bar.
    void showLinkState(int state, const QString& text);
    void linkOpened(bool reconnected);
    void linkLost();
    void setLiveStale(bool stale);
    void motorStopEnded(bool stopped, const QString& failure);
    // What may be used now: panels, polling, the direct command and the capture's Start.
    void updateControls();
    // A File-menu operation asked for while a capture has the link: said, and refused.
    bool refusedWhileCapturing(const QString& what);
    // A capture or a step has the link.
    bool linkBusy() const;
    void beginLinkWork();
    void endLinkWork();
    void startCapture(const Capture::Settings& settings);
    void captureFinished(Capture::End end);
    void updateAllValues();
    QToolBar* createChartToolBar();
    void toggleRecording(bool on);
    void setPaused(bool paused);
    WVelocityRampControl* createRampControl();
    static WDrawer* createChartPanel(const QString& caption, char firstType,
                                     const QString& firstName, char secondType,
                                     const QString& secondName);
    void writeTraceList();

    SerialUSBCommandHandler* handler = nullptr;
    WVelocityRampControl* velocityRampControl = nullptr;
    WVelocityRampControl* positionRampControl = nullptr;
    WVelocityControl* velocityControl = nullptr;
    WPositionControl* positionControl = nullptr;
    WCurrentControl* currentControl = nullptr;
    WMotorSettings* motorSettings = nullptr;
    WEncoderSettings* encoderSettings = nullptr;
    WCommutationMode* commutationMode = nullptr;
    WTraceController* traceController = nullptr;
    WPIControl* velocityPIControl = nullptr;
    WPIControl* currentPIControl = nullptr;
    WPControl* positionPControl = nullptr;
    WDirectMode* directMode = nullptr;
    WFOCStatusFlagsV* statusFlags = nullptr;
    QList<WDrawer*> chartPanels; // "Velocity", "Position", "Current"
    QWidget* chartWidget = nullptr;
    QTabWidget* chartTabs = nullptr;
    QSplitter* splitter = nullptr;
    QMap<Qt::Orientation, QByteArray> splitterStates;
    WCapture* captureTab = nullptr;
    WTuning* tuningPanel = nullptr;
    TuningFlow* tuning = nullptr;
    CaptureRun* capturing = nullptr;
    QTimer* captureFeed = nullptr;
    bool resumeAfterCapture = false;
    QLayout* topRowLayout = nullptr;
    QBoxLayout* topColumnLayout = nullptr;
    // The panels the refresh-all reads, in its order.
    QList<WValuePanel*> refreshOrder;
    WConnection* usbConnectionPanel = nullptr;
    WSerialConnection* serialConnectionPanel = nullptr;
    LinkSession* session = nullptr;
    // Which connection panel asked for the link; the other one shows itself unconnected.
    LinkOwner linkOwner = LinkOwner::None;
    TraceRecorder* traceRecorder = nullptr;
    QAction* pollingAction = nullptr;
    QAction* pauseAction = nullptr;
    QAction* recordAction = nullptr;
    QAction* stopMotorAction = nullptr;
    std::function<UnstoredChoice(const QStringList&)> unstoredPrompt;
    std::function<MotorChoice()> motorPrompt;
    MotorGuard* guard = nullptr;
    PacedStop* pacedStop = nullptr;
    FileMenu* fileMenu = nullptr;
    // Polling was on when the link was lost: it resumes when the link comes back.
    bool resumePolling = false;
};
