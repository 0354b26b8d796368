// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/wpositioncontrol.h"

#include "link/zevaframe.h"
#include "module/axisparametercatalogue.h"
#include "ui_wpositioncontrol.h"
#include "widgets/editguard.h"
#include "widgets/formfit.h"

#include <limits>

namespace {
// MoveAbsolute and MoveRelative are the move command's type numbers, sent as doMove's moveType.
constexpr char CommandMove = char(zeva::CommandMove);
constexpr char MoveAbsolute = 0;
constexpr char MoveRelative = 1;
} // namespace

WPositionControl::WPositionControl(QWidget* parent)
    : WValuePanel(parent)
    , ui(std::make_unique<Ui::WPositionControl>())
{
    ui->setupUi(this);
    FormFit::allowContents(this);
    // A form cannot hold the lowest 32-bit value; these fields show the whole range.
    ui->sbActualPosition->setMinimum(std::numeric_limits<int>::min());
    ui->sbTargetPosition->setMinimum(std::numeric_limits<int>::min());
    EditGuard::protect(this);
    // Only the actual position is a live field. The catalogue's ActualPosition number joins
    // traceList here, even if setTypes later gives actualType another number.
    addLiveField(ui->sbActualPosition);
    traceList.append(char(AxisParameterCatalogue::ActualPosition));
}

WPositionControl::~WPositionControl() = default;

// The second clear-on-null parameter comes before the first in this argument list; the defaults
// are 4 and 3.
void WPositionControl::setTypes(char actualType, char targetType, char clearOnNullSecond,
                                char clearOnNullFirst)
{
    this->actualType = actualType;
    this->targetType = targetType;
    this->clearOnNullSecond = clearOnNullSecond;
    this->clearOnNullFirst = clearOnNullFirst;
    describe(ui->sbActualPosition, actualType);
    describe(ui->sbTargetPosition, targetType);
}

void WPositionControl::updateValues()
{
    readValues(ui->gbPositionControl->title(), {actualType, targetType});
}

void WPositionControl::requestedValue(char motorBank, char type, int value)
{
    if (!isOwnBank(motorBank))
        return;
    if (type == actualType) {
        // An answer for the actual position marks the live field as fresh before it is shown.
        setLiveStale(false);
        showValue(ui->sbActualPosition, type, value);
    }
    if (type == targetType)
        showValue(ui->sbTargetPosition, type, value);
}

// Polled answers get through only for the actual position, and are then handled as ordinary
// answers; a polled target value is dropped.
void WPositionControl::requestedTraceValue(char motorBank, char type, int value)
{
    if (type == actualType)
        requestedValue(motorBank, type, value);
}

void WPositionControl::on_btnClear_clicked()
{
    // Clearing the counter writes 0 to the actual-position parameter.
    emit changeValue(motorBank, actualType, 0);
}

void WPositionControl::on_btnClearOnNull_clicked()
{
    // Both parameters are set to 1, with clearOnNullFirst requested before clearOnNullSecond.
    emit changeValue(motorBank, clearOnNullFirst, 1);
    emit changeValue(motorBank, clearOnNullSecond, 1);
}

void WPositionControl::on_btnMoveAbsolute_clicked()
{
    // The target field's value goes out as the move's value, so a relative move reads the same
    // field as a distance.
    emit doMove(motorBank, CommandMove, MoveAbsolute, ui->sbTargetPosition->value());
}

void WPositionControl::on_btnMoveRelative_clicked()
{
    emit doMove(motorBank, CommandMove, MoveRelative, ui->sbTargetPosition->value());
}
