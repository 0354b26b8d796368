// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QWidget;

// Edits reach the module only when the user commits them. Spin boxes report a typed value on
// Enter or when the focus leaves (an arrow or page step still counts at once), and neither spin
// boxes nor combo boxes take a wheel turn unless they have the keyboard focus: the turn goes on
// to the surrounding area instead.
class EditGuard
{
public:
    // Applies to every spin box and combo box inside form.
    static void protect(QWidget* form);
};
