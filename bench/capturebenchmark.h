// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringList>

// vure-bench capture [LINE]: sweeps per second of a capture beside what the line allows, for one
// parameter and for seven.
class CaptureBenchmark
{
public:
    static int run(QStringList arguments);
};
