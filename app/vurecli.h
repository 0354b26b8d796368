// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "link/exchangeresult.h"
#include "module/fileoutcome.h"

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <memory>
#include <optional>

class MotorGuard;
class SerialUSBCommandHandler;

// vure-cli: the tool's link, catalogue and file operations for shell scripts and test rigs.
class VureCli
{
public:
    enum ExitCode
    {
        Done = 0,
        NoAnswer = 1,
        BadInput = 2,
        TooFast = 3,   // the line cannot show what was asked for
        Unreadable = 4 // diff: settings the module did not report (1 is "differs" there)
    };

    VureCli();
    ~VureCli();

    int run(const QStringList& arguments);

private:
    int usage(const QString& message);
    int fail(ExitCode code, const QString& message);
    // An exchange that brought no value: what was being done and why it failed.
    int failedExchange(const ExchangeResult& result, const QString& what);
    int diff(const QString& path);
    int dispatch(const QString& command, QStringList words);
    QString option(const char* name) const;
    bool isSet(const char* name) const;
    // A list of parameters "3,ActualCurrent,156"; none (after saying why) when one is unknown.
    std::optional<QList<int>> typeList(const QString& text);
    bool connectModule();
    // --csv names a file that can be written: checked before the first exchange, touching
    // nothing; false after saying why.
    bool csvTargetUsable();
    // Every exchange of a command goes through here: motion targets are noted for the guard.
    ExchangeResult exchange(std::uint8_t command, std::uint8_t type, std::uint8_t bank,
                            std::int32_t value);
    // A guarded motor still turning is brought to rest before vure-cli ends (--stop-on-exit, or
    // an experiment that could not stop it itself): false, said, when it could not be.
    bool stopMotorOnExit();

    int ports();
    int get(const QStringList& types);
    int set(const QString& type, const QString& value);
    int send(const QStringList& fields);
    int storeOrRestore(bool restoring);
    using FileOperation = FileOutcome (*)(SerialUSBCommandHandler&, const QString&);
    // A File-menu operation on path; failure names what went wrong with the file.
    int fileOperation(FileOperation operation, const QString& path);
    int runScript(const QString& path, bool dryRun);
    int trace();
    int capture();
    int step(const QString& loop);
    int tune(const QString& loop);
    int udevRule();
    // Runs a program with the terminal's input and output; its exit code, -1 when it did not run.
    static int runCommand(const QStringList& command);

    QCommandLineParser parser;
    QString portName;
    int baudrate = 0;
    int motorBank = 0;
    bool stopOnExit = false;
    bool experiment = false; // step, tune: guarded whatever the options
    bool completed = false;  // the command's work was done whole
    std::unique_ptr<SerialUSBCommandHandler> handler;
    // Declared after the handler: it leaves before the port closes.
    std::unique_ptr<MotorGuard> guard;
};
