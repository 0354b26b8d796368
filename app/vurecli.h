// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/clicontext.h"
#include "app/clifiles.h"
#include "app/climodules.h"
#include "app/climotion.h"

#include <QString>
#include <QStringList>

// vure-cli: the tool's link, catalogue and file operations for shell scripts and test rigs.
// This part parses the command line, reads and writes single parameters, and hands the rest to
// its command groups.
class VureCli : public CliFiles, public CliModules, public CliMotion
{
public:
    VureCli();
    ~VureCli();

    int run(const QStringList& arguments);

private:
    int dispatch(const QString& command, QStringList words);
    int ports();
    int get(const QStringList& types);
    int set(const QString& type, const QString& value);
    int send(const QStringList& fields);
    int udevRule();
    // Runs a program with the terminal's input and output; its exit code, -1 when it did not run.
    static int runCommand(const QStringList& command);
};
