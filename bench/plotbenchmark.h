// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringList>

// vure-bench plot: the Capture tab's plot redrawn with 10 k, 100 k and 1 M points a curve, one
// curve and seven.
class PlotBenchmark
{
public:
    static int run(const QStringList& arguments);
};
