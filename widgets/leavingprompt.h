// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringList>

class QWidget;

// The questions asked before a link ends while the module holds something the user may not want
// to lose: a motor that may be turning, changes not stored.
class LeavingPrompt
{
public:
    enum class MotorChoice
    {
        Stop,
        Leave,
        Cancel
    };
    enum class UnstoredChoice
    {
        Store,
        Leave,
        Cancel
    };

    static MotorChoice askMotor(QWidget* parent);
    static UnstoredChoice askUnstored(QWidget* parent, const QStringList& changes);
};
