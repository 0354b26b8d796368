// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/wmodules.h"

#include "ui_wmodules.h"

#include <QFileInfo>
#include <QHeaderView>
#include <QTableWidgetItem>

namespace {

// The table columns in display order; Columns is their count.
enum Column
{
    ModuleColumn,
    DiffersColumn,
    OutcomeColumn,
    Columns
};

} // namespace

// Keeps its own copy of rows, whose index i matches table row i. writer is called once per written
// module address and returns the outcome text.
WModules::WModules(const QList<Row>& rows, const QString& fileName, Writer writer, QWidget* parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::WModules>())
    , rows(rows)
    , writer(std::move(writer))
{
    ui->setupUi(this);
    int differing = 0;
    ui->twModules->setColumnCount(Columns);
    ui->twModules->setHorizontalHeaderLabels(
        {tr("Module"), tr("Parameters that differ (module → file)"), tr("Outcome")});
    ui->twModules->setRowCount(int(rows.size()));
    for (int i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        auto* module = new QTableWidgetItem(tr("module %1").arg(row.address));
        // The item can be ticked but is neither selectable nor editable.
        module->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        // A module that differs is ticked; one that could not be read is offered, not ticked.
        module->setCheckState(row.read && !row.differences.isEmpty() ? Qt::Checked : Qt::Unchecked);
        ui->twModules->setItem(i, ModuleColumn, module);
        // An unread module shows its own text, a module matching the file shows a note, and
        // otherwise the differences are shown one per line.
        const QString differs = !row.read ? row.text
                                : row.differences.isEmpty()
                                    ? tr("none: as in the file")
                                    : row.differences.join(QLatin1Char('\n'));
        ui->twModules->setItem(i, DiffersColumn, new QTableWidgetItem(differs));
        ui->twModules->setItem(i, OutcomeColumn, new QTableWidgetItem());
        // Adds 1 or 0. Three rows with one unread and one differing give "1 of 3 modules differ".
        differing += row.read && !row.differences.isEmpty();
    }
    ui->twModules->horizontalHeader()->setSectionResizeMode(ModuleColumn,
                                                            QHeaderView::ResizeToContents);
    ui->twModules->horizontalHeader()->setSectionResizeMode(DiffersColumn, QHeaderView::Stretch);
    ui->twModules->horizontalHeader()->setSectionResizeMode(OutcomeColumn, QHeaderView::Stretch);
    ui->twModules->verticalHeader()->hide();
    ui->twModules->resizeRowsToContents();
    // QFileInfo::fileName drops the directory, leaving only the file name.
    ui->lblSummary->setText(tr("%1 of %2 modules differ from %3")
                                .arg(differing)
                                .arg(rows.size())
                                .arg(QFileInfo(fileName).fileName()));
}

WModules::~WModules() = default;

QList<int> WModules::ticked() const
{
    QList<int> addresses;
    // Pairs each table row with rows[i] by index, so the addresses come out in table order.
    for (int i = 0; i < rows.size(); ++i)
        if (ui->twModules->item(i, ModuleColumn)->checkState() == Qt::Checked)
            addresses << rows[i].address;
    return addresses;
}

void WModules::on_btnWrite_clicked()
{
    for (int i = 0; i < rows.size(); ++i) {
        QTableWidgetItem* module = ui->twModules->item(i, ModuleColumn);
        if (module->checkState() != Qt::Checked)
            continue;
        // Writes each ticked module and shows the writer's returned text. Unticking afterwards
        // keeps a second press from writing it again.
        ui->twModules->item(i, OutcomeColumn)->setText(writer(rows[i].address));
        module->setCheckState(Qt::Unchecked);
    }
    // Outcome text may span several lines, so the rows are resized again.
    ui->twModules->resizeRowsToContents();
}

void WModules::on_btnClose_clicked()
{
    accept();
}
