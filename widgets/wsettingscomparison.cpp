// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/wsettingscomparison.h"

#include "module/settingscomparison.h"
#include "ui_wsettingscomparison.h"

#include <QHeaderView>
#include <QPushButton>

// The dialog does not delete comparison. The view and the dataChanged connection use it, so it
// must outlive the dialog.
WSettingsComparison::WSettingsComparison(SettingsComparison* comparison, const QString& fileName,
                                         bool applying, QWidget* parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::WSettingsComparison>())
    , comparison(comparison)
    , fileName(fileName)
    , applying(applying)
{
    ui->setupUi(this);
    setWindowTitle(applying ? tr("Import settings") : tr("Compare settings"));
    ui->tvComparison->setModel(comparison);
    ui->tvComparison->verticalHeader()->hide();
    ui->tvComparison->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    ui->tvComparison->horizontalHeader()->setStretchLastSection(true);
    // A compare-only dialog shows just Close. An applying one relabels Apply and makes it the
    // default, so the form's button box must already hold an Apply button.
    if (!applying) {
        ui->bbButtons->setStandardButtons(QDialogButtonBox::Close);
    } else {
        ui->bbButtons->button(QDialogButtonBox::Apply)->setText(tr("Write ticked"));
        ui->bbButtons->button(QDialogButtonBox::Apply)->setDefault(true);
    }
    // The skipped line appears only when some parameters were left out, with their names joined by
    // commas.
    if (comparison->skipped().isEmpty())
        ui->lblSkipped->hide();
    else
        ui->lblSkipped->setText(tr("Not in the file, left alone: %1")
                                    .arg(comparison->skipped().join(QStringLiteral(", "))));
    // Ticking or unticking a row changes the model's data, which runs updateSummary again, so the
    // counts and Apply's state follow.
    connect(comparison, &SettingsComparison::dataChanged, this,
            &WSettingsComparison::updateSummary);
    updateSummary();
}

WSettingsComparison::~WSettingsComparison() = default;

void WSettingsComparison::updateSummary()
{
    const int differing = comparison->differing();
    // With 3 of 12 rows differing in motor.ini the text reads "3 of 12 values in motor.ini differ
    // from the module."; with none differing it says the module already holds every value.
    QString text = differing == 0 ? tr("The module holds every value of %1.").arg(fileName)
                                  : tr("%1 of %2 values in %3 differ from the module.")
                                        .arg(differing)
                                        .arg(comparison->rows().size())
                                        .arg(fileName);
    if (applying && differing > 0)
        text += QLatin1Char(' ') + tr("Ticked rows are written (%1); Cancel writes nothing.")
                                       .arg(comparison->tickedKeys().size());
    ui->lblSummary->setText(text);
    // Apply is enabled only while at least one row is ticked, so an accepted dialog always has
    // something to write.
    if (applying)
        ui->bbButtons->button(QDialogButtonBox::Apply)
            ->setEnabled(!comparison->tickedKeys().isEmpty());
}

void WSettingsComparison::on_bbButtons_clicked(QAbstractButton* button)
{
    // Only Apply in an applying dialog accepts. Close, Cancel or any other button rejects, so
    // Accepted means the user chose to write the ticked rows.
    if (applying && ui->bbButtons->buttonRole(button) == QDialogButtonBox::ApplyRole)
        accept();
    else
        reject();
}
