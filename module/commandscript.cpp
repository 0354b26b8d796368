// SPDX-License-Identifier: GPL-3.0-or-later
#include "module/commandscript.h"

#include "link/zevaframe.h"

#include <QRegularExpression>

namespace {

// Accepts only text that toInt reads as a number in 0..255. On failure, out is left as it was.
bool byte(const QString& text, std::uint8_t* out)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < 0 || value > 255)
        return false;
    *out = std::uint8_t(value);
    return true;
}

// LF, CRLF and CR alone all end a line; a UTF-8 byte order mark at the start is no text.
QList<QByteArray> splitLines(QByteArray text)
{
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    // CRLF must become LF before lone CRs are replaced. Otherwise each CRLF would turn into two
    // line ends and shift every later line number.
    text.replace("\r\n", "\n");
    text.replace('\r', '\n');
    return text.split('\n');
}

} // namespace

QString CommandScript::quoted(const QByteArray& line)
{
    QString text;
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f)
            text += QLatin1Char(c);
        else
            text += QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
        // Cut as soon as the text passes MessageWidth. The result is then 77 characters plus
        // "...", which is 80 in all, even when a \xNN pushed it past.
        if (text.size() > MessageWidth)
            return text.left(MessageWidth - 3) + QStringLiteral("...");
    }
    return text;
}

std::optional<QList<CommandScript::Command>> CommandScript::parse(const QByteArray& text,
                                                                  Problem* problem)
{
    // Both patterns anchor the whole trimmed line and accept digits only, so hex or "+5" fails. A
    // trailing // comment is allowed.
    static const QRegularExpression sap(
        QStringLiteral("^SAP\\s+(\\d+)\\s*,\\s*(\\d+)\\s*,\\s*(-?\\d+)\\s*(//.*)?$"));
    static const QRegularExpression stap(
        QStringLiteral("^STAP\\s+(\\d+)\\s*,\\s*(\\d+)\\s*(//.*)?$"));

    QList<Command> commands;
    const QList<QByteArray> lines = splitLines(text);
    for (int i = 0; i < lines.size(); ++i) {
        // Latin-1 maps each byte to one character, so decoding never fails and the patterns see
        // every byte.
        const QString line = QString::fromLatin1(lines[i]).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1String("//")))
            continue;
        // The line number is i + 1 in the split list, so blank and comment lines still count.
        Command command{i + 1, 0, 0, 0, 0};
        bool ok = false;
        if (const auto m = sap.match(line); m.hasMatch()) {
            command.command = zeva::CommandSet;
            // The value is read as 64-bit first, so "2147483648" fails the range check instead of
            // wrapping. The type and bank are parsed only if the value passes.
            const qlonglong value = m.captured(3).toLongLong(&ok);
            ok = ok && value >= INT32_MIN && value <= INT32_MAX &&
                 byte(m.captured(1), &command.type) && byte(m.captured(2), &command.motorBank);
            command.value = std::int32_t(value);
        } else if (const auto m = stap.match(line); m.hasMatch()) {
            command.command = zeva::CommandStore;
            ok = byte(m.captured(1), &command.type) && byte(m.captured(2), &command.motorBank);
        }
        // A line that matches neither pattern leaves ok false. For example, "GAP 1, 0" ends the
        // parse there, and no commands are returned, not even those from earlier good lines.
        if (!ok) {
            if (problem)
                *problem = {i + 1, quoted(lines[i].trimmed())};
            return std::nullopt;
        }
        commands.append(command);
    }
    return commands;
}
