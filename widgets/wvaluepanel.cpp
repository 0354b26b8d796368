// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/wvaluepanel.h"

#include "link/diagnostic.h"
#include "link/zevaframe.h"
#include "module/axisparametercatalogue.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QGroupBox>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVariant>

namespace {

// The mark of a field that does not show what the module holds, kept on the widget itself.
const char* const MarkedProperty = "vureFieldMarked";
// The tooltip a field had before its first mark. clearMark puts it back, and setLiveStale uses the
// same slot to keep a live field's tooltip while "no data" is shown.
const char* const PlainToolTipProperty = "vurePlainToolTip";
// Set once watch has connected its clearing lambda, so each field gets at most one such connection
// however often it is marked.
const char* const WatchedProperty = "vureMarkWatched";
// The value shown when the field was last marked. The watcher clears the mark only when the shown
// value differs from this.
const char* const MarkedValueProperty = "vureMarkedValue";
// The tooltip a control had while the link was open, saved when setControlsOnline first turns it
// off and restored when the link opens.
const char* const OnlineToolTipProperty = "vureOnlineToolTip";
// Set by addLiveField. setControlsOnline skips spin boxes that carry it, so live displays are
// never disabled.
const char* const LiveProperty = "vureLive";
// Records that setControlsOnline turned this control off. Opening the link touches only controls
// that carry it, and a second close does not save the offline tooltip as the online one.
const char* const OfflineProperty = "vureOffline";
// Set by keepDisabled: setControlsOnline never enables or retitles such a field.
const char* const ShownOnlyProperty = "vureShownOnly";

// Spin boxes give their value, group boxes their checked state and combo boxes their index. Any
// other widget gives a null QVariant.
QVariant shownValue(const QWidget* field)
{
    if (const auto* spinBox = qobject_cast<const QSpinBox*>(field))
        return spinBox->value();
    if (const auto* groupBox = qobject_cast<const QGroupBox*>(field))
        return groupBox->isChecked();
    if (const auto* comboBox = qobject_cast<const QComboBox*>(field))
        return comboBox->currentIndex();
    return {};
}

// Does nothing on an unmarked field, so callers may clear on every in-range value without
// disturbing its tooltip or style sheet.
void clearMark(QWidget* field)
{
    if (!field->property(MarkedProperty).toBool())
        return;
    field->setProperty(MarkedProperty, false);
    field->setToolTip(field->property(PlainToolTipProperty).toString());
    field->setStyleSheet(QString());
}

// True when the field was not marked before: live values would otherwise warn on every poll.
bool mark(QWidget* field, const QString& why)
{
    // Read before the tooltip is overwritten, but saved as the plain tooltip only on the first
    // mark. A second mark therefore keeps the original tooltip, not the previous reason.
    const QString plain = field->toolTip();
    field->setToolTip(why);
    // Stored on every mark, even a repeated one, so the watcher compares against the latest value
    // marked.
    field->setProperty(MarkedValueProperty, shownValue(field));
    if (field->property(MarkedProperty).toBool())
        return false;
    field->setProperty(PlainToolTipProperty, plain);
    field->setProperty(MarkedProperty, true);
    // Only while it can be edited: a field without a link looks like its greyed neighbours.
    field->setStyleSheet(QStringLiteral("*:enabled { background-color: #ffd27f; color: black; }"));
    return true;
}

// A marked field loses its mark once it holds another value, typed or received. The value it
// was marked with stays marked: a refused write marks the field only after its own change.
void watch(QWidget* field)
{
    // Connect only once: a second connection would run the check twice per change.
    if (field->property(WatchedProperty).toBool())
        return;
    field->setProperty(WatchedProperty, true);
    // The lambda is connected with the field as context, so the connection ends with the field.
    const auto clear = [field] {
        // Example: a box marked while showing 1000 keeps its mark until it shows something else,
        // such as a typed 999.
        if (shownValue(field) != field->property(MarkedValueProperty))
            clearMark(field);
    };
    if (auto* spinBox = qobject_cast<QSpinBox*>(field))
        QObject::connect(spinBox, &QSpinBox::valueChanged, field, clear);
    else if (auto* groupBox = qobject_cast<QGroupBox*>(field))
        QObject::connect(groupBox, &QGroupBox::toggled, field, clear);
    else if (auto* comboBox = qobject_cast<QComboBox*>(field))
        QObject::connect(comboBox, &QComboBox::currentIndexChanged, field, clear);
}

// The type is printed through quint8 so it reads as 0 to 255: a char holding -3 prints as 253.
void warnOutOfRange(char type, int value, const QString& range)
{
    Diagnostic(QtWarningMsg) << "parameter" << int(quint8(type)) << "holds" << value
                             << "on the module, which its field cannot show (" << range
                             << "): shown as near as it can, not written back";
}

} // namespace

