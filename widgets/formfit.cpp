// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/formfit.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QWidget>

namespace {

// The input a label stands for: the field with the label's name after its prefix (lblDelay,
// sbDelay), or else the next input in the label's own layout.
QWidget* fieldOf(QWidget* form, QLabel* label)
{
    const QString name = label->objectName();
    if (name.startsWith(QLatin1String("lbl"))) {
        const QString suffix = name.mid(3);
        for (const char* prefix : {"sb", "cmb", "cb"})
            if (auto* field = form->findChild<QWidget*>(QLatin1String(prefix) + suffix))
                return field;
    }
    QWidget* parent = label->parentWidget();
    if (!parent || !parent->layout())
        return nullptr;
    QLayout* layout = nullptr;
    // The innermost layout that holds the label.
    QList<QLayout*> pending{parent->layout()};
    while (!pending.isEmpty() && !layout) {
        QLayout* candidate = pending.takeFirst();
        for (int i = 0; i < candidate->count(); ++i) {
            QLayoutItem* item = candidate->itemAt(i);
            if (item->widget() == label)
                layout = candidate;
            else if (item->layout())
                pending << item->layout();
        }
    }
    if (!layout)
        return nullptr;
    bool after = false;
    for (int i = 0; i < layout->count(); ++i) {
        QWidget* widget = layout->itemAt(i)->widget();
        if (widget == label)
            after = true;
        else if (after &&
                 (qobject_cast<QAbstractSpinBox*>(widget) || qobject_cast<QComboBox*>(widget)))
            return widget;
    }
    return nullptr;
}

} // namespace

void FormFit::allowContents(QWidget* form)
{
    // Labels drawn to one fixed width for a narrow font get the width their text needs; all of
    // them alike, so that the fields beside them stay in line.
    const QList<QLabel*> labels = form->findChildren<QLabel*>();
    int needed = 0;
    for (QLabel* label : labels)
        if (label->minimumWidth() > 0 && label->minimumWidth() == label->maximumWidth())
            needed = qMax(needed, label->sizeHint().width());
    for (QLabel* label : labels)
        if (label->minimumWidth() > 0 && label->minimumWidth() == label->maximumWidth() &&
            label->minimumWidth() < needed)
            label->setFixedWidth(needed);
    nameFields(form);
    form->setMaximumSize(form->maximumSize().expandedTo(form->sizeHint()));
}

void FormFit::nameFields(QWidget* form)
{
    for (QLabel* label : form->findChildren<QLabel*>()) {
        QWidget* field = fieldOf(form, label);
        if (!field)
            continue;
        QString text = label->text();
        text.remove(QLatin1Char('&'));
        if (text.endsWith(QLatin1Char(':')))
            text.chop(1);
        label->setBuddy(field);
        field->setAccessibleName(text.trimmed());
    }
}
