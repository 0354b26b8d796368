// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <functional>

// Replaces a file whole or not at all. The new content is made in a temporary file beside the
// target and renamed over it only once it is complete, so a failure at any point leaves the
// target exactly as it was and no partial or empty file behind. A target that exists and is not
// a regular file (a device, a fifo) is never replaced by a rename: the finished content is
// written into it directly, every write checked.
class FileCommit
{
public:
    // Fills the temporary file at the given path; false, with a reason, when it could not.
    using Fill = std::function<bool(const QString& temporaryPath, QString* error)>;

    // keepExisting: the temporary file starts as a copy of the target, for fills that update it.
    static bool write(const QString& path, bool keepExisting, const Fill& fill, QString* error);
};
