// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLabel>

// A one-line label that gives way: when its text is wider than the room it has, it shows the
// start of it with "…". The whole text is its tooltip.
class ElidedLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    void setText(const QString& text);
    QSize minimumSizeHint() const override;
    // Whether the text is cut where it is shown now.
    bool isElided() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void updateToolTip();
};
