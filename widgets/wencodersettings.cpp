// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/wencodersettings.h"

#include "module/axisparametercatalogue.h"
#include "ui_wencodersettings.h"
#include "widgets/editguard.h"
#include "widgets/formfit.h"

namespace {
using C = AxisParameterCatalogue;
// Catalogue numbers narrowed to char to match the value signals.
constexpr char EncoderSteps = char(C::EncoderSteps);
constexpr char EncoderDirection = char(C::EncoderDirection);
constexpr char SineInitMode = char(C::InitSineMode);
constexpr char CommutationOffset = char(C::CommutationOffset);
} // namespace

WEncoderSettings::WEncoderSettings(QWidget* parent)
    : WValuePanel(parent)
    , ui(std::make_unique<Ui::WEncoderSettings>())
{
    ui->setupUi(this);
    FormFit::allowContents(this);
    EditGuard::protect(this);
    // Ties each field to its parameter type, for the help shown on it and for showValue.
    describe(ui->sbEncoderSteps, EncoderSteps);
    describe(ui->sbEncoderDirection, EncoderDirection);
    describe(ui->sbSineInitMode, SineInitMode);
    describe(ui->sbCommutationOffset, CommutationOffset);
}

WEncoderSettings::~WEncoderSettings() = default;

void WEncoderSettings::updateValues()
{
    // Requests the four parameters in this order; the replies come back one by one through
    // requestedValue.
    readValues(ui->gbEncoderSettings->title(),
               {CommutationOffset, SineInitMode, EncoderSteps, EncoderDirection});
}

void WEncoderSettings::requestedValue(char motorBank, char type, int value)
{
    // Replies for other banks are dropped. Within this bank each type fills at most one field, and
    // unknown types are ignored.
    if (!isOwnBank(motorBank))
        return;
    if (type == EncoderSteps)
        showValue(ui->sbEncoderSteps, type, value);
    if (type == EncoderDirection)
        showValue(ui->sbEncoderDirection, type, value);
    if (type == SineInitMode)
        showValue(ui->sbSineInitMode, type, value);
    if (type == CommutationOffset)
        showValue(ui->sbCommutationOffset, type, value);
}

void WEncoderSettings::on_sbEncoderSteps_valueChanged(int value)
{
    // Each change of the field is written to the module at once, for this panel's bank.
    emit changeValue(motorBank, EncoderSteps, value);
}

void WEncoderSettings::on_sbEncoderDirection_valueChanged(int value)
{
    emit changeValue(motorBank, EncoderDirection, value);
}

void WEncoderSettings::on_sbSineInitMode_valueChanged(int value)
{
    emit changeValue(motorBank, SineInitMode, value);
}

void WEncoderSettings::on_sbCommutationOffset_valueChanged(int value)
{
    emit changeValue(motorBank, CommutationOffset, value);
}
