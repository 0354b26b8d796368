// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/clicontext.h"
#include "module/fileoutcome.h"

// vure-cli's commands on settings files, scripts and the module's store.
class CliFiles : public virtual CliContext
{
protected:
    int storeOrRestore(bool restoring);
    using FileOperation = FileOutcome (*)(SerialUSBCommandHandler&, const QString&);
    // A File-menu operation on path; failure names what went wrong with the file.
    int fileOperation(FileOperation operation, const QString& path);
    int diff(const QString& path);
    int runScript(const QString& path, bool dryRun);
};
