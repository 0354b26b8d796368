// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringList>

// vure-bench record [SECONDS]: a capture streamed to a file as vure-cli capture --csv makes it,
// for a long time; the resident memory after its first minute (or tenth, when shorter) and at
// its end, which should not grow with the duration.
class RecordBenchmark
{
public:
    static int run(QStringList arguments);
};
