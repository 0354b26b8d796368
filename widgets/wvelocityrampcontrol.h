// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "widgets/wvaluepanel.h"

#include <memory>

namespace Ui {
class WVelocityRampControl;
}

// Maximum ramp velocity, acceleration and ramp on/off.
class WVelocityRampControl : public WValuePanel
{
    Q_OBJECT

public:
    // Takes the group title instead of a parent; the panel is parented when it is placed in a
    // layout.
    explicit WVelocityRampControl(const QString& title);
    ~WVelocityRampControl() override;

    void setTypes(char maxVelocityType, char accelerationType, char rampEnableType);
    void setMaxVelocityLabel(const QString& text);
    void setAccelerationLabel(const QString& text);
    void updateValues() override;

public slots:
    // Replies for other banks are dropped; a type matching none of the three changes nothing.
    void requestedValue(char motorBank, char type, int value);

private slots:
    // Connected by name when setupUi runs Qt's auto-connection, so the on_<object>_<signal> names
    // must match the form's objects.
    void on_sbMaxVelocity_valueChanged(int value);
    void on_sbAcceleration_valueChanged(int value);
    void on_gbRampEnabler_toggled(bool toggle);

private:
    std::unique_ptr<Ui::WVelocityRampControl> ui;
    // The types read and written until setTypes replaces them.
    char maxVelocityType = 1;
    char accelerationType = 3;
    char rampEnableType = 4;
};
