// SPDX-License-Identifier: GPL-3.0-or-later
#include "module/proposedfilename.h"

#include <QDateTime>
#include <QDir>

QString ProposedFileName::in(const QString& folder, const QString& suffix)
{
    // The time goes only to the second, so two proposals with one suffix in the same second give
    // the same name.
    const QString name =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_hh.mm.ss_")) + suffix;
    return folder.isEmpty() ? QStringLiteral("./") + name : QDir(folder).filePath(name);
}
