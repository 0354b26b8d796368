// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/windowfixture.h"

#include "panel/vure.h"
#include "sim/virtualmoduleserver.h"
#include "tests/support/messagecapture.h"
#include "tests/support/stdoutcapture.h"
#include "widgets/wconnection.h"

#include <QTest>

WindowFixture::WindowFixture() = default;

WindowFixture::~WindowFixture()
{
    stopWindow();
}

bool WindowFixture::startWindow()
{
    server = std::make_unique<VirtualModuleServer>();
    // The addresses must be set before start(), so a test changes addresses before it calls
    // startWindow().
    server->setAddresses(addresses);
    if (!server->start())
        return false;
    {
        // The capture ends with this block, so startupOutput holds only what the panel printed
        // while it was built.
        StdoutCapture out;
        vure = std::make_unique<VURE>();
        startupOutput = out.text();
    }
    // The panel installed the real message handler; the lines are collected from here on.
    messages = std::make_unique<MessageCapture>();
    // Every motor prompt answers Leave, so no test blocks waiting for someone to choose.
    vure->setMotorPrompt([] { return VURE::MotorChoice::Leave; });
    return true;
}

bool WindowFixture::connectWindow()
{
    vure->usbConnection()->connectToPort(modulePort());
    // Runs the event loop for up to 5 s until the link opens; false means it did not open in time.
    return QTest::qWaitFor([this] { return vure->isLinkOpen(); }, 5000);
}

void WindowFixture::stopWindow()
{
    vure.reset();
    messages.reset();
    server.reset();
}

QString WindowFixture::modulePort() const
{
    return QString::fromStdString(server->devicePath());
}
