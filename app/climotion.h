// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/clicontext.h"

// vure-cli's commands that watch or move the motor: trace, capture, step, tune and bode.
class CliMotion : public virtual CliContext
{
protected:
    int trace();
    int capture();
    int step(const QString& loop);
    int tune(const QString& loop);
    int bode(const QString& loop);
};
