// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "widgets/wvaluepanel.h"

#include <memory>

namespace Ui {
class WEncoderSettings;
}

// Encoder steps, direction, sine initialisation mode and commutation offset.
class WEncoderSettings : public WValuePanel
{
    Q_OBJECT

public:
    // Builds the form and binds each field to its parameter type.
    explicit WEncoderSettings(QWidget* parent = nullptr);
    ~WEncoderSettings() override;

    // Asks for all four encoder parameters.
    void updateValues() override;

public slots:
    // Fills the field whose type matches, for this panel's bank only.
    void requestedValue(char motorBank, char type, int value);

private slots:
    // Each field writes on every value change; there is no separate apply step.
    void on_sbEncoderSteps_valueChanged(int value);
    void on_sbEncoderDirection_valueChanged(int value);
    void on_sbSineInitMode_valueChanged(int value);
    void on_sbCommutationOffset_valueChanged(int value);

private:
    std::unique_ptr<Ui::WEncoderSettings> ui;
};
