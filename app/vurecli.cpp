// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/vurecli.h"

#include "link/addresslist.h"
#include "link/framestrings.h"
#include "link/serialusbcommandhandler.h"
#include "link/serialusbdevice.h"
#include "link/udevrule.h"
#include "link/usbserialportlist.h"
#include "module/axisparametercatalogue.h"
#include "module/commandscript.h"
#include "module/motorguard.h"
#include "module/scriptexport.h"
#include "module/settingsfile.h"
#include "version.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace {

using zeva::CommandGet;
using zeva::CommandSet;

void onStopSignal(int number)
{
    // Only stores into two fields. Loops such as get's check interrupted between exchanges, and
    // run reads caughtSignal at the end. A second signal overwrites the first number.
    CliContext::caughtSignal = number;
    CliContext::interrupted = true;
}

// SIGINT, SIGTERM and SIGHUP end the command after the exchange under way, so that the port is
// always released (its exclusive flag cleared) on the way out.
void catchStopSignals()
{
    // sa_flags stays 0, so without SA_RESTART a blocking call that one of these signals interrupts
    // returns with EINTR rather than resuming.
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (int number : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(number, &action, nullptr);
    // A reader that goes away (vure-cli trace | head) makes writes fail, said and ended like any
    // other; it must not kill the process before the port is released.
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace

VureCli::VureCli() = default;

VureCli::~VureCli() = default;

namespace {

struct CommandOption
{
    const char* name;
    const char* valueName; // nullptr: a switch
    const char* help;
    const char* commands; // the commands it belongs to, space-separated; nullptr: all
    // Becomes the option's default value, which option() then returns. isSet stays false for a
    // default, so the check in run that ties options to commands ignores it.
    const char* fallback;
};

// Every option, and the commands that take it.
const CommandOption commandOptions[] = {
    {"port", "name",
     "The module's port (default: the first USB port), or a port server's address: "
     "rfc2217://HOST:PORT, tcp://HOST:PORT.",
     nullptr, nullptr},
    {"baud", "rate", "A serial line at <rate> bits per second.", nullptr, nullptr},
    {"address", "list",
     "The module's address (default 1); for get, set, diff, import-ini, export-ini, store, "
     "restore and capture also several: 1,3,7 or 1-8.",
     nullptr, nullptr},
    {"addresses", "range", "scan: the addresses tried (default 1-255).", "scan", nullptr},
    {"bauds", "list", "scan: each of these rates in turn (9600,19200,...).", "scan", nullptr},
    {"output-dir", "dir", "export-ini: one file per module, DIR/module-N.ini.", "export-ini",
     nullptr},
    {"stop-on-first-failure", nullptr, "With several modules: end at the first module that fails.",
     "get set diff import-ini export-ini store restore", nullptr},
    {"bank", "number", "Motor/bank for get and set (default 0).", "get set", nullptr},
    {"verbose", nullptr, "Diagnostic lines on standard error.", nullptr, nullptr},
    {"stop-on-exit", nullptr,
     "When a command set a target velocity or current, set both to 0 when vure-cli ends, also "
     "when it is killed.",
     nullptr, nullptr},
    {"dry-run", nullptr, "run-script: print the frames, send nothing.", "run-script", nullptr},
    {"types", "list", "trace, capture: the parameters to read (numbers or names).", "trace capture",
     nullptr},
    {"delay", "ms", "trace: milliseconds between polls.", "trace", "200"},
    {"count", "n", "trace: stop after N polls (default: Ctrl-C); capture: N sweeps.",
     "trace capture", "0"},
    {"csv", "file", "trace, capture, step, bode: write the rows to FILE.",
     "trace capture step bode", nullptr},
    {"seconds", "s",
     "capture: for S seconds; step: capture S seconds (default: until the loop has settled, at "
     "most 5).",
     "capture step", nullptr},
    {"trigger", "condition",
     "capture: start when \"T>V\" (rises to V), \"T<V\" (falls to V) or \"T:bit B\" (bit B of T "
     "changes).",
     "capture", nullptr},
    {"pre", "n", "capture: keep N sweeps from before the trigger.", "capture", "0"},
    {"to", "value",
     "step: the target stepped to (rpm for velocity, mA for current); bode: the highest "
     "frequency (Hz).",
     "step bode", nullptr},
    {"from", "value",
     "step: the target the step starts from (default 0); bode: the lowest frequency (Hz).",
     "step bode", "0"},
    {"by", "steps", "step position: the distance moved.", "step", nullptr},
    {"json", nullptr,
     "step, bode: the figures as one JSON object; scan and the commands on several modules: "
     "one document of every module's outcome.",
     "step bode scan get set diff import-ini export-ini store restore", nullptr},
    {"hold", nullptr, "step: leave the target where the step put it.", "step", nullptr},
    {"no-ramp", nullptr,
     "step velocity: with the module's velocity ramp off (put back afterwards), to see the loop "
     "itself.",
     "step", nullptr},
    {"overshoot", "pct",
     "tune: the most overshoot allowed, in % of the step (with --closest: the one aimed at).",
     "tune", nullptr},
    {"step", "size", "tune: the step of each experiment (rpm, or steps; default 1000, 4000).",
     "tune", nullptr},
    {"apply", nullptr, "tune: write the gains found, verified by one more step.", "tune", nullptr},
    {"closest", nullptr,
     "tune: the response nearest the asked overshoot, not the fastest within it.", "tune", nullptr},
    {"amplitude", "a", "bode: the sine's amplitude (rpm, mA or steps).", "bode", nullptr},
    {"offset", "o",
     "bode: the target the sine swings around (default 0; position: from where the motor "
     "stands).",
     "bode", "0"},
    {"points", "n", "bode: the number of frequencies, log-spaced (default 16).", "bode", nullptr},
    {"install", nullptr,
     "udev-rule: write the rule into /etc/udev/rules.d (asking for root where needed) and "
     "reload udev.",
     "udev-rule", nullptr},
    {"rules-dir", "dir",
     "udev-rule --install: write into DIR instead (udev is reloaded only for its own folders).",
     "udev-rule", nullptr},
};

} // namespace

// Runs in order: parse, answer help or version, set up logging, and read the port, baud, bank and
// addresses. It then takes the command word and checks that each option set belongs to it,
// followed by the several-module rules. Only then does it catch signals and dispatch, once or per
// module. Afterwards it stops the motor if asked and turns a caught signal into the exit code.
int VureCli::run(const QStringList& arguments)
{
    parser.setApplicationDescription(QStringLiteral(
        "The module from the command line.\n\n"
        "Commands:\n"
        "  ports                          list the USB and serial ports\n"
        "  parameters                     list the parameter names\n"
        "  get TYPE...                    read parameters (number 0..255 or a name such as "
        "MaxRampVelocity)\n"
        "  set TYPE VALUE                 write a parameter\n"
        "  send COMMAND TYPE BANK VALUE   one raw request\n"
        "  store | restore                store or restore all parameters on the module\n"
        "  export-ini FILE | import-ini FILE | export-script FILE\n"
        "  diff FILE                      the settings that differ between FILE and the module\n"
        "  run-script FILE [--dry-run]    apply a command script\n"
        "  trace [--types T,...] [--delay MS] [--count N] [--csv FILE]\n"
        "  capture --types T,... (--seconds S | --count N) [--csv FILE] [--trigger C] [--pre N]\n"
        "                                 read back to back as fast as the line allows\n"
        "  step velocity --to RPM [--from RPM] | step current --to MA [--from MA] |\n"
        "  step position --by STEPS   [--seconds S] [--csv FILE] [--json] [--hold] [--no-ramp]\n"
        "                                 measure a step response\n"
        "  tune velocity | tune position  --overshoot PCT [--step SIZE] [--apply] [--closest]\n"
        "                                 suggest (or apply) gains from measured steps\n"
        "  bode velocity | bode current | bode position\n"
        "       --from HZ --to HZ --amplitude A [--offset O] [--points N] [--csv FILE] [--json]\n"
        "                                 measure the loop's frequency response\n"
        "  udev-rule [--install]          a udev rule for the plugged module (or --port) alone\n"
        "  scan [--addresses RANGE] [--bauds LIST]\n"
        "                                 list the modules that answer on the line\n\n"
        "Exit codes:\n"
        "  0        done\n"
        "  1        the module did not answer or refused, a file could not be written, or the\n"
        "           motor could not be stopped\n"
        "  2        usage error or bad input (nothing was sent)\n"
        "  3        step, tune, bode: the line is too slow to show the response\n"
        "  4        diff: settings the module did not report (there 1 means: it differs)\n"
        "  128 + N  ended by signal N: SIGTERM 143, SIGHUP 129, SIGINT 130\n"
        "  (several modules, --address 1,3,7: 0 only when every module's was, else the\n"
        "   highest of theirs)"));
    parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    for (const CommandOption& entry : commandOptions) {
        QCommandLineOption option(QLatin1String(entry.name), QLatin1String(entry.help));
        if (entry.valueName)
            option.setValueName(QLatin1String(entry.valueName));
        if (entry.fallback)
            option.setDefaultValue(QLatin1String(entry.fallback));
        parser.addOption(option);
    }
    // An unknown option or a missing value ends here with the parser's own message, before any
    // port is opened.
    if (!parser.parse(arguments))
        return usage(parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        print(stdout, parser.helpText());
        return Done;
    }
    if (parser.isSet(version)) {
        print(stdout, QStringLiteral("vure-cli %1.%2 (build %3)")
                          .arg(vureversion::Major)
                          .arg(vureversion::Minor)
                          .arg(vureversion::Build));
        return Done;
    }
    // Without --verbose, every logging category is turned off and the handler discards anything
    // still sent.
    if (!isSet("verbose")) {
        // Lines nobody reads are not even composed.
        QLoggingCategory::setFilterRules(QStringLiteral("default=false"));
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    } else {
        qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& text) { print(stderr, text); });
    }

    portName = option("port");
    bool ok = true;
    if (isSet("baud")) {
        // Only read when given; a non-number, 0 or a negative rate is a usage error.
        baudrate = option("baud").toInt(&ok);
        if (!ok || baudrate <= 0)
            return usage(QStringLiteral("--baud needs a positive rate"));
    }
    if (isSet("bank")) {
        motorBank = option("bank").toInt(&ok);
        // Limited to 0..255 because the bank is sent as one byte.
        if (!ok || motorBank < 0 || motorBank > 255)
            return usage(QStringLiteral("--bank needs a number from 0 to 255"));
    }

    if (isSet("address")) {
        QString problem;
        // Either a parse failure or an empty list is a usage error with the parser's reason. The
        // first address is the module for single-module commands, so "--address 3,7" starts with
        // 3.
        const auto parsed = AddressList::parse(option("address"), &problem);
        if (!parsed || parsed->empty())
            return usage(problem);
        addresses = *parsed;
        moduleAddress = addresses.front();
    }

    QStringList words = parser.positionalArguments();
    if (words.isEmpty())
        return usage(QStringLiteral("no command given"));
    const QString command = words.takeFirst();
    for (const CommandOption& entry : commandOptions) {
        if (!entry.commands || !isSet(entry.name))
            continue;
        // "get set" splits into two owners. A --delay given with get thus fails with "--delay
        // belongs to trace".
        const QStringList owners = QString::fromLatin1(entry.commands).split(QLatin1Char(' '));
        if (!owners.contains(command))
            return usage(QStringLiteral("--%1 belongs to %2")
                             .arg(QLatin1String(entry.name), owners.join(QStringLiteral(", "))));
    }

    const bool several = addresses.size() > 1;
    // Several addresses are refused for any command that neither loops over modules nor reads
    // several itself.
    if (several && !takesSeveralModules(command) && !readsSeveralModules(command))
        return usage(QStringLiteral("%1 goes to one module: name one with --address").arg(command));
    // The two sides differ exactly when --output-dir and FILE are both given or both missing. Set
    // with no FILE, or FILE with no option, both pass.
    if (command == QLatin1String("export-ini") && isSet("output-dir") != words.isEmpty())
        return usage(isSet("output-dir") ? QStringLiteral("export-ini takes --output-dir or FILE")
                                         : QStringLiteral("export-ini needs FILE"));
    if (command == QLatin1String("export-ini") && several && !isSet("output-dir"))
        return usage(QStringLiteral("export-ini to several modules needs --output-dir DIR"));

    stopOnExit = isSet("stop-on-exit");
    // Signals are caught only from here on; every usage error above ends before anything is sent.
    catchStopSignals();
    // forEachModule runs dispatch per module when several addresses go to a command that does not
    // read several itself. It also does so when --json is given with a multi-module command, even
    // for one address, so the JSON document has the same shape.
    int code = (several && !readsSeveralModules(command)) ||
                       (isSet("json") && takesSeveralModules(command))
                   ? forEachModule(command, [&] { return dispatch(command, words); })
                   : dispatch(command, words);
    // Failing to stop the motor turns a Done into NoAnswer; any other code is kept as it is.
    if (!stopMotorOnExit() && code == Done)
        code = NoAnswer;
    // With no signal the command's own code stands. Otherwise, SIGTERM (15) gives 143, unless the
    // work was completed and Done, or the signal was SIGINT on trace, store or restore.
    const int signal = caughtSignal;
    // A command whose work was done whole (a file committed) did it, whenever a signal came.
    if (signal == 0 || (completed && code == Done))
        return code;
    // Ctrl-C is how a trace ends, and a store, restore, step or tuning reports it itself.
    const bool ownEnd = signal == SIGINT &&
                        (command == QLatin1String("trace") || command == QLatin1String("store") ||
                         command == QLatin1String("restore"));
    if (ownEnd)
        return code;
    print(stderr, QStringLiteral("vure-cli: %1 ended by signal %2").arg(command).arg(signal));
    return 128 + signal;
}

