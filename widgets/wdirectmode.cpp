// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/wdirectmode.h"

#include "ui_wdirectmode.h"
#include "widgets/editguard.h"
#include "widgets/formfit.h"
#include "widgets/wvaluepanel.h"

#include <limits>

WDirectMode::WDirectMode(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::WDirectMode>())
{
    ui->setupUi(this);
    FormFit::allowContents(this);
    // A form cannot hold the lowest 32-bit value; these fields show the whole range.
    ui->sbRequestValue->setMinimum(std::numeric_limits<int>::min());
    ui->sbReplyValue->setMinimum(std::numeric_limits<int>::min());
    for (QSpinBox* reply :
         {ui->sbReplyCommand, ui->sbReplyType, ui->sbReplyMotorBank, ui->sbReplyValue})
        WValuePanel::keepDisabled(reply);
    EditGuard::protect(this);
}

WDirectMode::~WDirectMode() = default;

void WDirectMode::on_btnSend_clicked()
{
    emit doRequest(char(ui->sbRequestCommand->value()), char(ui->sbRequestType->value()),
                   char(ui->sbRequestMotorBank->value()), ui->sbRequestValue->value());
}

void WDirectMode::requestResult(char motorBank, char command, char status, int value)
{
    // The 8-bit fields are shown as 0 to 255, whatever sign the char carries.
    ui->sbReplyMotorBank->setValue(quint8(motorBank));
    ui->sbReplyCommand->setValue(quint8(command));
    ui->sbReplyType->setValue(quint8(status));
    ui->sbReplyValue->setValue(value);
}
