#include "link/portdevice.h"

PortDevice::PortDevice(const QString& portName)
    : portName(portName)
{}
