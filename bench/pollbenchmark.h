// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringList>

// vure-bench poll: one trace tick (seven reads) against the virtual module.
class PollBenchmark
{
public:
    static int run(const QStringList& arguments);
};
