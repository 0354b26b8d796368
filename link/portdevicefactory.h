// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class PortDevice;

// Which kind of port a name stands for, kept apart from the ports themselves so that none of
// them needs to know the others.
class PortDeviceFactory
{
public:
    // The device for a port name: a serial port (a name under /dev or a path), at a serial
    // line's rate when baudrate is above 0, or a port server's address (rfc2217://HOST:PORT,
    // tcp://HOST:PORT). Not opened yet.
    static PortDevice* create(const QString& portName, int baudrate);
    // The port as the user reads it in messages: a device's path, or the address.
    static QString shownPath(const QString& portName);
};
