// SPDX-License-Identifier: GPL-3.0-or-later
#include "module/fileoutcome.h"

#include "link/diagnostic.h"

FileOutcome FileOutcome::exportFailed(const QString& message)
{
    Diagnostic(QtWarningMsg) << "export failed:" << message;
    // Failed makes the outcome test false; skipped stays empty, since it only lists import keys.
    return {Failed, message, {}};
}
