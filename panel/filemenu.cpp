// SPDX-License-Identifier: GPL-3.0-or-later
#include "panel/filemenu.h"

#include "link/diagnostic.h"
#include "link/serialusbcommandhandler.h"
#include "module/linksession.h"
#include "module/proposedfilename.h"
#include "module/settingscomparison.h"
#include "tasks/storerestoretask.h"
#include "widgets/wsettingscomparison.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QProgressDialog>

// The menu is parented to the dialogs' window, so it lives as long as that window does. The
// default review is set here, and setReview can replace it later.
FileMenu::FileMenu(SerialUSBCommandHandler* handler, LinkSession* session, QWidget* dialogs,
                   Hooks hooks)
    : QObject(dialogs)
    , handler(handler)
    , session(session)
    , dialogs(dialogs)
    , hooks(std::move(hooks))
{
    // The default review shows the comparison as a modal dialog over the window. Only Accepted
    // counts as true, which writes the ticked rows when applying; closing or cancelling writes
    // nothing.
    review = [this](SettingsComparison& comparison, const QString& file, bool applying) {
        WSettingsComparison dialog(&comparison, file, applying, this->dialogs);
        return dialog.exec() == QDialog::Accepted;
    };
}

void FileMenu::setFolders(const QString& exportFolder, const QString& importFolder)
{
    exportDirectory = exportFolder;
    importDirectory = importFolder;
}

void FileMenu::exportedTo(const QString& chosenFile)
{
    // Only the folder is kept, never the file name: "/data/out/Settings.ini" leaves "/data/out"
    // for the next save dialog.
    exportDirectory = QFileInfo(chosenFile).absolutePath();
}

void FileMenu::exportScript()
{
    exportFile("exporting settings...", tr("Export settings to ZEVA"),
               QStringLiteral("ZEVA_Settings.zev"), tr("ZEVA Files (*.zev)"),
               SettingsFileTask::Export::Script);
}

void FileMenu::exportSettings()
{
    exportFile("export settings", tr("Export settings"), QStringLiteral("Settings.ini"),
               tr("Settings files (*.ini)"), SettingsFileTask::Export::Settings);
}

void FileMenu::exportFile(const char* diagnostic, const QString& title, const QString& name,
                          const QString& filter, SettingsFileTask::Export what)
{
    // The hook reports the refusal itself, so this returns before any dialog opens.
    if (hooks.refusedWhileBusy(tr("export")))
        return;
    Diagnostic() << diagnostic;
    const QString fileName = QFileDialog::getSaveFileName(
        dialogs, title, ProposedFileName::in(exportDirectory, name), filter);
    Diagnostic() << "export to: " << fileName;
    // QFileDialog gives an empty name on cancel; the export folder then stays as it was.
    if (fileName.isEmpty())
        return;
    // The folder is remembered before the write, so it moves even when the export then fails.
    exportedTo(fileName);
    // The notice carries the task's own text, whether it reports success or failure.
    emit notice(SettingsFileTask::exportTo(*handler, what, fileName).text);
}

QString FileMenu::openName(const QString& title)
{
    // An empty import folder starts the dialog in the working folder.
    const QString fileName = QFileDialog::getOpenFileName(
        dialogs, title, importDirectory.isEmpty() ? QStringLiteral("./") : importDirectory,
        tr("Setting files (*.ini)"));
    // Only a file actually chosen moves the import folder; both import and comparison share it.
    if (!fileName.isEmpty())
        importDirectory = QFileInfo(fileName).absolutePath();
    return fileName;
}

void FileMenu::importSettings()
{
    if (hooks.refusedWhileBusy(tr("import")))
        return;
    Diagnostic() << "import settings";
    const QString fileName = openName(tr("Import settings"));
    if (fileName.isEmpty()) {
        Diagnostic() << "importFileName is empty!";
        return;
    }
    Diagnostic() << "importFileName: " << fileName;
    // importFrom checks for busy work again because it is also called directly with a path,
    // without this dialog.
    importFrom(fileName);
}

void FileMenu::compareSettings()
{
    if (hooks.refusedWhileBusy(tr("comparison")))
        return;
    const QString fileName = openName(tr("Compare settings"));
    if (!fileName.isEmpty())
        compareWith(fileName);
}

void FileMenu::importFrom(const QString& path)
{
    if (hooks.refusedWhileBusy(tr("import")))
        return;
    // Only what the user ticks in the comparison is written.
    session->beginOperation();
    // The review callback decides what is written; a rejected review leaves the module untouched.
    const SettingsFileTask::Outcome outcome = SettingsFileTask::importFrom(*handler, path, review);
    session->endOperation();
    emit notice(outcome.text);
}

void FileMenu::compareWith(const QString& path)
{
    if (hooks.refusedWhileBusy(tr("comparison")))
        return;
    SettingsComparison comparison;
    const SettingsFileTask::Outcome outcome = SettingsFileTask::compare(*handler, path, comparison);
    // The review is shown only when the comparison could be made. With applying false, its answer
    // is ignored.
    if (outcome)
        review(comparison, path, false);
    emit notice(outcome.text);
}

StoreRestore::Progress FileMenu::progressDialog(const QString& text, QProgressDialog& dialog)
{
    dialog.setLabelText(text);
    dialog.setRange(0, StoreRestore::Steps);
    dialog.setWindowModality(Qt::WindowModal);
    // With a minimum duration of zero, the dialog appears at once instead of after Qt's usual
    // delay.
    dialog.setMinimumDuration(0);
    dialog.setValue(0);
    // Events are handled here, between two steps, never while an exchange is under way.
    return [&dialog](int done) {
        // The lambda holds the dialog by reference, so it must not be called after the dialog is
        // destroyed. In storeOrRestore, the dialog outlives the run.
        dialog.setValue(done);
        QCoreApplication::processEvents();
        // This returns false once Cancel was pressed, which is how the run learns of it.
        return !dialog.wasCanceled();
    };
}

bool FileMenu::storeOrRestore(bool restoring)
{
    // A refusal returns false, the same as an incomplete run.
    if (hooks.refusedWhileBusy(restoring ? tr("restore") : tr("store")))
        return false;
    // Trace reads would come between the steps: polling waits for the run, and a tick already
    // on its way finds the link taken.
    const bool wasPolling = hooks.holdPolling();
    QProgressDialog dialog(dialogs);
    const auto progress = progressDialog(restoring ? tr("Restoring all parameters on the module...")
                                                   : tr("Storing all parameters on the module..."),
                                         dialog);
    session->beginOperation();
    const StoreRestoreTask::Outcome outcome = StoreRestoreTask::run(*handler, restoring, progress);
    session->endOperation();
    emit notice(outcome.text);
    // What was stored (or restored) is what the module keeps; what was refused or not reached
    // stays unstored.
    session->noteStoredExcept(outcome.report.notDone(), restoring);
    // Polling is released only after the notice and the stored-state bookkeeping, and only if it
    // was on before.
    hooks.releasePolling(wasPolling);
    return outcome.complete();
}
