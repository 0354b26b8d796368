// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "link/serialusbcommandhandler.h"
#include "sim/virtualmoduleserver.h"
#include "tests/support/messagecapture.h"

#include <QString>
#include <QStringList>

#include <memory>

// A virtual module on a pseudo-terminal and a link to it, as the experiments' tests use them
// (a test class derives from it): started by startModule(), the link opened by connectHandler(),
// torn down by stopModule().
class ModuleOnLine
{
public:
    void startModule();
    void stopModule();
    // Opens the link; a baud rate above 0 slows the line to it.
    void connectHandler(int baud = 0);
    QString port() const;
    // The writes the module was sent ("5:146=0", "4:...") in order.
    QStringList writes() const;

    std::unique_ptr<VirtualModuleServer> server;
    std::unique_ptr<SerialUSBCommandHandler> handler;
    std::unique_ptr<MessageCapture> messages;
};
