// SPDX-License-Identifier: GPL-3.0-or-later
#include "panel/settingstabs.h"

#include "module/axisparametercatalogue.h"
#include "widgets/wcommutationmode.h"
#include "widgets/wconnection.h"
#include "widgets/wcurrentcontrol.h"
#include "widgets/wdirectmode.h"
#include "widgets/wencodersettings.h"
#include "widgets/wfocstatusflagsv.h"
#include "widgets/wmotorsettings.h"
#include "widgets/wpcontrol.h"
#include "widgets/wpicontrol.h"
#include "widgets/wpositioncontrol.h"
#include "widgets/wserialconnection.h"
#include "widgets/wtracecontroller.h"
#include "widgets/wvelocitycontrol.h"
#include "widgets/wvelocityrampcontrol.h"

#include <QBoxLayout>
#include <QSpacerItem>

namespace {

// Each spacer grows only sideways and keeps a fixed height. Placed on both sides of the connection
// tabs, a pair of them keeps those tabs centred in the row instead of stretched across it.
QSpacerItem* spacer()
{
    return new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// A tab page whose layout holds the given widgets, left to right or top to bottom.
template <typename Layout>
QWidget* page(Layout*& layout)
{
    auto* widget = new QWidget;
    layout = new Layout(widget);
    return widget;
}

// This is called once for the "Velocity mode" tab and once for "Positioning mode". Each tab gets
// its own widget, but both are bound to the same three ramp parameters of motor bank 0, so a
// change made in either tab edits the same module values.
WVelocityRampControl* createRampControl()
{
    using C = AxisParameterCatalogue;
    auto* ramp = new WVelocityRampControl(QStringLiteral("Velocity ramp control"));
    ramp->setMotorBank(0);
    ramp->setMaxVelocityLabel(QStringLiteral("Max. velocity [rpm]"));
    ramp->setAccelerationLabel(QStringLiteral("Accel.[rpm/s]"));
    // The order of the types follows the labels set above: maximum ramp velocity, then
    // acceleration, then the switch that enables the ramp.
    ramp->setTypes(char(C::MaxRampVelocity), char(C::Acceleration), char(C::EnableVelocityRamp));
    return ramp;
}

} // namespace

SettingsTabs::SettingsTabs(QWidget* parent)
    : QTabWidget(parent)
{
    using C = AxisParameterCatalogue;
    // Both connection panels fill their device lists as soon as they are created, so the
    // "Connection" tab lists devices at its first showing without any refresh.
    created.usbConnectionPanel = new WConnection;
    created.usbConnectionPanel->updateDeviceList();
    created.serialConnectionPanel = new WSerialConnection;
    created.serialConnectionPanel->updateDeviceList();

    // The whole tab widget is capped at 300 pixels high and the inner connection tabs at 200, so
    // the settings stay a band above whatever the window places below them.
    setMinimumWidth(500);
    setMaximumHeight(300);
    auto* connectionTabs = new QTabWidget;
    connectionTabs->setMaximumHeight(200);

    // "Connection"
    QHBoxLayout* connectionLayout;
    // Tabs appear in the order addTab is called. The "Connection" page nests a second tab widget,
    // holding "USB" and "Serial", between two spacers.
    addTab(page(connectionLayout), QStringLiteral("Connection"));
    connectionLayout->addItem(spacer());
    connectionLayout->addWidget(connectionTabs);
    connectionLayout->addItem(spacer());
    QVBoxLayout* usbLayout;
    connectionTabs->addTab(page(usbLayout), QStringLiteral("USB"));
    usbLayout->addWidget(created.usbConnectionPanel);
    QVBoxLayout* serialLayout;
    connectionTabs->addTab(page(serialLayout), QStringLiteral("Serial"));
    serialLayout->addWidget(created.serialConnectionPanel);

    // "Settings"
    QHBoxLayout* settingsLayout;
    addTab(page(settingsLayout), QStringLiteral("Settings"));
    created.motorSettings = new WMotorSettings;
    created.commutationMode = new WCommutationMode;
    // The commutation mode is written to motor bank 0. Each addMode pairs a label with the value
    // that selecting it writes.
    created.commutationMode->setMotorBank(0);
    created.commutationMode->setType(char(C::CommutationMode));
    created.commutationMode->addMode(QStringLiteral("FOC (hall sensors)"), 6);
    created.commutationMode->addMode(QStringLiteral("FOC (encoder)"), 7);
    created.encoderSettings = new WEncoderSettings;
    created.traceController = new WTraceController;
    created.traceController->setMinimumDelay(200);
    auto* settingsColumn = new QVBoxLayout;
    auto* traceRow = new QHBoxLayout;
    // On the "Settings" page, motor and encoder settings sit side by side. A third column holds
    // the commutation mode above a row that centres the trace controller between two spacers.
    settingsLayout->addWidget(created.motorSettings);
    settingsLayout->addWidget(created.encoderSettings);
    settingsLayout->addLayout(settingsColumn);
    settingsColumn->addWidget(created.commutationMode);
    traceRow->addItem(spacer());
    traceRow->addWidget(created.traceController);
    traceRow->addItem(spacer());
    settingsColumn->addLayout(traceRow);

    // "Torque mode"
    QHBoxLayout* torqueLayout;
    addTab(page(torqueLayout), QStringLiteral("Torque mode"));
    created.currentControl = new WCurrentControl;
    created.currentControl->setMotorBank(0);
    created.currentPIControl = new WPIControl(QStringLiteral("Current PI control"));
    created.currentPIControl->setMotorBank(0);
    created.currentPIControl->setTypes(char(C::CurrentP), char(C::CurrentI));
    torqueLayout->addWidget(created.currentControl);
    torqueLayout->addWidget(created.currentPIControl);

    // "Velocity mode"
    QHBoxLayout* velocityLayout;
    addTab(page(velocityLayout), QStringLiteral("Velocity mode"));
    created.velocityRampControl = createRampControl();
    created.velocityControl = new WVelocityControl;
    created.velocityControl->setMotorBank(0);
    created.velocityControl->setTypes(char(C::ActualVelocity), char(C::TargetVelocity));
    created.velocityPIControl = new WPIControl(QStringLiteral("Velocity PI control"));
    created.velocityPIControl->setMotorBank(0);
    created.velocityPIControl->setTypes(char(C::VelocityP), char(C::VelocityI));
    velocityLayout->addWidget(created.velocityRampControl);
    velocityLayout->addWidget(created.velocityControl);
    velocityLayout->addWidget(created.velocityPIControl);

    // "Positioning mode"
    QHBoxLayout* positioningLayout;
    addTab(page(positioningLayout), QStringLiteral("Positioning mode"));
    created.positionRampControl = createRampControl();
    created.positionControl = new WPositionControl;
    created.positionControl->setMotorBank(0);
    // The position panel takes actual and target position followed by two clear-on-null
    // parameters. The second is passed before the first, exactly as written here.
    created.positionControl->setTypes(char(C::ActualPosition), char(C::TargetPosition),
                                      char(C::ClearOnNullSecond), char(C::ClearOnNullFirst));
    created.positionPControl = new WPControl(QStringLiteral("Position P control"));
    created.positionPControl->setMotorBank(0);
    created.positionPControl->setType(char(C::PositionP));
    positioningLayout->addWidget(created.positionRampControl);
    positioningLayout->addWidget(created.positionControl);
    positioningLayout->addWidget(created.positionPControl);

    // "ZEVA"
    QHBoxLayout* directLayout;
    addTab(page(directLayout), QStringLiteral("ZEVA"));
    created.directMode = new WDirectMode;
    directLayout->addWidget(created.directMode);

    // The status flags widget is created and bound to the status parameter, but it is added to no
    // tab or layout here. It reaches the window only through panels().
    created.statusFlags = new WFOCStatusFlagsV;
    created.statusFlags->setMotorBank(0);
    created.statusFlags->setType(char(C::StatusFlags));
}
