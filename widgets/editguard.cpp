// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/editguard.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QEvent>
#include <QObject>
#include <QWidget>

namespace {

class WheelFilter : public QObject
{
public:
    using QObject::QObject;

    // One filter, created on first use and living until the program ends, is shared by every
    // guarded widget.
    static WheelFilter* instance()
    {
        static WheelFilter filter;
        return &filter;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Wheel)
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        // A widget that has the focus turns as usual, and an object that is not a widget passes
        // untouched.
        if (!widget || widget->hasFocus())
            return false;
        // Handled here, but not accepted: the application offers it to the parent next.
        event->ignore();
        return true;
    }
};

template <typename T>
void guard(T* widget)
{
    // With strong focus, a wheel turn no longer gives the box the focus, so an unfocused box stays
    // unfocused and its wheel turns keep being filtered.
    widget->setFocusPolicy(Qt::StrongFocus);
    // Removing before installing leaves exactly one installation when protect runs twice on the
    // same form.
    widget->removeEventFilter(WheelFilter::instance());
    widget->installEventFilter(WheelFilter::instance());
}

} // namespace

void EditGuard::protect(QWidget* form)
{
    for (auto* box : form->findChildren<QAbstractSpinBox*>()) {
        // Without keyboard tracking, a typed value is reported only on Enter or when the focus
        // leaves, not at each keystroke.
        box->setKeyboardTracking(false);
        guard(box);
    }
    for (auto* combo : form->findChildren<QComboBox*>())
        guard(combo);
}
