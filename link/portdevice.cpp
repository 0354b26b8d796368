// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/portdevice.h"

#include "link/serialusbdevice.h"

PortDevice::PortDevice(const QString& portName)
    : portName(portName)
{}

PortDevice* PortDevice::create(const QString& portName, int baudrate)
{
    auto* device = new SerialUSBDevice(portName);
    if (baudrate > 0)
        device->setBaudRate(baudrate);
    return device;
}

QString PortDevice::shownPath(const QString& portName)
{
    return SerialUSBDevice::devicePath(portName);
}
