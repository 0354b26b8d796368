// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "link/zevaframe.h"

#include <string>

// The least a host can do for one exchange: write the request, poll() until the reply is whole,
// read it. What the command handler is measured against.
class ReferenceExchange
{
public:
    ReferenceExchange() = default;
    ~ReferenceExchange();
    ReferenceExchange(const ReferenceExchange&) = delete;
    ReferenceExchange& operator=(const ReferenceExchange&) = delete;

    // Opens the port raw; false, with the reason on standard error, when it cannot.
    bool open(const std::string& path);
    // One request and its reply; false when the reply did not come whole within half a second.
    bool exchange(const zeva::Frame& request, zeva::Frame* reply);

private:
    int fd = -1;
};
