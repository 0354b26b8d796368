// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QMap>
#include <QSplitter>

class QBoxLayout;

// The settings and the charts, one above the other or (in a wide window) side by side, with a
// movable boundary remembered for each way round. The status flags stand beside the settings'
// tabs, or under them when the column is narrow.
class MainSplitter : public QSplitter
{
    Q_OBJECT

public:
    MainSplitter(QWidget* tabs, QWidget* statusFlags, QWidget* charts, QWidget* parent = nullptr);

    // Turns the way the window's size asks for: side by side from this width on.
    void fit(int width, int height, int wideFrom);
    // The settings' row at its wish, and the handle.
    int settingsHeight() const;
    QByteArray state(Qt::Orientation orientation) const;
    void restore(Qt::Orientation orientation, const QByteArray& state);

private:
    QWidget* flags;
    QBoxLayout* row;
    QBoxLayout* column;
    QMap<Qt::Orientation, QByteArray> states;
};
