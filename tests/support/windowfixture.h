// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class MessageCapture;
class VirtualModuleServer;
class VURE;

// The central panel on a virtual module, as the window's tests need it: the module served on a
// pseudo-terminal, the panel built (what it printed while being built kept), its diagnostic
// lines collected, and a motor left turning at a disconnect left as it is.
class WindowFixture
{
protected:
    WindowFixture();
    ~WindowFixture();

    // The module and the panel; false when the module could not be served.
    bool startWindow();
    // The panel on the module's port, the link open.
    bool connectWindow();
    // The panel first (it may still stop a motor), then the lines, then the module.
    void stopWindow();
    QString modulePort() const;

    // The modules on the line startWindow() serves.
    std::vector<std::uint8_t> addresses{1};
    std::unique_ptr<VirtualModuleServer> server;
    std::unique_ptr<VURE> vure;
    std::unique_ptr<MessageCapture> messages;
    QByteArray startupOutput;
};