WValuePanel::WValuePanel(QWidget* parent)
    : QWidget(parent)
{}

// One requestValue per type, in list order, all for this panel's motorBank.
void WValuePanel::readValues(const QString& title, std::initializer_list<char> types)
{
    Diagnostic() << title << "::updateValues()";
    for (char type : types)
        emit requestValue(motorBank, type);
}

void WValuePanel::describe(QWidget* field, char type)
{
    // A type unknown to the catalogue leaves the tooltip as it was and the field unregistered, so
    // refusedParameter will not find it.
    const auto* entry = AxisParameterCatalogue::find(quint8(type));
    if (!entry)
        return;
    // shownAs is used when its first character is not zero, otherwise name. Either is read as
    // Latin-1 and trimmed, giving for example "Name: parameter 4, 0 to 1".
    QString text =
        QStringLiteral("%1: parameter %2")
            .arg(QString::fromLatin1(*entry->shownAs ? entry->shownAs : entry->name).trimmed())
            .arg(entry->number);
    if (entry->hasRange)
        text += QStringLiteral(", %1 to %2").arg(entry->minimum).arg(entry->maximum);
    if (entry->step > 1)
        text += QStringLiteral(", steps of %1").arg(entry->step);
    field->setToolTip(text);
    // On a marked field the new description becomes what clearMark restores later.
    if (field->property(MarkedProperty).toBool())
        field->setProperty(PlainToolTipProperty, text);
    // A second field described with the same type replaces the first in the lookup.
    fields.insert(type, field);
}

void WValuePanel::refusedParameter(char motorBank, char command, char type, char status)
{
    // Refusals for another bank, or for a type no field was described with, are ignored.
    QWidget* field = isOwnBank(motorBank) ? fields.value(type) : nullptr;
    if (!field)
        return;
    // Watched before marking, so the next value that differs from the marked one lifts the mark.
    watch(field);
    const int number = quint8(type);
    // Only CommandSet picks the refused-write wording; any other command is reported as a refused
    // read.
    mark(field, quint8(command) == zeva::CommandSet
                    ? tr("the module refused the value written to parameter %1 (status %2): "
                         "this field does not show what the module holds")
                          .arg(number)
                          .arg(int(status))
                    : tr("the module refused to report parameter %1 (status %2): this field "
                         "does not show what the module holds")
                          .arg(number)
                          .arg(int(status)));
}

void WValuePanel::addLiveField(QSpinBox* field)
{
    // Read-only rather than disabled: a disabled box greys its text and cannot be read well.
    field->setEnabled(true);
    // Read-only keeps the text legible, hiding the buttons removes the arrows, and ClickFocus
    // keeps the box out of the tab order.
    field->setReadOnly(true);
    field->setButtonSymbols(QAbstractSpinBox::NoButtons);
    field->setFocusPolicy(Qt::ClickFocus);
    // Lets setControlsOnline tell this display apart from editable spin boxes.
    field->setProperty(LiveProperty, true);
    liveFields << field;
}

void WValuePanel::setLiveStale(bool stale)
{
    // A repeated call returns here. Without it, a second stale call would save the "no data" text
    // as the plain tooltip.
    if (stale == liveStale)
        return;
    liveStale = stale;
    for (QSpinBox* field : liveFields) {
        if (field->property(MarkedProperty).toBool())
            continue; // the out-of-range mark says more
        field->setStyleSheet(stale ? QStringLiteral("color: #9a9a9a; font-style: italic;")
                                   : QString());
        if (stale) {
            // The tooltip is saved before it is replaced, so the non-stale branch can restore it.
            field->setProperty(PlainToolTipProperty, field->toolTip());
            field->setToolTip(tr("no data: the link is closed"));
        } else {
            field->setToolTip(field->property(PlainToolTipProperty).toString());
        }
    }
}

