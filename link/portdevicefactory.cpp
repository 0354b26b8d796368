// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/portdevicefactory.h"

#include "link/networkportdevice.h"
#include "link/serialusbdevice.h"

PortDevice* PortDeviceFactory::create(const QString& portName, int baudrate)
{
    // Any name that is not a serial device name is treated as a port server address, and the rate
    // is passed on even when it is 0 or below.
    if (!SerialUSBDevice::isDeviceName(portName)) {
        auto* device = new NetworkPortDevice(portName);
        device->setBaudRate(baudrate);
        return device;
    }
    auto* device = new SerialUSBDevice(portName);
    // A rate of 0 or below leaves the serial device's rate untouched.
    if (baudrate > 0)
        device->setBaudRate(baudrate);
    return device;
}

QString PortDeviceFactory::shownPath(const QString& portName)
{
    if (!SerialUSBDevice::isDeviceName(portName))
        return portName;
    return SerialUSBDevice::devicePath(portName);
}
