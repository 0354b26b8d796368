// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/vurecli.h"

#include "link/framestrings.h"
#include "link/motorstop.h"
#include "link/serialusbcommandhandler.h"
#include "link/serialusbdevice.h"
#include "link/udevrule.h"
#include "link/usbserialportlist.h"
#include "module/axisparametercatalogue.h"
#include "module/commandscript.h"
#include "module/motorguard.h"
#include "module/scriptexport.h"
#include "module/settingscomparison.h"
#include "module/settingsfile.h"
#include "module/storerestore.h"
#include "monitor/capture.h"
#include "monitor/looptuner.h"
#include "monitor/stepexperiment.h"
#include "monitor/tracecsv.h"
#include "tasks/steptask.h"
#include "tasks/storerestoretask.h"
#include "version.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QThread>

#include <atomic>
#include <cmath>
#include <csignal>
#include <unistd.h>

namespace {

using zeva::CommandGet;
using zeva::CommandSet;

std::atomic<bool> interrupted{false};
std::atomic<int> caughtSignal{0};

void onStopSignal(int number)
{
    caughtSignal = number;
    interrupted = true;
}

// SIGINT, SIGTERM and SIGHUP end the command after the exchange under way, so that the port is
// always released (its exclusive flag cleared) on the way out.
void catchStopSignals()
{
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (int number : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(number, &action, nullptr);
    // A reader that goes away (vure-cli trace | head) makes writes fail, said and ended like any
    // other; it must not kill the process before the port is released.
    std::signal(SIGPIPE, SIG_IGN);
}

void print(std::FILE* stream, const QString& line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stream);
}

// A number within [low, high]: NaN and the infinities are never a duration or a percentage
// (compared with anything they are neither too small nor too large).
std::optional<double> finiteIn(const QString& text, double low, double high)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < low || value > high)
        return std::nullopt;
    return value;
}

} // namespace

VureCli::VureCli() = default;

VureCli::~VureCli() = default;

int VureCli::usage(const QString& message)
{
    print(stderr, QStringLiteral("vure-cli: %1 (try vure-cli --help)").arg(message));
    return BadInput;
}

int VureCli::fail(ExitCode code, const QString& message)
{
    print(stderr, QStringLiteral("vure-cli: ") + message);
    return code;
}

int VureCli::failedExchange(const ExchangeResult& result, const QString& what)
{
    if (result.outcome() == ExchangeResult::Outcome::Refused)
        return fail(NoAnswer,
                    QStringLiteral("%1 refused with status %2").arg(what).arg(result.status()));
    if (result.outcome() == ExchangeResult::Outcome::NoAnswer)
        return fail(NoAnswer, QStringLiteral("no answer ") + what);
    // Every command runs on a link that was open: closed now, it was lost on the way.
    if (result.outcome() == ExchangeResult::Outcome::LinkClosed)
        return fail(NoAnswer, QStringLiteral("connection lost %1").arg(what));
    return fail(NoAnswer, QStringLiteral("%1: %2").arg(what, result.failureText()));
}

ExchangeResult VureCli::exchange(std::uint8_t command, std::uint8_t type, std::uint8_t bank,
                                 std::int32_t value)
{
    ExchangeResult result = handler->exchange(command, type, bank, value);
    // A motion target the module took is watched, when asked for, until it is 0 again.
    if (guard && result.isAnswered() && command == CommandSet && bank == 0)
        guard->noteTarget(type, result.value());
    return result;
}

bool VureCli::stopMotorOnExit()
{
    if (!guard || !guard->isMotorTurning())
        return true;
    QString why = ExchangeResult::linkClosed(ExchangeResult::Closed::Silent).failureText();
    if (handler && handler->isDeviceOpen()) {
        // Also after a stop signal: this is what the signal asks for. Braked by the velocity
        // loop, then the torque released, each write read back.
        handler->setStopRequest(nullptr);
        const StopSequence stop = MotorStop::run(*handler, {});
        if (stop.stopped()) {
            guard->noteTarget(AxisParameterCatalogue::TargetVelocity, 0);
            guard->noteTarget(AxisParameterCatalogue::TargetCurrent, 0);
            return true;
        }
        why = QString::fromStdString(stop.stopFailure());
    }
    // The guard stays armed: it tries once more when this process has ended.
    fail(NoAnswer, QStringLiteral("the motor could not be stopped (%1); vure-guard tries again "
                                  "as vure-cli ends")
                       .arg(why));
    return false;
}

