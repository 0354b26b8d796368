// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/climodules.h"

#include "link/addresslist.h"
#include "link/serialusbcommandhandler.h"
#include "module/motorguard.h"
#include "tasks/scantask.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <unistd.h>

namespace {

// What one module's run came to, in a word for the line that names it.
QString outcomeWord(const QString& command, int code)
{
    // For diff, 0 and 1 mean equal and differs (see CliFiles::diff), not done and failed. TooFast
    // and any code not listed here fall through to "failed".
    const bool diff = command == QLatin1String("diff");
    switch (code) {
    case CliContext::Done:
        return diff ? QStringLiteral("equal") : QStringLiteral("done");
    case CliContext::NoAnswer:
        return diff ? QStringLiteral("differs") : QStringLiteral("failed");
    case CliContext::BadInput:
        return QStringLiteral("bad input");
    case CliContext::Unreadable:
        return QStringLiteral("not all read");
    default:
        break;
    }
    return QStringLiteral("failed");
}

// fail() starts its lines with "vure-cli: ". That prefix is stripped so the caller can put the
// module's name after it. For example "vure-cli: no answer" becomes "vure-cli: module 2: no
// answer" in text mode, or "no answer" in the JSON failures.
QString withoutPrefix(QString line)
{
    const QString prefix = QStringLiteral("vure-cli: ");
    if (line.startsWith(prefix))
        line.remove(0, prefix.size());
    return line;
}

} // namespace

bool CliModules::takesSeveralModules(const QString& command)
{
    // Only these commands loop over every --address through forEachModule; capture reads several
    // modules in a single run instead.
    static const QStringList several{QStringLiteral("get"),        QStringLiteral("set"),
                                     QStringLiteral("diff"),       QStringLiteral("import-ini"),
                                     QStringLiteral("export-ini"), QStringLiteral("store"),
                                     QStringLiteral("restore")};
    return several.contains(command);
}

bool CliModules::readsSeveralModules(const QString& command)
{
    // A capture reads several modules within each sweep: one run, not one per module.
    return command == QLatin1String("capture");
}

// Each module's run is bracketed by pointing heldOut and heldErr at fresh lists, so everything
// one() prints is collected for that module. The lists are then written out prefixed with the
// module, or gathered into one JSON document. The link and guard stay open from one module to the
// next.
int CliModules::forEachModule(const QString& command, const std::function<int()>& one)
{
    const bool json = isSet("json");
    const bool diff = command == QLatin1String("diff");
    QJsonArray modules;
    int worst = Done;
    for (const std::uint8_t address : addresses) {
        if (interrupted)
            break;
        moduleAddress = address;
        QStringList out, err;
        // Both pointers must be cleared before anything below prints. Otherwise the summary lines
        // would be appended to the very lists being read.
        heldOut = &out;
        heldErr = &err;
        const int code = one();
        heldOut = nullptr;
        heldErr = nullptr;
        // The highest code is returned. For example, codes 0, 1 and 4 across three modules give 4,
        // and with diff, 1 is kept when any module differs and none did worse.
        worst = std::max(worst, code);
        QStringList failures;
        for (const QString& line : err)
            failures << withoutPrefix(line);
        const QString word = outcomeWord(command, code);
        if (json) {
            QJsonObject module{{QStringLiteral("address"), address},
                               {QStringLiteral("outcome"), word},
                               {QStringLiteral("exit"), code}};
            // Lines of exactly two words, "key value", become members of values; other lines are
            // dropped. toLongLong gives 0 for text that is not a whole number.
            if (command == QLatin1String("get") || command == QLatin1String("set")) {
                QJsonObject values;
                for (const QString& line : out) {
                    const QStringList parts = line.split(QLatin1Char(' '));
                    if (parts.size() == 2)
                        values.insert(parts[0], parts[1].toLongLong());
                }
                module.insert(QStringLiteral("values"), values);
            } else if (diff) {
                QJsonArray differences;
                for (const QString& line : out) {
                    const QStringList parts = line.split(QLatin1Char(' '));
                    if (parts.size() == 3)
                        differences.append(
                            QJsonObject{{QStringLiteral("key"), parts[0]},
                                        {QStringLiteral("module"), parts[1].toLongLong()},
                                        {QStringLiteral("file"), parts[2].toLongLong()}});
                }
                module.insert(QStringLiteral("differences"), differences);
            } else if (!out.isEmpty()) {
                module.insert(QStringLiteral("output"), QJsonArray::fromStringList(out));
            }
            if (!failures.isEmpty())
                module.insert(QStringLiteral("failures"), QJsonArray::fromStringList(failures));
            modules.append(module);
        } else {
            // Text mode prints the module's own lines first, then its failures to stderr, then its
            // outcome word, such as "module 3: done".
            const QString name = QStringLiteral("module %1: ").arg(address);
            for (const QString& line : out)
                print(stdout, name + line);
            for (const QString& line : failures)
                print(stderr, QStringLiteral("vure-cli: ") + name + line);
            print(stdout, name + word);
        }
        // A module that differs has not failed; one that could not be done has.
        const bool failed = diff ? code != Done && code != NoAnswer : code != Done;
        if (failed && isSet("stop-on-first-failure"))
            break;
    }
    // The JSON document is printed once, after the loop, and also when a stop signal or
    // --stop-on-first-failure cut it short.
    if (json)
        print(stdout,
              QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("command"), command},
                                                          {QStringLiteral("modules"), modules}})
                                    .toJson(QJsonDocument::Compact)));
    return worst;
}