void WValuePanel::showValue(QSpinBox* box, char type, int value)
{
    watch(box);
    // In range: the mark is cleared first, then the value is set under Echo. A valueChanged
    // handler that writes the value back sees isEchoing() true.
    if (value >= box->minimum() && value <= box->maximum()) {
        clearMark(box);
        const Echo echo;
        box->setValue(value);
        return;
    }
    {
        // Out of range: signals are blocked, so the value the box clamps to (1500 in a 0 to 1000
        // box shows 1000) is not emitted as an edit.
        const QSignalBlocker quiet(box);
        box->setValue(value);
    }
    cannotShow(box, type, value,
               QStringLiteral("%1 to %2").arg(box->minimum()).arg(box->maximum()));
}

void WValuePanel::shownExactly(QWidget* field)
{
    clearMark(field);
}

void WValuePanel::cannotShow(QWidget* field, char type, int value, const QString& shows)
{
    watch(field);
    // mark returns false when the field was already marked, so a value that keeps arriving by poll
    // warns only once.
    if (mark(field, tr("the module holds %1; this field shows %2").arg(value).arg(shows)))
        warnOutOfRange(type, value, shows);
}

void WValuePanel::showChecked(QGroupBox* box, char type, int value)
{
    watch(box);
    // Any other value, for example 2, is shown checked with signals blocked, so no toggled edit is
    // emitted, and the box is marked with "0 or 1".
    if (value == 0 || value == 1) {
        clearMark(box);
        const Echo echo;
        box->setChecked(value != 0);
        return;
    }
    {
        const QSignalBlocker quiet(box);
        box->setChecked(true);
    }
    const QString range = QStringLiteral("0 or 1");
    if (mark(box, tr("the module holds %1; this switch shows %2").arg(value).arg(range)))
        warnOutOfRange(type, value, range);
}

void WValuePanel::setLinkOpen(bool open, const QString& why)
{
    // Applies the rule to this panel's own descendant widgets.
    setControlsOnline(this, open, why);
}

void WValuePanel::keepDisabled(QWidget* field)
{
    field->setProperty(ShownOnlyProperty, true);
    // The property is what keeps a later setControlsOnline(open) from enabling it again.
    field->setEnabled(false);
}

void WValuePanel::setControlsOnline(QWidget* form, bool open, const QString& why)
{
    const QString note =
        !why.isEmpty() ? why
                       : tr("Not connected: nothing can be sent to the module. Connect on the "
                            "Connection tab first.");
    // Only a checkable group box counts as a switch; a plain group box is just a frame.
    const auto isSwitch = [](const QWidget* widget) {
        const auto* group = qobject_cast<const QGroupBox*>(widget);
        return group && group->isCheckable();
    };
    for (QWidget* control : form->findChildren<QWidget*>()) {
        // Editable here means non-live spin boxes, combo boxes, buttons other than radio buttons,
        // and checkable group boxes.
        const bool editable =
            (qobject_cast<QAbstractSpinBox*>(control) &&
             !control->property(LiveProperty).toBool()) ||
            qobject_cast<QComboBox*>(control) ||
            (qobject_cast<QAbstractButton*>(control) && !qobject_cast<QRadioButton*>(control)) ||
            isSwitch(control);
        if (!editable || control->property(ShownOnlyProperty).toBool())
            continue;
        const bool offline = control->property(OfflineProperty).toBool();
        // A control already online needs nothing when the link opens.
        if (open && !offline)
            continue;
        if (open) {
            control->setToolTip(control->property(OnlineToolTipProperty).toString());
        } else {
            // The online tooltip is saved only on the first close, so each close rebuilds the text
            // from it and notes do not pile up. For example, "X" becomes "X" followed by a new
            // line and the note.
            if (!offline)
                control->setProperty(OnlineToolTipProperty, control->toolTip());
            const QString plain = control->property(OnlineToolTipProperty).toString();
            control->setToolTip(plain.isEmpty() ? note : plain + QLatin1Char('\n') + note);
        }
        control->setProperty(OfflineProperty, !open);
        // A field inside a switch follows the switch, which also knows whether it is on.
        bool insideSwitch = false;
        // Ancestors are walked up to, but not including, the form itself.
        for (QWidget* up = control->parentWidget(); up && up != form; up = up->parentWidget())
            insideSwitch = insideSwitch || isSwitch(up);
        if (!insideSwitch)
            control->setEnabled(open);
    }
}
