// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractButton>
#include <QDialog>

#include <memory>

class SettingsComparison;
namespace Ui {
class WSettingsComparison;
}

// Shows a settings file beside the module's values; with Apply, the ticked rows are what the
// user chose to write. Without Apply it only compares.
class WSettingsComparison : public QDialog
{
    Q_OBJECT

public:
    WSettingsComparison(SettingsComparison* comparison, const QString& fileName, bool applying,
                        QWidget* parent = nullptr);
    ~WSettingsComparison() override;

private slots:
    void on_bbButtons_clicked(QAbstractButton* button);

private:
    void updateSummary();

    std::unique_ptr<Ui::WSettingsComparison> ui;
    SettingsComparison* comparison;
    QString fileName;
    bool applying;
};
