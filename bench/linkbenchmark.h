// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringList>

// vure-bench link: request/reply exchanges against the virtual module over a pseudo-terminal.
class LinkBenchmark
{
public:
    static int run(QStringList arguments);
};
