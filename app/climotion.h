// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/clicontext.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

// vure-cli's commands that watch or move the motor: trace, capture, step, tune and bode.
class CliMotion : public virtual CliContext
{
protected:
    int trace();
    int capture();
    int step(const QString& loop);
    int tune(const QString& loop);
    int bode(const QString& loop);

private:
    // Name-value lines, "none" for what was not measured; with --json one object, with `more`
    // (already JSON members) after the figures.
    void printFigures(const QList<std::pair<QString, QString>>& figures,
                      const QStringList& more = {}) const;
};