// Asks each address of the range at each baud rate and lists those that answer. Exit 0 needs at
// least one found at any rate. A rate whose port cannot be opened ends the whole scan with 1.
int CliModules::scan()
{
    std::vector<std::uint8_t> range;
    if (isSet("addresses")) {
        QString problem;
        const auto parsed = AddressList::parse(option("addresses"), &problem);
        if (!parsed)
            return usage(problem);
        range = *parsed;
    } else {
        range = AddressList::all();
        range.erase(range.begin()); // 0 is no module's own address
    }
    QList<int> bauds;
    if (isSet("bauds")) {
        // Every comma-separated piece must be a positive integer. For example "9600,115200" gives
        // two rates, while "9600,,x" stops at the empty piece with exit 2.
        for (const QString& text : option("bauds").split(QLatin1Char(','))) {
            bool ok = false;
            bauds << text.trimmed().toInt(&ok);
            if (!ok || bauds.last() <= 0)
                return usage(QStringLiteral("--bauds needs positive rates: ") + text);
        }
    } else {
        // Without --bauds, the scan uses the rate from the common options only.
        bauds << baudrate;
    }
    // Progress is shown only on a terminal and not with --json.
    const bool showProgress = ::isatty(STDERR_FILENO) && !isSet("json");
    QJsonArray found;
    int foundCount = 0;
    for (const int baud : bauds) {
        if (interrupted)
            break;
        // Each rate on a port opened afresh at it.
        baudrate = baud;
        // connectModule keeps a handler it already has, so both are dropped to reopen the port at
        // the new rate. The guard goes first because it watches the handler.
        guard.reset();
        handler.reset();
        // The first address of the range is only where the link starts; the scan task then goes
        // through the whole range.
        if (!connectModule(range.front()))
            return NoAnswer;
        const ScanTask::Outcome outcome = ScanTask::run(*handler, range, [&](int done) {
            if (showProgress)
                std::fprintf(stderr, "\rscan: %d/%d", done, int(range.size()));
            return !interrupted;
        });
        if (showProgress)
            std::fputs("\n", stderr);
        // The baud rate appears in the listing or in the JSON only when --bauds was given.
        for (const std::uint8_t address : outcome.found) {
            ++foundCount;
            if (isSet("json")) {
                QJsonObject module{{QStringLiteral("address"), address}};
                if (isSet("bauds"))
                    module.insert(QStringLiteral("baud"), baud);
                found.append(module);
            } else {
                print(stdout, isSet("bauds")
                                  ? QStringLiteral("address %1 baud %2").arg(address).arg(baud)
                                  : QStringLiteral("address %1").arg(address));
            }
        }
        // Each rate's summary goes to stderr, so stdout holds only the addresses found.
        print(stderr,
              QStringLiteral("vure-cli: %1%2")
                  .arg(outcome.text,
                       isSet("bauds") ? QStringLiteral(" at %1 baud").arg(baud) : QString()));
    }
    if (isSet("json"))
        print(stdout,
              QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("modules"), found}})
                                    .toJson(QJsonDocument::Compact)));
    return foundCount > 0 ? Done : NoAnswer;
}
