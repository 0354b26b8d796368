// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/wcurrentcontrol.h"

#include "module/axisparametercatalogue.h"
#include "ui_wcurrentcontrol.h"
#include "widgets/editguard.h"
#include "widgets/formfit.h"

namespace {
// The catalogue entries are narrowed to char to match the type argument of the value signals.
constexpr char ActualCurrent = char(AxisParameterCatalogue::ActualCurrent);
constexpr char TargetCurrent = char(AxisParameterCatalogue::TargetCurrent);
} // namespace

WCurrentControl::WCurrentControl(QWidget* parent)
    : WValuePanel(parent)
    , ui(std::make_unique<Ui::WCurrentControl>())
{
    ui->setupUi(this);
    FormFit::allowContents(this);
    EditGuard::protect(this);
    // Only the actual current is live and traced. The target current is never read back, only
    // written by the buttons.
    addLiveField(ui->sbActualCurrent);
    traceList.append(ActualCurrent);
    describe(ui->sbActualCurrent, ActualCurrent);
    describe(ui->sbTargetCurrent, TargetCurrent);
}

WCurrentControl::~WCurrentControl() = default;

void WCurrentControl::updateValues()
{
    // Reads just the actual current, because the target has nothing to show until a button sends
    // it.
    readValues(ui->gbCurrentControl->title(), {ActualCurrent});
}

void WCurrentControl::requestedValue(char motorBank, char type, int value)
{
    if (isOwnBank(motorBank) && type == ActualCurrent) {
        // A fresh reply clears the stale marking before the number is shown.
        setLiveStale(false);
        showValue(ui->sbActualCurrent, type, value);
    }
}

void WCurrentControl::requestedTraceValue(char motorBank, char type, int value)
{
    // Trace values for any other type are ignored here.
    if (type == ActualCurrent)
        requestedValue(motorBank, type, value);
}

void WCurrentControl::on_btnRight_clicked()
{
    emit changeValue(motorBank, TargetCurrent, ui->sbTargetCurrent->value());
}

void WCurrentControl::on_btnLeft_clicked()
{
    // Left sends the field negated: a field of 500 sends -500. Stop sends 0.
    emit changeValue(motorBank, TargetCurrent, -ui->sbTargetCurrent->value());
}

void WCurrentControl::on_btnStop_clicked()
{
    emit changeValue(motorBank, TargetCurrent, 0);
}
