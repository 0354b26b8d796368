// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/wvelocitycontrol.h"

#include "module/axisparametercatalogue.h"
#include "ui_wvelocitycontrol.h"
#include "widgets/editguard.h"
#include "widgets/formfit.h"

WVelocityControl::WVelocityControl(QWidget* parent)
    : WValuePanel(parent)
    , ui(std::make_unique<Ui::WVelocityControl>())
{
    ui->setupUi(this);
    FormFit::allowContents(this);
    EditGuard::protect(this);
    // Fixed here: the poll list does not follow later changes of the numbers.
    addLiveField(ui->sbActualVelocity);
    traceList.append(char(AxisParameterCatalogue::ActualVelocity));
}

WVelocityControl::~WVelocityControl() = default;

// Describing the fields also registers them by type, so refusals for these types mark the right
// box.
void WVelocityControl::setTypes(char actualType, char targetType)
{
    this->actualType = actualType;
    this->targetType = targetType;
    describe(ui->sbActualVelocity, actualType);
    describe(ui->sbTargetVelocity, targetType);
}

void WVelocityControl::updateValues()
{
    // Only the actual velocity is read back; the target box keeps whatever the user set.
    readValues(ui->gbVelocityControl->title(), {actualType});
}

void WVelocityControl::requestedValue(char motorBank, char type, int value)
{
    if (isOwnBank(motorBank) && type == actualType) {
        // A fresh reply ends the stale look before the value is shown.
        setLiveStale(false);
        showValue(ui->sbActualVelocity, type, value);
    }
}

void WVelocityControl::requestedTraceValue(char motorBank, char type, int value)
{
    // Trace values are filtered by type here and then take the same path as polled replies,
    // including the bank check.
    if (type == actualType)
        requestedValue(motorBank, type, value);
}

void WVelocityControl::on_btnRight_clicked()
{
    emit changeValue(motorBank, targetType, ui->sbTargetVelocity->value());
}

void WVelocityControl::on_btnLeft_clicked()
{
    // Left sends the target negated: a box showing 500 writes -500. Right sends it unchanged and
    // Stop writes 0.
    emit changeValue(motorBank, targetType, -ui->sbTargetVelocity->value());
}

void WVelocityControl::on_btnStop_clicked()
{
    emit changeValue(motorBank, targetType, 0);
}
