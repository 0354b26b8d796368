// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/wmotorsettings.h"

#include "module/axisparametercatalogue.h"
#include "ui_wmotorsettings.h"
#include "widgets/editguard.h"
#include "widgets/formfit.h"

namespace {
using C = AxisParameterCatalogue;
// The catalogue's numbers are narrowed to char because describe, readValues, showValue and
// changeValue all take parameter types as char, and requestedValue compares the incoming type
// against these.
constexpr char MotorPoles = char(C::MotorPoles);
constexpr char CoilResistance = char(C::CoilResistance);
constexpr char BEMFConstant = char(C::BEMFConstant);
constexpr char MaxCurrent = char(C::MaxCurrent);
} // namespace

WMotorSettings::WMotorSettings(QWidget* parent)
    : WValuePanel(parent)
    , ui(std::make_unique<Ui::WMotorSettings>())
{
    ui->setupUi(this);
    FormFit::allowContents(this);
    EditGuard::protect(this);
    // Each spin box is paired with the parameter number it shows and edits.
    describe(ui->sbMotorPoles, MotorPoles);
    describe(ui->sbMaxCurrent, MaxCurrent);
    describe(ui->sbCoilResistance, CoilResistance);
    describe(ui->sbBEMFConstant, BEMFConstant);
}

WMotorSettings::~WMotorSettings() = default;

void WMotorSettings::updateValues()
{
    // The group box title goes with the request, and all four parameters are asked for in one
    // call; requestedValue matches each answer back to its field by type.
    readValues(ui->gbMotorSettings->title(),
               {MotorPoles, CoilResistance, BEMFConstant, MaxCurrent});
}

void WMotorSettings::requestedValue(char motorBank, char type, int value)
{
    // Answers for another bank are dropped. The four checks are separate ifs, so a type matching
    // none of them is ignored.
    if (!isOwnBank(motorBank))
        return;
    if (type == MotorPoles)
        showValue(ui->sbMotorPoles, type, value);
    if (type == CoilResistance)
        showValue(ui->sbCoilResistance, type, value);
    if (type == BEMFConstant)
        showValue(ui->sbBEMFConstant, type, value);
    if (type == MaxCurrent)
        showValue(ui->sbMaxCurrent, type, value);
}

// An edit goes out at once with this panel's bank and this field's parameter number.
void WMotorSettings::on_sbMotorPoles_valueChanged(int value)
{
    emit changeValue(motorBank, MotorPoles, value);
}

void WMotorSettings::on_sbCoilResistance_valueChanged(int value)
{
    emit changeValue(motorBank, CoilResistance, value);
}

void WMotorSettings::on_sbBEMFConstant_valueChanged(int value)
{
    emit changeValue(motorBank, BEMFConstant, value);
}

void WMotorSettings::on_sbMaxCurrent_valueChanged(int value)
{
    emit changeValue(motorBank, MaxCurrent, value);
}
