// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/clicontext.h"
#include "tasks/settingsfiletask.h"

// vure-cli's commands on settings files, scripts and the module's store.
class CliFiles : public virtual CliContext
{
protected:
    int storeOrRestore(bool restoring);
    int exportFile(SettingsFileTask::Export what, const QString& path);
    int importFile(const QString& path);
    int diff(const QString& path);
    int runScript(const QString& path, bool dryRun);
};
