// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/wvelocityrampcontrol.h"

#include "ui_wvelocityrampcontrol.h"
#include "widgets/editguard.h"
#include "widgets/formfit.h"

WVelocityRampControl::WVelocityRampControl(const QString& title)
    : ui(std::make_unique<Ui::WVelocityRampControl>())
{
    ui->setupUi(this);
    // The group title is also the label updateValues writes to the diagnostic line.
    ui->gbVelocityRampControl->setTitle(title);
    FormFit::allowContents(this);
    EditGuard::protect(this);
}

WVelocityRampControl::~WVelocityRampControl() = default;

void WVelocityRampControl::setTypes(char maxVelocityType, char accelerationType,
                                    char rampEnableType)
{
    this->maxVelocityType = maxVelocityType;
    this->accelerationType = accelerationType;
    this->rampEnableType = rampEnableType;
    // Registers each field under its type, so refusedParameter can mark it.
    describe(ui->sbMaxVelocity, maxVelocityType);
    describe(ui->sbAcceleration, accelerationType);
    describe(ui->gbRampEnabler, rampEnableType);
}

void WVelocityRampControl::setMaxVelocityLabel(const QString& text)
{
    ui->lblMaxVelocity->setText(text);
    FormFit::allowContents(this);
}

void WVelocityRampControl::setAccelerationLabel(const QString& text)
{
    ui->lblAcceleration->setText(text);
    FormFit::allowContents(this);
}

void WVelocityRampControl::updateValues()
{
    readValues(ui->gbVelocityRampControl->title(),
               {maxVelocityType, accelerationType, rampEnableType});
}

void WVelocityRampControl::requestedValue(char motorBank, char type, int value)
{
    if (!isOwnBank(motorBank))
        return;
    // Separate checks rather than else-if: if two types are set equal, one reply fills both
    // fields.
    if (type == maxVelocityType)
        showValue(ui->sbMaxVelocity, type, value);
    if (type == accelerationType)
        showValue(ui->sbAcceleration, type, value);
    if (type == rampEnableType)
        showChecked(ui->gbRampEnabler, type, value);
}

void WVelocityRampControl::on_sbMaxVelocity_valueChanged(int value)
{
    // This also fires when showValue puts an in-range received value into the box. The write-back
    // then happens under Echo, so isEchoing() is true.
    emit changeValue(motorBank, maxVelocityType, value);
}

void WVelocityRampControl::on_sbAcceleration_valueChanged(int value)
{
    emit changeValue(motorBank, accelerationType, value);
}

void WVelocityRampControl::on_gbRampEnabler_toggled(bool toggle)
{
    // The switch state is written as 1 or 0, the only values showChecked shows exactly.
    emit changeValue(motorBank, rampEnableType, toggle ? 1 : 0);
}
