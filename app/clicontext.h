// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "link/exchangeresult.h"

#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

class MotorGuard;
class SerialUSBCommandHandler;

// What every command of vure-cli shares: the parsed options, the link to the module with its
// guard, and how an outcome is said and ended with.
class CliContext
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

    // A stop signal ends every command within one exchange.
    static inline std::atomic<bool> interrupted{false};
    static inline std::atomic<int> caughtSignal{0};

    static void print(std::FILE* stream, const QString& line);
    // While set, what print() would write goes here instead, line by line: one module's share
    // of a command run on several.
    static inline QStringList* heldOut = nullptr;
    static inline QStringList* heldErr = nullptr;
    // A number within [low, high]: NaN and the infinities are never a duration or a percentage.
    static std::optional<double> finiteIn(const QString& text, double low, double high);

protected:
    CliContext();
    ~CliContext();
    CliContext(const CliContext&) = delete;
    CliContext& operator=(const CliContext&) = delete;

    int usage(const QString& message);
    int fail(ExitCode code, const QString& message);
    // An exchange that brought no value: what was being done and why it failed.
    int failedExchange(const ExchangeResult& result, const QString& what);
    QString option(const char* name) const;
    bool isSet(const char* name) const;
    // A list of parameters "3,ActualCurrent,156"; none (after saying why) when one is unknown.
    std::optional<QList<int>> typeList(const QString& text);
    // Opens the link (once; later calls keep it) to the module at address.
    bool connectModule(std::uint8_t address);
    bool connectModule() { return connectModule(moduleAddress); }
    // --csv names a file that can be written: checked before the first exchange, touching
    // nothing; false after saying why.
    bool csvTargetUsable();
    // A guarded motor still turning is brought to rest before vure-cli ends (--stop-on-exit, or
    // an experiment that could not stop it itself): false, said, when it could not be.
    bool stopMotorOnExit();

    QCommandLineParser parser;
    QString portName;
    int baudrate = 0;
    // The modules the command goes to: --address, 1 unless given; and the one it talks to now.
    std::vector<std::uint8_t> addresses{1};
    std::uint8_t moduleAddress = 1;
    int motorBank = 0;
    bool stopOnExit = false;
    bool experiment = false; // step, tune: guarded whatever the options
    bool completed = false;  // the command's work was done whole
    std::unique_ptr<SerialUSBCommandHandler> handler;
    // Declared after the handler: it leaves before the port closes.
    std::unique_ptr<MotorGuard> guard;
};
