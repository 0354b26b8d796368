// SPDX-License-Identifier: GPL-3.0-or-later
#include "panel/mainsplitter.h"

#include <QBoxLayout>

MainSplitter::MainSplitter(QWidget* tabs, QWidget* statusFlags, QWidget* charts, QWidget* parent)
    : QSplitter(Qt::Vertical, parent)
    , flags(statusFlags)
{
    setObjectName(QStringLiteral("splMain"));
    setChildrenCollapsible(false);
    auto* top = new QWidget;
    column = new QVBoxLayout(top);
    column->setContentsMargins(0, 0, 0, 0);
    row = new QHBoxLayout;
    // The tabs take what width the window has to spare.
    row->addWidget(tabs, 1);
    row->addWidget(flags);
    column->addLayout(row);
    column->addStretch(1);
    addWidget(top);
    addWidget(charts);
    setStretchFactor(0, 0);
    setStretchFactor(1, 1);
}

void MainSplitter::fit(int width, int height, int wideFrom)
{
    // Side by side where the window is wide enough for the settings and the charts at once.
    const Qt::Orientation wanted = width >= wideFrom ? Qt::Horizontal : Qt::Vertical;
    if (wanted == orientation())
        return;
    states[orientation()] = saveState();
    setOrientation(wanted);
    // Side by side, the status flags go under the tabs, where the column has room, and leave
    // the width to the charts; one above the other, they stand beside the tabs.
    if (wanted == Qt::Horizontal) {
        row->removeWidget(flags);
        column->insertWidget(1, flags, 0, Qt::AlignLeft);
    } else {
        column->removeWidget(flags);
        row->addWidget(flags);
    }
    if (!states.value(wanted).isEmpty()) {
        restoreState(states.value(wanted));
        return;
    }
    // At first the settings get the room their pages ask for, the charts all the rest.
    QWidget* top = widget(0);
    const int total = wanted == Qt::Horizontal ? width : height;
    const int settings =
        wanted == Qt::Horizontal ? top->sizeHint().width() : top->minimumSizeHint().height();
    setSizes({settings, qMax(0, total - settings)});
}

int MainSplitter::settingsHeight() const
{
    return row->sizeHint().height() + handleWidth();
}

QByteArray MainSplitter::state(Qt::Orientation orientation) const
{
    return orientation == this->orientation() ? saveState() : states.value(orientation);
}

void MainSplitter::restore(Qt::Orientation orientation, const QByteArray& state)
{
    states[orientation] = state;
    if (orientation == this->orientation() && !state.isEmpty())
        restoreState(state);
}
