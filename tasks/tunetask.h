// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "monitor/looptuner.h"

#include <QString>

// How a tuning ended, said the same way by the window's Suggest and vure-cli's tune.
class TuneTask
{
public:
    // One sentence: "tune: suggested VelocityP 520, VelocityI 180 after 14 experiments; the
    // gains are as they were", "tune: applied and verified … after 9 experiments",
    // "tune refused: …", "tune aborted: …; the gains are as they were", "tune failed: …",
    // "tune: <why the verification missed>; the previous gains are back", and whatever could
    // not be put back named in place of "as they were"; a failure ends with what to try next,
    // where there is something to say.
    static QString text(const LoopTuner::Outcome& outcome, LoopTuner::Loop loop);
    // What to try after a tuning that found nothing; empty when nothing helps but a look.
    static QString nextTry(const LoopTuner::Outcome& outcome);
    // Whether the module is not as the tuning found it or left it by intent: the text must stay
    // in sight.
    static bool leftChanged(const LoopTuner::Outcome& outcome)
    {
        return !outcome.notPutBack.isEmpty();
    }
};
