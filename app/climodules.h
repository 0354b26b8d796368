// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/clicontext.h"

#include <QString>

#include <functional>

// vure-cli on a line of several modules: the scan, and one command run on each module of
// --address in turn.
class CliModules : public virtual CliContext
{
protected:
    int scan();
    // Runs one for every module of --address, the link kept open between them: each module's
    // lines and outcome on lines naming it, or with --json one document of them all. 0 only
    // when every module's run was (diff: the highest code, 1 when any differs).
    int forEachModule(const QString& command, const std::function<int()>& one);
    // The commands that go to several modules at once.
    static bool takesSeveralModules(const QString& command);
    static bool readsSeveralModules(const QString& command);
};