// Every command checks its word count and its input before any connection is made. Any word not
// matched below is reported as an unknown command.
int VureCli::dispatch(const QString& command, QStringList words)
{
    auto expect = [&](int n) { return words.size() == n; };
    if (command == QLatin1String("ports"))
        return expect(0) ? ports() : usage(QStringLiteral("ports takes no arguments"));
    if (command == QLatin1String("parameters")) {
        if (!expect(0))
            return usage(QStringLiteral("parameters takes no arguments"));
        for (const auto& entry : AxisParameterCatalogue::entries())
            print(stdout, QString::fromLatin1(entry.name));
        return Done;
    }
    if (command == QLatin1String("get"))
        return words.isEmpty() ? usage(QStringLiteral("get needs at least one TYPE")) : get(words);
    if (command == QLatin1String("set"))
        return expect(2) ? set(words[0], words[1]) : usage(QStringLiteral("set needs TYPE VALUE"));
    if (command == QLatin1String("send"))
        return expect(4) ? send(words)
                         : usage(QStringLiteral("send needs COMMAND TYPE BANK VALUE"));
    if (command == QLatin1String("store") || command == QLatin1String("restore"))
        return expect(0) ? storeOrRestore(command == QLatin1String("restore"))
                         : usage(command + QStringLiteral(" takes no arguments"));
    if (command == QLatin1String("export-ini")) {
        if (isSet("output-dir") && expect(0))
            return exportFile(SettingsFileTask::Export::Settings,
                              QDir(option("output-dir"))
                                  .filePath(QStringLiteral("module-%1.ini").arg(moduleAddress)));
        return expect(1) ? exportFile(SettingsFileTask::Export::Settings, words[0])
                         : usage(QStringLiteral("export-ini needs FILE"));
    }
    if (command == QLatin1String("import-ini")) {
        if (!expect(1))
            return usage(QStringLiteral("import-ini needs FILE"));
        // A missing file is a usage error, found before the module is reached.
        if (!QFile::exists(words[0]))
            return usage(QStringLiteral("no such file: ") + words[0]);
        return importFile(words[0]);
    }
    if (command == QLatin1String("diff")) {
        if (!expect(1))
            return usage(QStringLiteral("diff needs FILE"));
        if (!QFile::exists(words[0]))
            return usage(QStringLiteral("no such file: ") + words[0]);
        return diff(words[0]);
    }
    if (command == QLatin1String("export-script"))
        return expect(1) ? exportFile(SettingsFileTask::Export::Script, words[0])
                         : usage(QStringLiteral("export-script needs FILE"));
    if (command == QLatin1String("run-script"))
        return expect(1) ? runScript(words[0], isSet("dry-run"))
                         : usage(QStringLiteral("run-script needs FILE"));
    if (command == QLatin1String("trace"))
        return expect(0) ? trace() : usage(QStringLiteral("trace takes options only"));
    if (command == QLatin1String("capture"))
        return expect(0) ? capture() : usage(QStringLiteral("capture takes options only"));
    if (command == QLatin1String("step"))
        return expect(1) ? step(words[0])
                         : usage(QStringLiteral("step needs velocity, current or position"));
    if (command == QLatin1String("tune"))
        return expect(1) ? tune(words[0])
                         : usage(QStringLiteral("tune needs velocity or position"));
    if (command == QLatin1String("bode"))
        return expect(1) ? bode(words[0])
                         : usage(QStringLiteral("bode needs velocity, current or position"));
    if (command == QLatin1String("scan"))
        return expect(0) ? scan() : usage(QStringLiteral("scan takes options only"));
    if (command == QLatin1String("udev-rule"))
        return expect(0) ? udevRule() : usage(QStringLiteral("udev-rule takes options only"));
    return usage(QStringLiteral("unknown command: ") + command);
}

