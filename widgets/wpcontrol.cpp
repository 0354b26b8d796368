// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/wpcontrol.h"

#include "ui_wpcontrol.h"
#include "widgets/editguard.h"
#include "widgets/formfit.h"

WPControl::WPControl(const QString& title)
    : ui(std::make_unique<Ui::WPControl>())
{
    ui->setupUi(this);
    ui->gbPControl->setTitle(title);
    FormFit::allowContents(this);
    EditGuard::protect(this);
}

WPControl::~WPControl() = default;

// Until this is called, pType stays 1, so the panel reads and writes parameter 1. The accessible
// name comes from the title: "Velocity P control" loses " P control" and becomes "Velocity P".
void WPControl::setType(char pType)
{
    this->pType = pType;
    describe(ui->sbPParameter, pType);
    // A screen reader names the loop, not only the label beside the field.
    QString loop = ui->gbPControl->title();
    loop.remove(QStringLiteral(" P control"));
    ui->sbPParameter->setAccessibleName(loop + QStringLiteral(" P"));
}

void WPControl::updateValues()
{
    readValues(ui->gbPControl->title(), {pType});
}

void WPControl::requestedValue(char motorBank, char type, int value)
{
    // Only the one configured parameter on this bank is shown, and anything else is ignored.
    if (isOwnBank(motorBank) && type == pType)
        showValue(ui->sbPParameter, type, value);
}

void WPControl::on_sbPParameter_valueChanged(int value)
{
    emit changeValue(motorBank, pType, value);
}
