// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QTabWidget>

class WCommutationMode;
class WConnection;
class WCurrentControl;
class WDirectMode;
class WEncoderSettings;
class WFOCStatusFlagsV;
class WMotorSettings;
class WPControl;
class WPIControl;
class WPositionControl;
class WSerialConnection;
class WTraceController;
class WVelocityControl;
class WVelocityRampControl;

// The window's tabs of settings and motion: "Connection", "Settings", "Torque mode", "Velocity
// mode", "Positioning mode" and "ZEVA", each panel set up for its parameters, and the status
// flags that go beside them. Wiring them to the link is the central panel's.
class SettingsTabs : public QTabWidget
{
    Q_OBJECT

public:
    struct Panels
    {
        WConnection* usbConnectionPanel = nullptr;
        WSerialConnection* serialConnectionPanel = nullptr;
        WMotorSettings* motorSettings = nullptr;
        WCommutationMode* commutationMode = nullptr;
        WEncoderSettings* encoderSettings = nullptr;
        WTraceController* traceController = nullptr;
        WCurrentControl* currentControl = nullptr;
        WPIControl* currentPIControl = nullptr;
        WVelocityRampControl* velocityRampControl = nullptr;
        WVelocityControl* velocityControl = nullptr;
        WPIControl* velocityPIControl = nullptr;
        WVelocityRampControl* positionRampControl = nullptr;
        WPositionControl* positionControl = nullptr;
        WPControl* positionPControl = nullptr;
        WDirectMode* directMode = nullptr;
        // Beside the tabs, or under them in a narrow column.
        WFOCStatusFlagsV* statusFlags = nullptr;
    };

    explicit SettingsTabs(QWidget* parent = nullptr);

    const Panels& panels() const { return created; }

private:
    Panels created;
};
