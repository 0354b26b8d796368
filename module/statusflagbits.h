// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// The bits of the module's status flags (parameter 156) that have a name, as the status panel
// shows them.
class StatusFlagBits
{
public:
    // The bit's name; empty for a bit without one.
    static QString name(int bit);
};
