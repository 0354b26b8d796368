// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "version.h"

#include <QMainWindow>
#include <QString>

class ElidedLabel;
class MessageLog;
class QLabel;
class VURE;

// The one top-level window: the central panel, the File and Help menus and the About box.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    static constexpr int VersionMajor = vureversion::Major;
    static constexpr int VersionMinor = vureversion::Minor;
    static constexpr int BuildNumber = vureversion::Build;

    explicit MainWindow(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~MainWindow() override;

    VURE* centralPanel() const { return vure; }
    QString linkStateShown() const;
    // The status message shown last (cut to the room the status bar has).
    QString messageShown() const;
    // An alert is shown, and stays until the user presses a key or clicks in the window.
    bool isAlertShown() const;
    MessageLog* messages() const { return log; }
    // What the window remembers between runs (QSettings, in ~/.config): geometry, the last port
    // and rate (proposed, not connected), the trace delay and the File menu's folders.
    void restoreSettings();
    void saveSettings() const;
    // 800 pixels wide and as tall as the window needs to show every chart.
    QSize fullSize() const;
    // The About box text: three lines, the version and the build.
    static QString versionText();
    // One line per shortcut: the keys, a tab, what they do.
    QString shortcutsText() const;

public slots:
    void exitProgram();
    // Closes without asking anything: for a stop signal, when nobody may be there to answer.
    void closeUnattended();
    void showVersionInfo();
    void showShortcuts();
    void showMessages();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createMenus();

    VURE* vure;
    MessageLog* log;
    // What was said last; the link's state supersedes it.
    ElidedLabel* messageLabel;
    // Always visible: the port and what the link is doing.
    ElidedLabel* linkLabel;
    // Shown while parameters written to the module are not stored on it.
    QLabel* unstoredLabel;
    bool unattended = false;
    bool alertShown = false;
};
