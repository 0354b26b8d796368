// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "panel/chartcolumn.h"
#include "panel/mainsplitter.h"
#include "panel/motorcontrol.h"
#include "panel/settingstabs.h"
#include "widgets/leavingprompt.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class CaptureRun;
class FileMenu;
class QAction;
class TuningFlow;
class WCapture;
class WTuning;
class SettingsComparison;
class TraceRecorder;
class LinkControl;
class LinkSession;
class ModuleSwitch;
class MotorGuard;
class SerialUSBCommandHandler;
class WConnection;
class WDrawer;
class WFOCStatusFlagsV;
class WSerialConnection;
class WTraceController;
class WValuePanel;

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
    WConnection* usbConnection() const { return panels.usbConnectionPanel; }
    WSerialConnection* serialConnection() const { return panels.serialConnectionPanel; }
    const QList<WDrawer*>& charts() const { return chartColumn->charts(); }
    WTraceController* tracing() const { return panels.traceController; }
    TraceRecorder* recorder() const { return chartColumn->recorder(); }
    // The chart row's actions, with their shortcuts: polling, pause, record, stop motor.
    QList<QAction*> chartActions() const { return chartColumn->liveActions(); }
    // The height that shows every chart without scrolling.
    int fullHeight() const;
    // The boundary between settings and charts, remembered for each way round: side by side
    // (Qt::Horizontal, a wide window) or one above the other.
    QByteArray splitterState(Qt::Orientation orientation) const;
    void restoreSplitterState(Qt::Orientation orientation, const QByteArray& state);
    QSplitter* mainSplitter() const { return splitter; }
    WCapture* capturePanel() const { return chartColumn->capturePanel(); }
    WTuning* tuningPanelWidget() const { return chartColumn->tuningPanel(); }
    TuningFlow* tuningFlow() const { return tuning; }
    CaptureRun* captureRun() const { return chartColumn->captureRun(); }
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
    using MotorChoice = LeavingPrompt::MotorChoice;
    void setMotorPrompt(std::function<MotorChoice()> prompt);
    MotorGuard* motorGuard() const { return motor->guard(); }
    ModuleSwitch* modules() const { return moduleSwitch; }
    using UnstoredChoice = LeavingPrompt::UnstoredChoice;
    // How the question is put; the window asks in a message box, tests answer themselves.
    void setUnstoredPrompt(std::function<UnstoredChoice(const QStringList& changes)> prompt);
    // How a comparison is shown; true: write the ticked rows (only asked when applying).
    void setComparisonReview(
        std::function<bool(SettingsComparison& comparison, const QString& file, bool applying)>
            review);
    void importSettingsFrom(const QString& path);
    void compareSettingsWith(const QString& path);
    // A saved capture in the Capture tab, without a module; said in a notice either way.
    bool openCapture(const QString& path);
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
    // The link's state on the window's controls and the status bar.
    void showLinkState(bool open, const QString& text);
    void setLiveStale(bool stale);
    // What may be used now: panels, polling, the direct command and the capture's Start.
    void updateControls();
    // A File-menu operation asked for while a capture has the link: said, and refused.
    bool refusedWhileCapturing(const QString& what);
    // A capture or a step has the link.
    bool linkBusy() const;
    void beginLinkWork();
    void endLinkWork();
    void updateAllValues();
    template <typename Panel>
    void wire(Panel* panel);
    void panelWrite(char motorBank, char type, int value);
    void panelRead(char motorBank, char type);

    SerialUSBCommandHandler* handler = nullptr;
    SettingsTabs::Panels panels;
    WFOCStatusFlagsV* statusFlags = nullptr;
    ChartColumn* chartColumn = nullptr;
    MainSplitter* splitter = nullptr;
    TuningFlow* tuning = nullptr;
    bool resumeAfterCapture = false;
    // The panels the refresh-all reads, in its order.
    QList<WValuePanel*> refreshOrder;
    LinkControl* linkControl = nullptr;
    LinkSession* session = nullptr;
    std::function<UnstoredChoice(const QStringList&)> unstoredPrompt;
    std::function<MotorChoice()> motorPrompt;
    MotorControl* motor = nullptr;
    FileMenu* fileMenu = nullptr;
    ModuleSwitch* moduleSwitch = nullptr;
};
