// SPDX-License-Identifier: GPL-3.0-or-later
// Arbitrary text as a command script. The parser must not crash, and every command it accepts
// must come back the same when printed as a script line and read again.
#include "link/zevaframe.h"
#include "module/commandscript.h"

#include <QByteArray>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    CommandScript::Problem problem;
    const auto commands = CommandScript::parse(text, &problem);
    if (!commands) {
        if (problem.line < 1 || problem.text.size() > CommandScript::MessageWidth)
            std::abort();
        return 0;
    }
    for (const auto& command : *commands) {
        const QByteArray line = command.command == zeva::CommandSet
                                    ? QByteArray("SAP ") + QByteArray::number(command.type) + ", " +
                                          QByteArray::number(command.motorBank) + ", " +
                                          QByteArray::number(command.value)
                                    : QByteArray("STAP ") + QByteArray::number(command.type) +
                                          ", " + QByteArray::number(command.motorBank);
        const auto again = CommandScript::parse(line, nullptr);
        if (!again || again->size() != 1)
            std::abort();
        const auto& same = again->front();
        if (same.command != command.command || same.type != command.type ||
            same.motorBank != command.motorBank || same.value != command.value)
            std::abort();
    }
    return 0;
}
