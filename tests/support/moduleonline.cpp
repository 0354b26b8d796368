// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/moduleonline.h"

#include "link/serialusbdevice.h"
#include "link/zevaframe.h"

#include <QTest>

void ModuleOnLine::startModule()
{
    // The capture starts before the server and the handler exist, so their messages are collected
    // too.
    messages = std::make_unique<MessageCapture>();
    server = std::make_unique<VirtualModuleServer>();
    handler = std::make_unique<SerialUSBCommandHandler>();
    QVERIFY(server->start());
}

void ModuleOnLine::stopModule()
{
    // Teardown runs in the reverse order: the link closes before the pseudo-terminal goes away,
    // and the capture ends last.
    handler.reset();
    server.reset();
    messages.reset();
}

void ModuleOnLine::connectHandler(int baud)
{
    auto* device = new SerialUSBDevice(port());
    // A baud of 0 or less leaves the device's own rate.
    if (baud > 0)
        device->setBaudRate(baud);
    handler->setDevice(device);
    handler->open();
    QVERIFY(handler->isDeviceOpen());
}

QString ModuleOnLine::port() const
{
    return QString::fromStdString(server->devicePath());
}

QStringList ModuleOnLine::writes() const
{
    QStringList result;
    for (const auto& frame : server->receivedFrames())
        if (frame[1] == 5 || frame[1] == 4)
            result << QStringLiteral("%1:%2=%3")
                          .arg(frame[1])
                          .arg(frame[2])
                          .arg(zeva::valueOf(frame.data()));
    return result;
}
