// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringList>

// vure-bench tune: how long a whole tuning takes on the virtual module, against the sum of the
// settling times its experiments measured; and a frequency response sweep's length.
class TuneBenchmark
{
public:
    static int run(QStringList arguments);
};
