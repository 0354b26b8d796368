// SPDX-License-Identifier: GPL-3.0-or-later
#include "module/statusflagbits.h"

#include <QCoreApplication>

// Maps a status-flag bit index to its translated label, looked up under the "StatusFlagBits"
// translation context; bits 7, 8, 12, 13 and 16, bits above 17 and negative indexes all reach the
// default and give an empty string, which callers read as a bit without a name.
QString StatusFlagBits::name(int bit)
{
    switch (bit) {
    case 0:
        return QCoreApplication::translate("StatusFlagBits", "Overcurrent");
    case 1:
        return QCoreApplication::translate("StatusFlagBits", "Undervoltage");
    case 2:
        return QCoreApplication::translate("StatusFlagBits", "Overvoltage");
    case 3:
        return QCoreApplication::translate("StatusFlagBits", "Overtemperature");
    case 4:
        return QCoreApplication::translate("StatusFlagBits", "Motor halted");
    case 5:
        return QCoreApplication::translate("StatusFlagBits", "Hall error");
    case 6:
        return QCoreApplication::translate("StatusFlagBits", "KX410 error");
    case 9:
        return QCoreApplication::translate("StatusFlagBits", "Velocity mode");
    case 10:
        return QCoreApplication::translate("StatusFlagBits", "Position mode");
    case 11:
        return QCoreApplication::translate("StatusFlagBits", "Torque mode");
    case 14:
        return QCoreApplication::translate("StatusFlagBits", "Position end");
    case 15:
        return QCoreApplication::translate("StatusFlagBits", "Module initialized");
    case 17:
        return QCoreApplication::translate("StatusFlagBits", "I²t exceeded");
    // An empty QString rather than a placeholder, so a caller can test isEmpty() to skip unnamed
    // bits.
    default:
        return {};
    }
}
