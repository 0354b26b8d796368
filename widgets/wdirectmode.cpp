// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/wdirectmode.h"

#include "forms/editguard.h"
#include "forms/formfit.h"
#include "ui_wdirectmode.h"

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