bool VureCli::connectModule()
{
    if (portName.isEmpty()) {
        const QStringList usb = UsbSerialPortList::entries();
        if (usb.isEmpty()) {
            fail(NoAnswer, QStringLiteral("no USB module found; name its port with --port"));
            return false;
        }
        portName = UsbSerialPortList::portNameOf(usb.first());
    }
    // Checked first so that the reason reaches the user in one line.
    const QString problem = SerialUSBDevice::isDeviceName(portName)
                                ? SerialUSBDevice::openProblem(portName)
                                : QString();
    if (!problem.isEmpty()) {
        fail(NoAnswer, QStringLiteral("cannot open %1: %2").arg(portName, problem));
        return false;
    }
    handler = std::make_unique<SerialUSBCommandHandler>();
    // A stop signal ends every command within one exchange.
    handler->setStopRequest(&interrupted);
    // One lost reply fails its exchange: the port stays open, and whatever a command must put
    // right afterwards (a stop, gains back) still reaches the module.
    handler->setSilenceLimit(SerialUSBCommandHandler::TolerantSilences);
    PortDevice* device = PortDevice::create(portName, baudrate);
    if (!device->open(QIODevice::ReadWrite)) {
        fail(NoAnswer, QStringLiteral("cannot open %1: %2").arg(portName, device->openError()));
        delete device;
        return false;
    }
    handler->setDevice(device);
    handler->open();
    // An experiment is always watched: a motor it set turning, or gains it is trying, are put
    // right by the guard should this process die on the way.
    if ((stopOnExit || experiment) && handler->isDeviceOpen()) {
        guard = std::make_unique<MotorGuard>();
        guard->setDevice(device);
    }
    return handler->isDeviceOpen();
}

namespace {

struct CommandOption
{
    const char* name;
    const char* valueName; // nullptr: a switch
    const char* help;
    const char* commands; // the commands it belongs to, space-separated; nullptr: all
    const char* fallback;
};

// Every option, and the commands that take it.
const CommandOption commandOptions[] = {
    {"port", "name",
     "The module's port (default: the first USB port), or a port server's address: "
     "rfc2217://HOST:PORT, tcp://HOST:PORT.",
     nullptr, nullptr},
    {"baud", "rate", "A serial line at <rate> bits per second.", nullptr, nullptr},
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
    {"csv", "file", "trace, capture, step: write the rows to FILE.", "trace capture step", nullptr},
    {"seconds", "s", "capture: for S seconds; step: capture S seconds (default 1).", "capture step",
     nullptr},
    {"trigger", "condition",
     "capture: start when \"T>V\" (rises to V), \"T<V\" (falls to V) or \"T:bit B\" (bit B of T "
     "changes).",
     "capture", nullptr},
    {"pre", "n", "capture: keep N sweeps from before the trigger.", "capture", "0"},
    {"to", "value", "step: the target stepped to (rpm for velocity, mA for current).", "step",
     nullptr},
    {"from", "value", "step: the target the step starts from (default 0).", "step", "0"},
    {"by", "steps", "step position: the distance moved.", "step", nullptr},
    {"json", nullptr, "step: the figures as one JSON object.", "step", nullptr},
    {"hold", nullptr, "step: leave the target where the step put it.", "step", nullptr},
    {"overshoot", "pct", "tune: the overshoot asked for, in % of the step.", "tune", nullptr},
    {"step", "size", "tune: the step of each experiment (rpm, or steps; default 1000, 4000).",
     "tune", nullptr},
    {"apply", nullptr, "tune: write the gains found, verified by one more step.", "tune", nullptr},
    {"install", nullptr,
     "udev-rule: write the rule into /etc/udev/rules.d (asking for root where needed) and "
     "reload udev.",
     "udev-rule", nullptr},
    {"rules-dir", "dir",
     "udev-rule --install: write into DIR instead (udev is reloaded only for its own folders).",
     "udev-rule", nullptr},
};

} // namespace

QString VureCli::option(const char* name) const
{
    return parser.value(QLatin1String(name));
}

