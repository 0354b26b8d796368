// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/wpicontrol.h"

#include "ui_wpicontrol.h"
#include "widgets/editguard.h"
#include "widgets/formfit.h"

WPIControl::WPIControl(const QString& title)
    : ui(std::make_unique<Ui::WPIControl>())
{
    ui->setupUi(this);
    ui->gbPiControl->setTitle(title);
    FormFit::allowContents(this);
    EditGuard::protect(this);
}

WPIControl::~WPIControl() = default;

void WPIControl::setTypes(char pType, char iType)
{
    this->pType = pType;
    this->iType = iType;
    describe(ui->sbPParameter, pType);
    describe(ui->sbIParameter, iType);
    // A screen reader names the loop, not only the label beside the field.
    QString loop = ui->gbPiControl->title();
    loop.remove(QStringLiteral(" PI control"));
    ui->sbPParameter->setAccessibleName(loop + QStringLiteral(" P"));
    ui->sbIParameter->setAccessibleName(loop + QStringLiteral(" I"));
}

void WPIControl::updateValues()
{
    readValues(ui->gbPiControl->title(), {pType, iType});
}

void WPIControl::requestedValue(char motorBank, char type, int value)
{
    if (!isOwnBank(motorBank))
        return;
    // These are two separate checks, so if pType and iType were set equal, one answer would fill
    // both fields.
    if (type == pType)
        showValue(ui->sbPParameter, type, value);
    if (type == iType)
        showValue(ui->sbIParameter, type, value);
}

void WPIControl::on_sbPParameter_valueChanged(int value)
{
    emit changeValue(motorBank, pType, value);
}

void WPIControl::on_sbIParameter_valueChanged(int value)
{
    emit changeValue(motorBank, iType, value);
}
