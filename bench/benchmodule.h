// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "link/serialusbcommandhandler.h"
#include "sim/virtualmoduleserver.h"

#include <QStringList>

// A virtual module on a pseudo-terminal with a command handler connected to it.
class BenchModule
{
public:
    // Takes --baud N, --usb-frame-ms F and --latency-ms L out of arguments; false, with a
    // message, when one has no number.
    bool takeLineTiming(QStringList& arguments);
    // False, with the reason on standard error, when the module cannot be started.
    bool start();
    const VirtualModuleServer::LineTiming& lineTiming() const { return timing; }
    // What the line allows at best for one exchange of two frames, in milliseconds; 0 when the
    // line has no limit of its own.
    double lineLimitMs() const;
    SerialUSBCommandHandler& handler() { return commandHandler; }
    const VirtualModuleServer& module() const { return server; }
    VirtualModuleServer& module() { return server; }

private:
    VirtualModuleServer server;
    VirtualModuleServer::LineTiming timing;
    SerialUSBCommandHandler commandHandler;
};