bool VureCli::isSet(const char* name) const
{
    return parser.isSet(QLatin1String(name));
}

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
        "  step position --by STEPS   [--seconds S] [--csv FILE] [--json] [--hold]\n"
        "                                 measure a step response\n"
        "  tune velocity | tune position  --overshoot PCT [--step SIZE] [--apply]\n"
        "                                 suggest (or apply) gains from measured steps\n"
        "  udev-rule [--install]          a udev rule for the plugged module (or --port) alone"));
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
    if (!isSet("verbose")) {
        // Lines nobody reads are not even composed.
        QLoggingCategory::setFilterRules(QStringLiteral("default.*=false"));
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    } else {
        qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& text) { print(stderr, text); });
    }

    portName = option("port");
    bool ok = true;
    if (isSet("baud")) {
        baudrate = option("baud").toInt(&ok);
        if (!ok || baudrate <= 0)
            return usage(QStringLiteral("--baud needs a positive rate"));
    }
    if (isSet("bank")) {
        motorBank = option("bank").toInt(&ok);
        if (!ok || motorBank < 0 || motorBank > 255)
            return usage(QStringLiteral("--bank needs a number from 0 to 255"));
    }

    QStringList words = parser.positionalArguments();
    if (words.isEmpty())
        return usage(QStringLiteral("no command given"));
    const QString command = words.takeFirst();
    for (const CommandOption& entry : commandOptions) {
        if (!entry.commands || !isSet(entry.name))
            continue;
        const QStringList owners = QString::fromLatin1(entry.commands).split(QLatin1Char(' '));
        if (!owners.contains(command))
            return usage(QStringLiteral("--%1 belongs to %2")
                             .arg(QLatin1String(entry.name), owners.join(QStringLiteral(", "))));
    }

    stopOnExit = isSet("stop-on-exit");
    catchStopSignals();
    int code = dispatch(command, words);
    if (!stopMotorOnExit() && code == Done)
        code = NoAnswer;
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
    if (command == QLatin1String("export-ini"))
        return expect(1) ? fileOperation(SettingsFile::exportTo, words[0])
                         : usage(QStringLiteral("export-ini needs FILE"));
    if (command == QLatin1String("import-ini")) {
        if (!expect(1))
            return usage(QStringLiteral("import-ini needs FILE"));
        if (!QFile::exists(words[0]))
            return usage(QStringLiteral("no such file: ") + words[0]);
        return fileOperation(SettingsFile::importFrom, words[0]);
    }
    if (command == QLatin1String("diff")) {
        if (!expect(1))
            return usage(QStringLiteral("diff needs FILE"));
        if (!QFile::exists(words[0]))
            return usage(QStringLiteral("no such file: ") + words[0]);
        return diff(words[0]);
    }
    if (command == QLatin1String("export-script"))
        return expect(1) ? fileOperation(ScriptExport::exportTo, words[0])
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
    if (command == QLatin1String("udev-rule"))
        return expect(0) ? udevRule() : usage(QStringLiteral("udev-rule takes options only"));
    return usage(QStringLiteral("unknown command: ") + command);
}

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
    if (!QFileInfo(folder).isDir())
        return fail(NoAnswer, QStringLiteral("no such folder: ") + folder);
    QStringList asRoot; // the command line prefix that runs a command as root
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
        asRoot = QStringList{sudo};
        if (runCommand(asRoot + QStringList{QStringLiteral("install"), QStringLiteral("-m"),
                                            QStringLiteral("0644"), staged.fileName(), target}) !=
            0)
            return fail(NoAnswer, QStringLiteral("the rule was not written to ") + target);
    }
    print(stdout, QStringLiteral("installed ") + target);
    if (!UdevRule::isReadByUdev(folder))
        return Done;
    // Read now, and applied to the port that is plugged in, not only at the next plug.
    const QString udevadm = QStringLiteral("udevadm");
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

int VureCli::runCommand(const QStringList& command)
{
    QProcess process;
    // sudo asks for the password on the terminal, and what the commands say reaches the user.
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    process.start(command.first(), command.mid(1));
    if (!process.waitForStarted() || !process.waitForFinished(-1))
        return -1;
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
    return Done;
}

