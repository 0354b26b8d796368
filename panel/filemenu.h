// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "module/storerestore.h"
#include "tasks/settingsfiletask.h"

#include <QObject>
#include <QString>

#include <functional>

class LinkSession;
class QProgressDialog;
class QWidget;
class SerialUSBCommandHandler;
class SettingsComparison;

// The File menu's operations: the settings file and the command script exported, a settings
// file compared and imported through the comparison, every parameter stored or restored. Each
// says its outcome in one notice.
class FileMenu : public QObject
{
    Q_OBJECT

public:
    struct Hooks
    {
        // A capture or a step has the link: what the operation is called ("import"), said and
        // refused when true.
        std::function<bool(const QString& what)> refusedWhileBusy;
        // Around a store or restore: polling waits for it (true: it was on), and comes back.
        std::function<bool()> holdPolling;
        std::function<void(bool wasPolling)> releasePolling;
    };
    using Review = SettingsFileTask::Review;

    // dialogs: the window the file dialogs, the comparison and the progress belong to.
    FileMenu(SerialUSBCommandHandler* handler, LinkSession* session, QWidget* dialogs, Hooks hooks);

    void exportScript();
    void exportSettings();
    void importSettings();
    void compareSettings();
    void importFrom(const QString& path);
    void compareWith(const QString& path);
    // True when every step succeeded.
    bool storeOrRestore(bool restoring);

    // How a comparison is shown; true: write the ticked rows (only asked when applying).
    void setReview(Review review) { this->review = std::move(review); }
    const Review& reviewer() const { return review; }
    // Where the next settings file is looked for; a file chosen there, or empty.
    QString openName(const QString& title);

    // The folders the dialogs start in; empty: the working folder.
    QString exportFolder() const { return exportDirectory; }
    QString importFolder() const { return importDirectory; }
    void setFolders(const QString& exportFolder, const QString& importFolder);
    // A file chosen for writing elsewhere (a trace recording): its folder is the next export's.
    void exportedTo(const QString& chosenFile);

signals:
    void notice(const QString& text);

private:
    static StoreRestore::Progress progressDialog(const QString& text, QProgressDialog& dialog);
    // Asks for the file, writes it, says how it went.
    void exportFile(const char* diagnostic, const QString& title, const QString& name,
                    const QString& filter, SettingsFileTask::Export what);

    SerialUSBCommandHandler* handler;
    LinkSession* session;
    QWidget* dialogs;
    Hooks hooks;
    Review review;
    QString exportDirectory;
    QString importDirectory;
};
