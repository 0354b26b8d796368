// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "monitor/capture.h"

#include <QString>

// How a capture ended, said the same way by the window's Capture tab and vure-cli's capture
// (each runs it its own way: the window on a link task feeding its plot, vure-cli streaming
// its rows from the calling thread).
class CaptureTask
{
public:
    struct Outcome
    {
        // It ended early (the link, the file) or its trigger never fired.
        bool failed = false;
        // Why it ended early; empty when it did not.
        QString why;
        // "captured N sweeps in S s: R sweeps/s, interval median M ms, max X ms", after
        // "capture ended early: <why>; " when it did; "capture: the trigger never fired in S s".
        QString text;
    };

    // writeProblem: why the rows could not be written, when that ended it.
    static Outcome ended(const Capture& capture, Capture::End end,
                         const QString& writeProblem = {});
};