int VureCli::get(const QStringList& types)
{
    QList<int> numbers;
    for (const QString& type : types) {
        numbers << AxisParameterCatalogue::numberOf(type);
        if (numbers.last() < 0)
            return usage(QStringLiteral("not a parameter: ") + type);
    }
    if (!connectModule())
        return NoAnswer;
    for (int i = 0; i < types.size() && !interrupted; ++i) {
        const ExchangeResult result =
            exchange(CommandGet, std::uint8_t(numbers[i]), std::uint8_t(motorBank), 0);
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
    const int value = valueText.toInt(&ok);
    if (!ok)
        return usage(QStringLiteral("not a 32-bit integer: ") + valueText);
    if (!connectModule())
        return NoAnswer;
    const ExchangeResult result =
        exchange(CommandSet, std::uint8_t(number), std::uint8_t(motorBank), value);
    if (!result.isAnswered())
        return failedExchange(result, QStringLiteral("writing ") + type);
    print(stdout, QStringLiteral("%1 %2").arg(type).arg(result.value()));
    return Done;
}

int VureCli::send(const QStringList& fields)
{
    int numbers[3];
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        numbers[i] = fields[i].toInt(&ok);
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
    const ExchangeResult result = exchange(std::uint8_t(numbers[0]), std::uint8_t(numbers[1]),
                                           std::uint8_t(numbers[2]), value);
    const auto& reply = result.reply();
    if (!reply)
        return fail(NoAnswer, result.failureText());
    print(stdout, QStringLiteral("command %1 status %2 value %3")
                      .arg(reply->command())
                      .arg(reply->status())
                      .arg(reply->value()));
    return Done;
}

int VureCli::storeOrRestore(bool restoring)
{
    if (!connectModule())
        return NoAnswer;
    const bool showProgress = ::isatty(STDERR_FILENO);
    const QByteArray what = StoreRestoreTask::name(restoring).toLatin1();
    auto progress = [&](int done) {
        if (showProgress)
            std::fprintf(stderr, "\r%s: %d/%d", what.constData(), done, StoreRestore::Steps);
        return !interrupted;
    };
    const StoreRestoreTask::Outcome outcome = StoreRestoreTask::run(*handler, restoring, progress);
    if (showProgress)
        std::fputs("\n", stderr);
    return outcome.complete() ? Done : fail(NoAnswer, outcome.text);
}

int VureCli::fileOperation(FileOperation operation, const QString& path)
{
    if (!connectModule())
        return NoAnswer;
    const FileOutcome outcome = operation(*handler, path);
    completed = outcome.result == FileOutcome::Done;
    // Missing keys are worth knowing even when everything else went in.
    if (!outcome.skipped.isEmpty() && outcome.result != FileOutcome::BadFile)
        print(stderr, QStringLiteral("vure-cli: not in %1, skipped: %2")
                          .arg(path, outcome.skipped.join(QStringLiteral(", "))));
    switch (outcome.result) {
    case FileOutcome::Done:
        return Done;
    case FileOutcome::BadFile:
        return fail(BadInput, outcome.message);
    case FileOutcome::Failed:
        break;
    }
    return fail(NoAnswer, outcome.message);
}

int VureCli::diff(const QString& path)
{
    // The file is checked before the module is even opened: a bad file is a bad file.
    QList<SettingsFile::Setting> values;
    const FileOutcome read = SettingsFile::readFile(path, &values);
    if (read.result == FileOutcome::BadFile)
        return fail(BadInput, read.message);
    // Here 1 says "the module differs": a module that could not be read says so otherwise.
    if (!connectModule())
        return Unreadable;
    SettingsComparison comparison;
    const FileOutcome loaded = comparison.load(*handler, path);
    if (!loaded)
        return fail(loaded.result == FileOutcome::BadFile ? BadInput : Unreadable, loaded.message);
    QStringList unread;
    for (const auto& row : comparison.rows()) {
        if (!row.module)
            unread << QStringLiteral("%1 (%2)").arg(SettingsFile::keyPath(row.entry),
                                                    row.unknownBecause);
        else if (row.differs())
            print(stdout, QStringLiteral("%1 %2 %3")
                              .arg(SettingsFile::keyPath(row.entry))
                              .arg(*row.module)
                              .arg(row.file));
    }
    if (!unread.isEmpty())
        return fail(Unreadable, QStringLiteral("not read from the module, so not compared: ") +
                                    unread.join(QStringLiteral(", ")));
    return comparison.differing() == 0 ? Done : NoAnswer;
}

int VureCli::runScript(const QString& path, bool dryRun)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return usage(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    CommandScript::Problem problem;
    // The whole file is checked before anything is sent.
    const auto commands = CommandScript::parse(file.readAll(), &problem);
    if (!commands)
        return fail(BadInput, QStringLiteral("%1:%2: not a SAP or STAP command: %3")
                                  .arg(path)
                                  .arg(problem.line)
                                  .arg(problem.text));
    if (dryRun) {
        for (const auto& c : *commands)
            print(stdout, framestrings::hex(zeva::assemble(zeva::ModuleAddress, c.command, c.type,
                                                           c.motorBank, c.value)
                                                .data(),
                                            zeva::FrameSize));
        return Done;
    }
    if (!connectModule())
        return NoAnswer;
    for (const auto& c : *commands) {
        if (interrupted)
            break;
        const ExchangeResult result = exchange(c.command, c.type, c.motorBank, c.value);
        if (result.outcome() == ExchangeResult::Outcome::Refused)
            return fail(NoAnswer, QStringLiteral("%1:%2: refused with status %3")
                                      .arg(path)
                                      .arg(c.line)
                                      .arg(result.status()));
        if (!result.isAnswered())
            return fail(
                NoAnswer,
                QStringLiteral("%1:%2: %3").arg(path).arg(c.line).arg(result.failureText()));
    }
    return Done;
}

std::optional<QList<int>> VureCli::typeList(const QString& text)
{
    QList<int> numbers;
    for (const QString& type : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const int number = AxisParameterCatalogue::numberOf(type.trimmed());
        if (number < 0) {
            usage(QStringLiteral("not a parameter: ") + type);
            return std::nullopt;
        }
        numbers << number;
    }
    return numbers;
}

bool VureCli::csvTargetUsable()
{
    if (!isSet("csv"))
        return true;
    const QString problem = TraceCsv::problemWith(option("csv"));
    if (problem.isEmpty())
        return true;
    // Like any output file that cannot be written: exit 1.
    fail(NoAnswer, QStringLiteral("cannot write %1: %2").arg(option("csv"), problem));
    return false;
}

int VureCli::trace()
{
    const auto list =
        typeList(isSet("types") ? option("types") : QStringLiteral("3,13,1,0,155,150,156"));
    if (!list)
        return BadInput;
    const QList<int> numbers = *list;
    const QString csvPath = option("csv");
    bool ok = false;
    const int delayMs = option("delay").toInt(&ok);
    if (!ok || delayMs < 1 || numbers.isEmpty())
        return usage(QStringLiteral("trace needs --types and a --delay of at least 1 ms"));
    const int ticks = option("count").toInt(&ok);
    if (!ok || ticks < 0)
        return usage(QStringLiteral("--count needs a number"));

    if (!csvTargetUsable())
        return NoAnswer;
    if (!connectModule())
        return NoAnswer;

    // The file is opened only once the first poll has succeeded: a mistyped port or a silent
    // module leaves an existing file as it was.
    TraceCsv out(numbers);
    QString error;
    const QString target = csvPath.isEmpty() ? QStringLiteral("standard output") : csvPath;
    auto cannotWrite = [&] {
        return fail(NoAnswer, QStringLiteral("cannot write %1: %2").arg(target, error));
    };
    QElapsedTimer clock;
    clock.start();
    for (int tick = 0; (ticks == 0 || tick < ticks) && !interrupted; ++tick) {
        const qint64 due = qint64(tick) * delayMs;
        while (clock.elapsed() < due && !interrupted)
            QThread::msleep(ulong(qMin<qint64>(due - clock.elapsed(), 50)));
        if (interrupted)
            break;
        const qint64 at = clock.elapsed();
        QList<std::int32_t> row;
        for (int number : numbers) {
            const ExchangeResult result = exchange(CommandGet, std::uint8_t(number), 0, 0);
            // A stop signal ends the trace between two sweeps; the sweep it cut is no row.
            if (result.outcome() == ExchangeResult::Outcome::Interrupted)
                return Done;
            if (!result.isAnswered())
                return result.outcome() == ExchangeResult::Outcome::Refused
                           ? failedExchange(result, QStringLiteral("reading %1").arg(number))
                           : failedExchange(result, QStringLiteral("while tracing"));
            row << result.value();
        }
        if (!out.isOpen() && !out.open(csvPath, &error))
            return cannotWrite();
        if (!out.writeRow(QString::number(at), row, &error))
            return cannotWrite();
    }
    return Done;
}

int VureCli::capture()
{
    Capture::Settings settings;
    if (!isSet("types"))
        return usage(QStringLiteral("capture needs --types"));
    const auto list = typeList(option("types"));
    if (!list)
        return BadInput;
    settings.types = *list;
    if (!isSet("seconds") && !isSet("count"))
        return usage(QStringLiteral("capture needs --seconds S or --count N"));
    bool ok = true;
    if (isSet("seconds")) {
        const auto seconds = finiteIn(option("seconds"), 0, 24 * 3600);
        if (!seconds || *seconds <= 0)
            return usage(QStringLiteral("--seconds needs a positive number of seconds up to "
                                        "86400"));
        settings.seconds = *seconds;
    }
    if (isSet("count")) {
        settings.sweeps = option("count").toLongLong(&ok);
        if (!ok || settings.sweeps <= 0)
            return usage(QStringLiteral("--count needs a positive number of sweeps"));
    }
    if (isSet("trigger")) {
        QString why;
        const auto trigger = Capture::Trigger::parse(option("trigger"), &why);
        if (!trigger)
            return usage(why);
        settings.trigger = *trigger;
    }
    settings.preSweeps = option("pre").toInt(&ok);
    if (!ok || settings.preSweeps < 0 || settings.preSweeps > 1000000)
        return usage(QStringLiteral("--pre needs a number of sweeps from 0 to 1000000"));
    if (const QString problem = Capture::problem(settings); !problem.isEmpty())
        return usage(problem);
    if (!csvTargetUsable())
        return NoAnswer;
    if (!connectModule())
        return NoAnswer;

    Capture capture(*handler, settings);
    const Capture::End end = capture.run();

    // What was captured is kept, however the capture ended.
    TraceCsv out(settings.types, QStringLiteral("t_ms"));
    QString error;
    const QString target = isSet("csv") ? option("csv") : QStringLiteral("standard output");
    if (!capture.sweeps().empty()) {
        if (!out.open(option("csv"), &error))
            return fail(NoAnswer, QStringLiteral("cannot write %1: %2").arg(target, error));
        const std::int64_t first = capture.sweeps().front().ns[0];
        for (const Capture::Sweep& sweep : capture.sweeps()) {
            QList<std::int32_t> values;
            for (int i = 0; i < settings.types.size(); ++i)
                values << sweep.values[std::size_t(i)];
            const QString time = QString::number(double(sweep.ns[0] - first) / 1e6, 'f', 3);
            if (!out.writeRow(time, values, &error))
                return fail(NoAnswer, QStringLiteral("cannot write %1: %2").arg(target, error));
        }
        out.close();
    }
    switch (end) {
    case Capture::End::TriggerNotFired:
        return fail(NoAnswer,
                    QStringLiteral("the trigger never fired in %1 s").arg(settings.seconds));
    case Capture::End::LinkFailed:
        print(stderr, QStringLiteral("vure-cli: capture ended: %1").arg(capture.failure()));
        break;
    case Capture::End::Completed:
    case Capture::End::Stopped:
        break;
    }
    const Capture::Timing timing = capture.timing();
    print(stderr, QStringLiteral("captured %1 sweeps in %2 s: %3 sweeps/s, interval median %4 ms, "
                                 "max %5 ms")
                      .arg(timing.sweeps)
                      .arg(timing.seconds, 0, 'f', 3)
                      .arg(timing.sweepsPerSecond, 0, 'f', 1)
                      .arg(timing.medianIntervalMs, 0, 'f', 3)
                      .arg(timing.maxIntervalMs, 0, 'f', 3));
    return end == Capture::End::LinkFailed ? NoAnswer : Done;
}

int VureCli::step(const QString& loopName)
{
    StepExperiment::Plan plan;
    bool ok = true;
    if (loopName == QLatin1String("velocity") || loopName == QLatin1String("current")) {
        plan.loop = loopName == QLatin1String("velocity") ? StepExperiment::Loop::Velocity
                                                          : StepExperiment::Loop::Current;
        if (!isSet("to") || isSet("by"))
            return usage(QStringLiteral("step %1 needs --to (and no --by)").arg(loopName));
        plan.to = option("to").toInt(&ok);
        if (!ok)
            return usage(QStringLiteral("--to needs a 32-bit integer"));
        plan.from = option("from").toInt(&ok);
        if (!ok)
            return usage(QStringLiteral("--from needs a 32-bit integer"));
        if (plan.to == plan.from)
            return usage(QStringLiteral("--to and --from are the same: no step"));
    } else if (loopName == QLatin1String("position")) {
        plan.loop = StepExperiment::Loop::Position;
        if (!isSet("by") || isSet("to") || isSet("from"))
            return usage(QStringLiteral("step position needs --by (and no --to or --from)"));
        plan.to = option("by").toInt(&ok);
        if (!ok || plan.to == 0)
            return usage(QStringLiteral("--by needs a distance other than 0"));
    } else {
        return usage(QStringLiteral("step needs velocity, current or position"));
    }
    const auto seconds = isSet("seconds") ? finiteIn(option("seconds"), 0, 60) : 1.0;
    if (!seconds || *seconds <= 0)
        return usage(QStringLiteral("--seconds needs a number of seconds up to 60"));
    plan.seconds = *seconds;
    plan.hold = isSet("hold");
    if (!csvTargetUsable())
        return NoAnswer;
    experiment = true;
    if (!connectModule())
        return NoAnswer;
    const StepTask::Outcome outcome = StepTask(*handler, guard.get()).run(plan, &interrupted);
    const StepExperiment::Result& result = outcome.result;
    if (guard && plan.hold && !stopOnExit)
        guard->forget();
    const QString notStopped =
        result.notStopped.isEmpty()
            ? QString()
            : QStringLiteral("; the motor could not be stopped (%1)").arg(result.notStopped);
    if (result.stopped || !result.ok)
        return fail(NoAnswer, outcome.text);
    const StepResponse::Figures& f = result.figures;
    if (f.tooFastForLine())
        return fail(TooFast, QStringLiteral("the response settled within %1 samples, one every "
                                            "%2 ms: faster than this line can show%3")
                                 .arg(f.samplesToSettle)
                                 .arg(f.intervalMedianMs, 0, 'f', 2)
                                 .arg(notStopped));

    QList<std::pair<QString, QString>> figures{
        {QStringLiteral("rise_ms"), QString::number(f.riseMs, 'f', 3)},
        {QStringLiteral("rise_ms_pm"), QString::number(f.riseMsPm, 'f', 3)},
        {QStringLiteral("overshoot_pct"), QString::number(f.overshootPct, 'f', 2)},
        {QStringLiteral("settled"), f.settled ? QStringLiteral("1") : QStringLiteral("0")},
        {QStringLiteral("settling_ms"),
         f.settled ? QString::number(f.settlingMs, 'f', 3) : QString()},
        {QStringLiteral("settling_ms_pm"),
         f.settled ? QString::number(f.settlingMsPm, 'f', 3) : QString()},
        {QStringLiteral("steady_state_error_pct"),
         f.settled ? QString::number(f.steadyStateErrorPct, 'f', 2) : QString()},
        {QStringLiteral("peak_current_ma"),
         result.currentCaptured ? QString::number(result.peakCurrentMa, 'f', 0) : QString()},
        {QStringLiteral("interval_ms_median"), QString::number(f.intervalMedianMs, 'f', 3)},
        {QStringLiteral("interval_ms_max"), QString::number(f.intervalMaxMs, 'f', 3)},
    };
    if (isSet("json")) {
        QStringList members;
        for (const auto& [name, value] : figures)
            members << QStringLiteral("\"%1\": %2")
                           .arg(name, value.isEmpty() ? QStringLiteral("null") : value);
        print(stdout, QLatin1Char('{') + members.join(QStringLiteral(", ")) + QLatin1Char('}'));
    } else {
        for (const auto& [name, value] : figures)
            print(stdout,
                  name + QLatin1Char(' ') + (value.isEmpty() ? QStringLiteral("none") : value));
    }
    // Only a measured step writes its rows: a failure leaves the file as it was. The figures
    // are out first, so that a file that cannot be written takes nothing measured with it.
    if (isSet("csv")) {
        QList<int> columns{StepExperiment::actualType(plan.loop)};
        if (!result.current.empty())
            columns << AxisParameterCatalogue::ActualCurrent;
        TraceCsv csv(columns, QStringLiteral("t_ms"));
        QString error;
        if (!csv.open(option("csv"), &error))
            return fail(NoAnswer, QStringLiteral("cannot write %1: %2").arg(option("csv"), error));
        for (std::size_t i = 0; i < result.response.size(); ++i) {
            QList<std::int32_t> row{std::int32_t(result.response[i].value)};
            if (i < result.current.size())
                row << std::int32_t(result.current[i].value);
            if (!csv.writeRow(QString::number(result.response[i].ms, 'f', 3), row, &error))
                return fail(NoAnswer,
                            QStringLiteral("cannot write %1: %2").arg(option("csv"), error));
        }
    }
    if (!notStopped.isEmpty())
        return fail(NoAnswer, outcome.text);
    return Done;
}

int VureCli::tune(const QString& loopName)
{
    LoopTuner::Request request;
    if (loopName == QLatin1String("velocity"))
        request.loop = LoopTuner::Loop::Velocity;
    else if (loopName == QLatin1String("position"))
        request.loop = LoopTuner::Loop::Position;
    else
        return usage(QStringLiteral("tune needs velocity or position"));
    bool ok = true;
    if (!isSet("overshoot"))
        return usage(QStringLiteral("tune needs --overshoot PCT"));
    const auto overshoot = finiteIn(option("overshoot"), 1, 60);
    if (!overshoot)
        return usage(QStringLiteral("--overshoot needs a percentage from 1 to 60"));
    request.overshootPct = *overshoot;
    request.step = request.loop == LoopTuner::Loop::Velocity ? 1000 : 4000;
    if (isSet("step")) {
        request.step = option("step").toInt(&ok);
        if (!ok || request.step == 0)
            return usage(QStringLiteral("--step needs a size other than 0"));
    }
    request.apply = isSet("apply");
    experiment = true;
    if (!connectModule())
        return NoAnswer;

    LoopTuner tuner(*handler, request, &interrupted);
    tuner.setReport([](const QString& line) { print(stderr, line); });
    tuner.setGuard(guard.get());
    if (guard && request.loop == LoopTuner::Loop::Velocity)
        guard->noteTarget(AxisParameterCatalogue::TargetVelocity, request.step);
    const LoopTuner::Outcome outcome = tuner.run();
    if (guard && request.loop == LoopTuner::Loop::Velocity && !outcome.targetLeft)
        guard->noteTarget(AxisParameterCatalogue::TargetVelocity, 0);

    const bool velocity = request.loop == LoopTuner::Loop::Velocity;
    // Said only when true: what could not be put back is named instead.
    const QString asTheyWere = outcome.notPutBack.isEmpty()
                                   ? QStringLiteral("the gains are as they were")
                                   : outcome.notPutBack;
    switch (outcome.kind) {
    case LoopTuner::Outcome::Kind::Refused:
        return fail(outcome.notPutBack.isEmpty() ? TooFast : NoAnswer,
                    QStringLiteral("tune refused: ") + outcome.reason +
                        (outcome.notPutBack.isEmpty() ? QString()
                                                      : QStringLiteral("; ") + outcome.notPutBack));
    case LoopTuner::Outcome::Kind::Aborted:
        return fail(NoAnswer,
                    QStringLiteral("tune aborted: %1; %2").arg(outcome.reason, asTheyWere));
    case LoopTuner::Outcome::Kind::Failed:
        return fail(NoAnswer,
                    QStringLiteral("tune failed: %1; %2").arg(outcome.reason, asTheyWere));
    case LoopTuner::Outcome::Kind::Suggested:
    case LoopTuner::Outcome::Kind::Applied:
    case LoopTuner::Outcome::Kind::VerifyMissed:
        break;
    }
    print(
        stdout,
        QStringLiteral("%1 %2").arg(velocity ? "VelocityP" : "PositionP").arg(outcome.suggested.p));
    if (velocity)
        print(stdout, QStringLiteral("VelocityI %1").arg(outcome.suggested.i));
    const StepResponse::Figures& p = *outcome.predicted;
    print(stdout, QStringLiteral("predicted_overshoot_pct %1").arg(p.overshootPct, 0, 'f', 2));
    print(stdout, QStringLiteral("predicted_settling_ms %1").arg(p.settlingMs, 0, 'f', 3));
    print(stdout, QStringLiteral("predicted_settling_ms_pm %1").arg(p.settlingMsPm, 0, 'f', 3));
    if (outcome.verification) {
        const StepResponse::Figures& v = *outcome.verification;
        print(stdout, QStringLiteral("verified_overshoot_pct %1").arg(v.overshootPct, 0, 'f', 2));
        print(stdout,
              QStringLiteral("verified_settling_ms %1")
                  .arg(v.settled ? QString::number(v.settlingMs, 'f', 3) : QStringLiteral("none")));
    }
    if (outcome.kind == LoopTuner::Outcome::Kind::VerifyMissed)
        return fail(NoAnswer,
                    QStringLiteral("tune: %1; %2")
                        .arg(outcome.reason, outcome.notPutBack.isEmpty()
                                                 ? QStringLiteral("the previous gains are back")
                                                 : outcome.notPutBack));
    const bool applied = outcome.kind == LoopTuner::Outcome::Kind::Applied;
    const QString done =
        applied ? QStringLiteral("applied and verified") : QStringLiteral("suggested");
    if (!outcome.notPutBack.isEmpty())
        return fail(NoAnswer, QStringLiteral("tune: %1 after %2 experiments, but %3")
                                  .arg(done)
                                  .arg(outcome.experiments)
                                  .arg(outcome.notPutBack));
    print(stderr, QStringLiteral("vure-cli: %1 after %2 experiments%3")
                      .arg(applied ? done : done + QStringLiteral("; ") + asTheyWere)
                      .arg(outcome.experiments)
                      .arg(outcome.repeated > 0
                               ? QStringLiteral(" (%1 of them made again after a pause or a "
                                                "failed exchange of the line)")
                                     .arg(outcome.repeated)
                               : QString()));
    return Done;
}