// The port comes from --port, or is the only USB serial port found under sysfs: none gives
// NoAnswer and several gives BadInput. The rule is always printed; it is written and udev reloaded
// only with --install.
int VureCli::udevRule()
{
    // Another root for tests and for containers that mount the host's sysfs elsewhere.
    const QString sysfs = qEnvironmentVariable("VURE_SYSFS_ROOT", QStringLiteral("/sys"));
    QString port = portName;
    if (port.isEmpty()) {
        const QStringList found = UdevRule::usbPorts(sysfs);
        if (found.isEmpty())
            return fail(NoAnswer, QStringLiteral("no USB serial port found: plug the module in, "
                                                 "or name its port with --port"));
        if (found.size() > 1)
            return fail(BadInput, QStringLiteral("several USB serial ports (%1): name the "
                                                 "module's with --port")
                                      .arg(found.join(QStringLiteral(", "))));
        port = found.first();
    }
    QString problem;
    const std::optional<UdevRule::Device> device = UdevRule::find(port, sysfs, &problem);
    if (!device)
        return fail(NoAnswer, problem);
    const QString rule = UdevRule::text(*device);
    std::fputs(qPrintable(rule), stdout);
    if (!isSet("install"))
        return Done;

    const QString folder =
        isSet("rules-dir") ? option("rules-dir") : QString::fromLatin1(UdevRule::SystemDirectory);
    const QString target = folder + QLatin1Char('/') + UdevRule::fileName(*device);
    // The target folder must already exist; it is never created.
    if (!QFileInfo(folder).isDir())
        return fail(NoAnswer, QStringLiteral("no such folder: ") + folder);
    QStringList asRoot; // the command line prefix that runs a command as root
    // A writable folder gets a QSaveFile. With the direct-write fallback off, the rule is written
    // beside the target and renamed into place on commit, or not at all. The permissions are 0644.
    if (::access(QFile::encodeName(folder).constData(), W_OK) == 0) {
        QSaveFile file(target);
        file.setDirectWriteFallback(false);
        if (!file.open(QIODevice::WriteOnly) || file.write(rule.toUtf8()) < 0 ||
            !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                 QFileDevice::ReadGroup | QFileDevice::ReadOther) ||
            !file.commit())
            return fail(NoAnswer,
                        QStringLiteral("cannot write %1: %2").arg(target, file.errorString()));
    } else {
        // Otherwise sudo runs install -m 0644 on a staged copy. The temporary file is removed when
        // staged goes out of scope, after install has finished.
        const QString sudo = QStandardPaths::findExecutable(QStringLiteral("sudo"));
        if (sudo.isEmpty())
            return fail(NoAnswer, QStringLiteral("writing into %1 needs root: run "
                                                 "vure-cli udev-rule --install as root")
                                      .arg(folder));
        print(stderr,
              QStringLiteral("vure-cli: writing into %1 needs root; asking sudo").arg(folder));
        QTemporaryFile staged;
        if (!staged.open() || staged.write(rule.toUtf8()) < 0 || !staged.flush())
            return fail(NoAnswer, QStringLiteral("cannot stage the rule: ") + staged.errorString());
        // asRoot keeps sudo as the prefix for the udevadm calls below; in the writable case it
        // stays empty.
        asRoot = QStringList{sudo};
        if (runCommand(asRoot + QStringList{QStringLiteral("install"), QStringLiteral("-m"),
                                            QStringLiteral("0644"), staged.fileName(), target}) !=
            0)
            return fail(NoAnswer, QStringLiteral("the rule was not written to ") + target);
    }
    print(stdout, QStringLiteral("installed ") + target);
    // A folder udev does not read needs no reload.
    if (!UdevRule::isReadByUdev(folder))
        return Done;
    // Read now, and applied to the port that is plugged in, not only at the next plug.
    const QString udevadm = QStringLiteral("udevadm");
    // The reload is followed by a change event for this port's tty, so the rule also applies to
    // the module already plugged in. If either step fails, NoAnswer is returned, but the rule file
    // stays.
    if (runCommand(asRoot + QStringList{udevadm, QStringLiteral("control"),
                                        QStringLiteral("--reload-rules")}) != 0 ||
        runCommand(asRoot + QStringList{udevadm, QStringLiteral("trigger"),
                                        QStringLiteral("--action=change"),
                                        sysfs + QStringLiteral("/class/tty/") + device->port}) != 0)
        return fail(NoAnswer, QStringLiteral("the rule is in %1, but udev did not reload it: "
                                             "unplug the module and plug it in again")
                                  .arg(target));
    return Done;
}

