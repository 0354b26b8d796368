// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/clifiles.h"

#include "link/framestrings.h"
#include "link/serialusbcommandhandler.h"
#include "link/zevaframe.h"
#include "module/axisparametercatalogue.h"
#include "module/commandscript.h"
#include "module/settingscomparison.h"
#include "module/settingsfile.h"
#include "tasks/settingsfiletask.h"
#include "tasks/storerestoretask.h"

#include <QFile>

#include <unistd.h>

using zeva::CommandGet;
using zeva::CommandSet;

// Connects to the module at moduleAddress, runs the store or restore task and maps its outcome
// onto exit 0 or 1. The progress callback returns false once a stop signal has come. Unlike export
// and import, this command leaves completed unchanged.
int CliFiles::storeOrRestore(bool restoring)
{
    if (!connectModule())
        return NoAnswer;
    // Progress goes only to a terminal: each update starts with a carriage return and overwrites
    // the last, which would only clutter a piped or logged stderr.
    const bool showProgress = ::isatty(STDERR_FILENO);
    const QByteArray what = StoreRestoreTask::name(restoring).toLatin1();
    auto progress = [&](int done) {
        if (showProgress)
            std::fprintf(stderr, "\r%s: %d/%d", what.constData(), done, StoreRestore::Steps);
        return !interrupted;
    };
    const StoreRestoreTask::Outcome outcome = StoreRestoreTask::run(*handler, restoring, progress);
    // Ends the overwritten progress line so that the message after it starts on a line of its own.
    if (showProgress)
        std::fputs("\n", stderr);
    return outcome.complete() ? Done : fail(NoAnswer, outcome.text);
}

// The outcome converts to true only when the whole export went through, and completed records
// exactly that.
int CliFiles::exportFile(SettingsFileTask::Export what, const QString& path)
{
    if (!connectModule())
        return NoAnswer;
    const SettingsFileTask::Outcome outcome = SettingsFileTask::exportTo(*handler, what, path);
    completed = bool(outcome);
    return outcome ? Done : fail(NoAnswer, outcome.text);
}

// Exit codes follow the file outcome: 0 when it went in, 2 for a file that cannot be used, 1 when
// writing to the module failed.
int CliFiles::importFile(const QString& path)
{
    if (!connectModule())
        return NoAnswer;
    // Nobody to ask: every value of the file is written, each read back.
    const SettingsFileTask::Outcome outcome = SettingsFileTask::importFrom(*handler, path);
    completed = bool(outcome);
    // A Done outcome with skipped keys still exits 0, but the outcome's text is printed to stderr.
    switch (outcome.file.result) {
    case FileOutcome::Done:
        // Missing keys are worth knowing even when everything else went in.
        if (!outcome.file.skipped.isEmpty())
            print(stderr, QStringLiteral("vure-cli: ") + outcome.text);
        return Done;
    case FileOutcome::BadFile:
        return fail(BadInput, outcome.text);
    // Falls out of the switch to the common exit 1 below.
    case FileOutcome::Failed:
        break;
    }
    return fail(NoAnswer, outcome.text);
}

// Exit codes here are 0 when equal, 1 when some value differs, 2 for a bad file and 4 when the
// module could not be opened or read. Reading the file before connecting means a bad file gives 2
// without any exchange.
int CliFiles::diff(const QString& path)
{
    // The file is checked before the module is even opened: a bad file is a bad file.
    QList<SettingsFile::Setting> values;
    const FileOutcome read = SettingsFile::readFile(path, &values);
    if (read.result == FileOutcome::BadFile)
        return fail(BadInput, read.message);
    // Here 1 says "the module differs": a module that could not be read says so otherwise.
    if (!connectModule())
        return Unreadable;
    SettingsComparison comparison;
    const SettingsFileTask::Outcome compared =
        SettingsFileTask::compare(*handler, path, comparison);
    // The comparison reads the file again, so it too can report a bad file and give 2.
    if (!compared)
        return fail(compared.file.result == FileOutcome::BadFile ? BadInput : Unreadable,
                    compared.text);
    QStringList unread;
    // Each differing row is printed as three space-separated words, key, module value and file
    // value; forEachModule splits lines of exactly three words into the JSON differences.
    for (const auto& row : comparison.rows()) {
        if (!row.module)
            unread << QStringLiteral("%1 (%2)").arg(SettingsFile::keyPath(row.entry),
                                                    row.unknownBecause);
        else if (row.differs())
            print(stdout, QStringLiteral("%1 %2 %3")
                              .arg(SettingsFile::keyPath(row.entry))
                              .arg(*row.module)
                              .arg(row.file));
    }
    // A key that could not be read outranks any difference: the exit is 4 even when differing rows
    // were already printed.
    if (!unread.isEmpty())
        return fail(Unreadable, QStringLiteral("not read from the module, so not compared: ") +
                                    unread.join(QStringLiteral(", ")));
    // NoAnswer is 1 here and means the module differs.
    return comparison.differing() == 0 ? Done : NoAnswer;
}

// A file that cannot be read is reported as a usage error, exit 2. A line that does not parse
// gives 2 with the file name and line number, before anything is sent.
int CliFiles::runScript(const QString& path, bool dryRun)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return usage(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    CommandScript::Problem problem;
    // The whole file is checked before anything is sent.
    const auto commands = CommandScript::parse(file.readAll(), &problem);
    if (!commands)
        return fail(BadInput, QStringLiteral("%1:%2: not a SAP or STAP command: %3")
                                  .arg(path)
                                  .arg(problem.line)
                                  .arg(problem.text));
    // A dry run needs no port: each command is printed as a hex frame addressed to moduleAddress,
    // and nothing is sent.
    if (dryRun) {
        for (const auto& c : *commands)
            print(stdout,
                  framestrings::hex(
                      zeva::assemble(moduleAddress, c.command, c.type, c.motorBank, c.value).data(),
                      zeva::FrameSize));
        return Done;
    }
    if (!connectModule())
        return NoAnswer;
    // Commands go out in file order. A stop signal ends the run before the next command, and the
    // first refused or unanswered command ends it with 1.
    for (const auto& c : *commands) {
        if (interrupted)
            break;
        const ExchangeResult result = handler->exchange(c.command, c.type, c.motorBank, c.value);
        // A refusal names the script line and the module's status; any other exchange that brought
        // no answer gives its failure text.
        if (result.outcome() == ExchangeResult::Outcome::Refused)
            return fail(NoAnswer, QStringLiteral("%1:%2: refused with status %3")
                                      .arg(path)
                                      .arg(c.line)
                                      .arg(result.status()));
        if (!result.isAnswered())
            return fail(
                NoAnswer,
                QStringLiteral("%1:%2: %3").arg(path).arg(c.line).arg(result.failureText()));
    }
    return Done;
}
