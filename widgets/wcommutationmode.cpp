// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/wcommutationmode.h"

#include "link/diagnostic.h"
#include "ui_wcommutationmode.h"
#include "widgets/editguard.h"
#include "widgets/formfit.h"

WCommutationMode::WCommutationMode(QWidget* parent)
    : WValuePanel(parent)
    , ui(std::make_unique<Ui::WCommutationMode>())
{
    ui->setupUi(this);
    FormFit::allowContents(this);
    EditGuard::protect(this);
}

WCommutationMode::~WCommutationMode() = default;

// Stores the parameter type that this selector reads and writes. requestedValue drops replies for
// any other type, so call this before replies arrive.
void WCommutationMode::setType(char type)
{
    this->type = type;
    describe(ui->cbCommutationMode, type);
}

void WCommutationMode::addMode(const QString& text, int value)
{
    // The item goes in first: the first item selects itself before its pair exists.
    ui->cbCommutationMode->addItem(text);
    // The value is kept as decimal text, so both lookups compare strings: value 3 is stored as
    // "3", and a reply of 3 finds it through QString::number.
    modes.append({text, QString::number(value)});
}

void WCommutationMode::updateValues()
{
    Diagnostic() << "WCommutationMode::updateValues()";
    emit requestValue(motorBank, type);
}

// Maps the chosen item back to its value by matching the item text against modes. The first pair
// with that text wins, and text with no pair sends 0.
void WCommutationMode::on_cbCommutationMode_currentIndexChanged(int index)
{
    const QString text = ui->cbCommutationMode->itemText(index);
    int value = 0;
    for (const auto& mode : modes) {
        if (mode.first == text) {
            value = mode.second.toInt();
            break;
        }
    }
    emit changeValue(motorBank, type, value);
}

void WCommutationMode::requestedValue(char motorBank, char type, int value)
{
    // Replies for another bank, or for another parameter type, belong to other panels.
    if (!isOwnBank(motorBank) || type != this->type)
        return;
    QString text;
    const QString valueText = QString::number(value);
    for (const auto& mode : modes) {
        if (mode.second == valueText) {
            text = mode.first;
            break;
        }
    }
    Diagnostic() << "change commutation mode to: " << text;
    // The reverse lookup goes value, then text, then index. A value with no pair leaves text
    // empty, so findText fails and cannotShow lists the known values, for example "0 or 1 or 2".
    const int index = ui->cbCommutationMode->findText(text);
    if (index < 0) {
        QStringList known;
        for (const auto& mode : modes)
            known << mode.second;
        cannotShow(ui->cbCommutationMode, type, value, known.join(tr(" or ")));
        return;
    }
    shownExactly(ui->cbCommutationMode);
    // echo lives until the function returns, so it spans setCurrentIndex and the
    // currentIndexChanged that the call emits synchronously.
    const Echo echo;
    ui->cbCommutationMode->setCurrentIndex(index);
}