// No timeout: sudo may wait for a password. A process that cannot start or that crashes gives -1;
// otherwise its exit code is returned.
int VureCli::runCommand(const QStringList& command)
{
    QProcess process;
    // sudo asks for the password on the terminal, and what the commands say reaches the user.
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    process.start(command.first(), command.mid(1));
    if (!process.waitForStarted() || !process.waitForFinished(-1))
        return -1;
    // An abnormal exit counts as -1, even when the exit code reads 0.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

int VureCli::ports()
{
    print(stdout, QStringLiteral("USB:"));
    for (const QString& entry : UsbSerialPortList::entries())
        print(stdout, QStringLiteral("  ") + entry);
    print(stdout, QStringLiteral("Serial:"));
    for (const QString& entry : SerialUSBDevice::serialPorts(QStringLiteral("/dev")))
        print(stdout, QStringLiteral("  ") + entry);
    // A USB serial port that is there but may not be opened is left out above: say why.
    QStringList forbidden;
    const QDir dev(QStringLiteral("/dev"));
    // Only an access refused with EACCES is listed; a node that fails for another reason is left
    // out. Two names give "ttyUSB0, ttyUSB1 are there, but you may not open them: …", with the
    // reason text after its first ": ".
    for (const QString& name :
         dev.entryList({QStringLiteral("ttyUSB*"), QStringLiteral("ttyACM*")}, QDir::System))
        if (::access(QFile::encodeName(dev.filePath(name)).constData(), R_OK | W_OK) != 0 &&
            errno == EACCES)
            forbidden << name;
    if (!forbidden.isEmpty())
        print(stderr,
              QStringLiteral("vure-cli: %1 %2 there, but you may not open %3: %4")
                  .arg(forbidden.join(QStringLiteral(", ")),
                       forbidden.size() == 1 ? QStringLiteral("is") : QStringLiteral("are"),
                       forbidden.size() == 1 ? QStringLiteral("it") : QStringLiteral("them"),
                       SerialUSBDevice::reasonText(EACCES).section(QStringLiteral(": "), 1)));
    return Done;
}

int VureCli::get(const QStringList& types)
{
    QList<int> numbers;
    for (const QString& type : types) {
        // All names are resolved before connecting, so one bad name sends nothing at all.
        numbers << AxisParameterCatalogue::numberOf(type);
        if (numbers.last() < 0)
            return usage(QStringLiteral("not a parameter: ") + type);
    }
    if (!connectModule())
        return NoAnswer;
    // An interrupt ends the loop between reads with Done, and run then chooses the exit code. The
    // first read that gets no answer ends the command.
    for (int i = 0; i < types.size() && !interrupted; ++i) {
        const ExchangeResult result =
            handler->exchange(CommandGet, std::uint8_t(numbers[i]), std::uint8_t(motorBank), 0);
        if (!result.isAnswered())
            return failedExchange(result, QStringLiteral("reading ") + types[i]);
        print(stdout, QStringLiteral("%1 %2").arg(types[i]).arg(result.value()));
    }
    return Done;
}

int VureCli::set(const QString& type, const QString& valueText)
{
    const int number = AxisParameterCatalogue::numberOf(type);
    if (number < 0)
        return usage(QStringLiteral("not a parameter: ") + type);
    bool ok = false;
    // toInt fails on anything outside the 32-bit int range, so such a value is a usage error.
    const int value = valueText.toInt(&ok);
    if (!ok)
        return usage(QStringLiteral("not a 32-bit integer: ") + valueText);
    if (!connectModule())
        return NoAnswer;
    const ExchangeResult result =
        handler->exchange(CommandSet, std::uint8_t(number), std::uint8_t(motorBank), value);
    if (!result.isAnswered())
        return failedExchange(result, QStringLiteral("writing ") + type);
    // Prints the value the module answered with, which may differ from the value asked for.
    print(stdout, QStringLiteral("%1 %2").arg(type).arg(result.value()));
    return Done;
}

int VureCli::send(const QStringList& fields)
{
    int numbers[3];
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        numbers[i] = fields[i].toInt(&ok);
        // Command, type and bank must each be 0..255, because each is sent as one byte; the value
        // may be any 32-bit int.
        if (!ok || numbers[i] < 0 || numbers[i] > 255)
            return usage(QStringLiteral("not a number from 0 to 255: ") + fields[i]);
    }
    bool ok = false;
    const int value = fields[3].toInt(&ok);
    if (!ok)
        return usage(QStringLiteral("not a 32-bit integer: ") + fields[3]);
    if (!connectModule())
        return NoAnswer;
    // A refusal is an answer here: it is shown as it came.
    const ExchangeResult result = handler->exchange(
        std::uint8_t(numbers[0]), std::uint8_t(numbers[1]), std::uint8_t(numbers[2]), value);
    const auto& reply = result.reply();
    // Only a missing reply fails. A reply with any status, a refusal included, is printed.
    if (!reply)
        return fail(NoAnswer, result.failureText());
    print(stdout, QStringLiteral("command %1 status %2 value %3")
                      .arg(reply->command())
                      .arg(reply->status())
                      .arg(reply->value()));
    return Done;
}
