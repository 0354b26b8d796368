// SPDX-License-Identifier: GPL-3.0-or-later
#include "tasks/settingsfiletask.h"

#include "link/serialusbcommandhandler.h"
#include "module/scriptexport.h"
#include "module/settingscomparison.h"
#include "module/settingsfile.h"

namespace {

// Only BadFile returns before the skipped list is added, so a refused file never names skipped
// keys. The written and of counts appear only in the Done sentence.
SettingsFileTask::Outcome importEnded(const FileOutcome& file, const QString& path, int written,
                                      int of)
{
    // The file outcome is carried through unchanged, so callers can test the result with Outcome's
    // bool operator.
    SettingsFileTask::Outcome outcome{file, {}};
    switch (file.result) {
    case FileOutcome::Done:
        outcome.text =
            QStringLiteral("imported %1 of %2 settings from %3").arg(written).arg(of).arg(path);
        break;
    case FileOutcome::BadFile:
        outcome.text = QStringLiteral("import refused: ") + file.message;
        return outcome;
    case FileOutcome::Failed:
        outcome.text = QStringLiteral("import failed: ") + file.message;
        break;
    }
    const QString skipped = SettingsFileTask::skippedText(path, file.skipped);
    if (!skipped.isEmpty())
        outcome.text += QStringLiteral("; ") + skipped;
    return outcome;
}

} // namespace

SettingsFileTask::Outcome SettingsFileTask::exportTo(SerialUSBCommandHandler& handler, Export what,
                                                     const QString& path)
{
    const bool script = what == Export::Script;
    Outcome outcome;
    outcome.file =
        script ? ScriptExport::exportTo(handler, path) : SettingsFile::exportTo(handler, path);
    // The bool test reads file.result == Done, so any other result, BadFile included, becomes
    // "export failed: " followed by the file's message.
    outcome.text = outcome ? (script ? QStringLiteral("exported the command script to %1")
                                     : QStringLiteral("exported the settings to %1"))
                                 .arg(path)
                           : QStringLiteral("export failed: ") + outcome.file.message;
    return outcome;
}

SettingsFileTask::Outcome SettingsFileTask::importFrom(SerialUSBCommandHandler& handler,
                                                       const QString& path, const Review& review)
{
    // Without anyone to ask, or without a module to compare against, the file goes in whole
    // (on a closed port each setting is said to be not set, and nothing is sent).
    if (!review || !handler.isDeviceOpen()) {
        // Every value read counts as both written and total, so 20 values give "imported 20 of 20
        // settings from F". read.skipped is handed to write, and write's outcome carries the list
        // that importEnded reports.
        QList<SettingsFile::Setting> values;
        const FileOutcome read = SettingsFile::readFile(path, &values);
        // A failed read returns before anything is sent; its 0 of 0 counts never appear, because
        // only the Done sentence shows counts.
        if (!read)
            return importEnded(read, path, 0, 0);
        const FileOutcome wrote = SettingsFile::write(handler, values, read.skipped);
        return importEnded(wrote, path, int(values.size()), int(values.size()));
    }
    SettingsComparison comparison;
    const FileOutcome loaded = comparison.load(handler, path);
    if (!loaded)
        return importEnded(loaded, path, 0, 0);
    // When nothing differs, the review is still shown, with applying false so it offers no
    // writing. Its answer is ignored.
    if (comparison.differing() == 0) {
        review(comparison, path, false);
        return {loaded,
                QStringLiteral("nothing to import: the module holds every value of %1").arg(path)};
    }
    // A declined review and one with no ticked rows both write nothing and give the same cancel
    // sentence.
    if (!review(comparison, path, true) || comparison.tickedKeys().isEmpty())
        return {loaded, QStringLiteral("import cancelled: nothing written")};
    const FileOutcome applied = comparison.apply(handler);
    // The count is ticked rows against all rows of the comparison; for example, 3 ticked of 20
    // rows gives "imported 3 of 20 settings from F".
    return importEnded(applied, path, int(comparison.tickedKeys().size()),
                       int(comparison.rows().size()));
}

// load fills the caller's comparison, which is left for the caller to show. A BadFile result is
// called refused; any other failure is called failed.
SettingsFileTask::Outcome SettingsFileTask::compare(SerialUSBCommandHandler& handler,
                                                    const QString& path,
                                                    SettingsComparison& comparison)
{
    const FileOutcome loaded = comparison.load(handler, path);
    if (!loaded)
        return {loaded,
                (loaded.result == FileOutcome::BadFile ? QStringLiteral("compare refused: ")
                                                       : QStringLiteral("compare failed: ")) +
                    loaded.message};
    return {loaded, QStringLiteral("%1 of %2 values differ from %3")
                        .arg(comparison.differing())
                        .arg(comparison.rows().size())
                        .arg(path)};
}

// With skipped {"a/b", "c/d"} and path F this returns "not in F, skipped: a/b, c/d". An empty list
// gives an empty string, which importEnded leaves out.
QString SettingsFileTask::skippedText(const QString& path, const QStringList& skipped)
{
    if (skipped.isEmpty())
        return {};
    return QStringLiteral("not in %1, skipped: %2").arg(path, skipped.join(QStringLiteral(", ")));
}
