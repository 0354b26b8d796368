// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "widgets/wvaluepanel.h"

#include <memory>

namespace Ui {
class WMotorSettings;
}

// Motor poles, maximum current, coil resistance and back-EMF constant.
class WMotorSettings : public WValuePanel
{
    Q_OBJECT

public:
    // Sets up the four fields and pairs each with its parameter number.
    explicit WMotorSettings(QWidget* parent = nullptr);
    ~WMotorSettings() override;

    // Asks for all four parameters of this bank.
    void updateValues() override;

public slots:
    // Shows a value only if it is for this bank and is one of the four parameters.
    void requestedValue(char motorBank, char type, int value);

private slots:
    void on_sbMotorPoles_valueChanged(int value);
    void on_sbCoilResistance_valueChanged(int value);
    void on_sbBEMFConstant_valueChanged(int value);
    void on_sbMaxCurrent_valueChanged(int value);

private:
    std::unique_ptr<Ui::WMotorSettings> ui;
};
