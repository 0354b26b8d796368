// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/clicontext.h"

#include "link/motorstop.h"
#include "link/portdevicefactory.h"
#include "link/serialusbcommandhandler.h"
#include "link/serialusbdevice.h"
#include "link/usbserialportlist.h"
#include "link/zevaframe.h"
#include "module/axisparametercatalogue.h"
#include "module/motorguard.h"
#include "monitor/tracecsv.h"

#include <cmath>

CliContext::CliContext() = default;

CliContext::~CliContext() = default;

void CliContext::print(std::FILE* stream, const QString& line)
{
    QStringList* held = stream == stdout ? heldOut : stream == stderr ? heldErr : nullptr;
    if (held) {
        *held << line;
        return;
    }
    std::fputs(qPrintable(line + QLatin1Char('\n')), stream);
}

std::optional<double> CliContext::finiteIn(const QString& text, double low, double high)
{
    // Compared with anything, NaN and the infinities are neither too small nor too large.
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < low || value > high)
        return std::nullopt;
    return value;
}

int CliContext::usage(const QString& message)
{
    print(stderr, QStringLiteral("vure-cli: %1 (try vure-cli --help)").arg(message));
    return BadInput;
}

int CliContext::fail(ExitCode code, const QString& message)
{
    print(stderr, QStringLiteral("vure-cli: ") + message);
    return code;
}

int CliContext::failedExchange(const ExchangeResult& result, const QString& what)
{
    if (result.outcome() == ExchangeResult::Outcome::Refused)
        return fail(NoAnswer,
                    QStringLiteral("%1 refused with status %2").arg(what).arg(result.status()));
    if (result.outcome() == ExchangeResult::Outcome::NoAnswer && !result.isGarbled())
        return fail(NoAnswer, QStringLiteral("no answer ") + what);
    // Every command runs on a link that was open: closed now, it was lost on the way.
    if (result.outcome() == ExchangeResult::Outcome::LinkClosed)
        return fail(NoAnswer, QStringLiteral("connection lost %1").arg(what));
    return fail(NoAnswer, QStringLiteral("%1: %2").arg(what, result.failureText()));
}

bool CliContext::stopMotorOnExit()
{
    if (!guard || !guard->isMotorTurning())
        return true;
    QString why = ExchangeResult::linkClosed(ExchangeResult::Closed::Silent).failureText();
    if (handler && handler->isDeviceOpen()) {
        // Also after a stop signal: this is what the signal asks for. Braked by the velocity
        // loop, then the torque released, each write read back; each module set turning.
        handler->setStopRequest(nullptr);
        const std::uint8_t chosen = handler->moduleAddress();
        QStringList failures;
        for (const std::uint8_t address : guard->turningModules()) {
            handler->setModuleAddress(address);
            const StopSequence stop = MotorStop::run(*handler, {});
            if (!stop.stopped())
                failures << QString::fromStdString(stop.stopFailure());
        }
        handler->setModuleAddress(chosen);
        if (failures.isEmpty())
            return true;
        why = failures.join(QStringLiteral("; "));
    }
    // The guard stays armed: it tries once more when this process has ended.
    fail(NoAnswer, QStringLiteral("the motor could not be stopped (%1); vure-guard tries again "
                                  "as vure-cli ends")
                       .arg(why));
    return false;
}

bool CliContext::connectModule(std::uint8_t address)
{
    if (handler && handler->isDeviceOpen()) {
        handler->setModuleAddress(address);
        return true;
    }
    if (handler) {
        // Lost on the way (a module before this one saw it go): said for this one too.
        fail(NoAnswer, handler->notOpen().failureText());
        return false;
    }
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
    handler->setModuleAddress(address);
    // A stop signal ends every command within one exchange.
    handler->setStopRequest(&interrupted);
    // One lost reply fails its exchange: the port stays open, and whatever a command must put
    // right afterwards (a stop, gains back) still reaches the module.
    handler->setSilenceLimit(SerialUSBCommandHandler::TolerantSilences);
    PortDevice* device = PortDeviceFactory::create(portName, baudrate);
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
        guard->watch(handler.get());
    }
    return handler->isDeviceOpen();
}

QString CliContext::option(const char* name) const
{
    return parser.value(QLatin1String(name));
}

bool CliContext::isSet(const char* name) const
{
    return parser.isSet(QLatin1String(name));
}

std::optional<QList<int>> CliContext::typeList(const QString& text)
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

bool CliContext::csvTargetUsable()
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
