// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

// How a file operation with the module ended.
struct FileOutcome
{
    enum Result
    {
        Done,
        BadFile, // the file cannot serve: nothing was sent, nothing written
        Failed   // the module or the disk let the operation down
    };

    Result result = Done;
    QString message;     // what went wrong, in words for the user; empty when done
    QStringList skipped; // import: the keys the file does not hold, as group/key

    explicit operator bool() const { return result == Done; }

    // An export that wrote nothing: says so on the diagnostic stream.
    static FileOutcome exportFailed(const QString& message);
};
