// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/portdevice.h"

// Keeps the name as given; the port starts out not open.
PortDevice::PortDevice(const QString& portName)
    : portName(portName)
{}
