// SPDX-License-Identifier: GPL-3.0-or-later
#include "module/linksession.h"

#include "link/diagnostic.h"
#include "link/portdevice.h"
#include "link/portdevicefactory.h"
#include "link/serialusbcommandhandler.h"
#include "link/serialusbdevice.h"
#include "link/zevaframe.h"
#include "module/axisparametercatalogue.h"

#include <QFileInfo>
#include <QThread>

// One try at the port, made off the session's thread: open it and ask the module one question.
struct LinkSession::Probe
{
    QString port;
    int baud = 0;
    unsigned generation = 0;
    std::uint8_t address = 1;
    bool opened = false;
    bool answered = false;
    QString openError;
    PortDevice* device = nullptr; // open and answering, until the session takes it

    ~Probe()
    {
        if (device)
            device->close();
        delete device;
    }
};

LinkSession::LinkSession(SerialUSBCommandHandler* handler, QObject* parent)
    : QObject(parent)
    , handler(handler)
{
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, &LinkSession::watch);
    connect(handler, &SerialUSBCommandHandler::linkLost, this, &LinkSession::linkLost);
    connect(handler, &SerialUSBCommandHandler::written, this, &LinkSession::noteHandlerWrite);
    connect(handler, &SerialUSBCommandHandler::requestedValue, this, &LinkSession::noteModuleValue);
    text = tr("not connected");
}

LinkSession::~LinkSession()
{
    // A try under way ends within its own limits; what it opened is released with it.
    if (probeThread) {
        probeThread->wait();
        delete probeThread;
    }
}

QString LinkSession::shownPath(const QString& port)
{
    return PortDeviceFactory::shownPath(port);
}

void LinkSession::setState(State state, const QString& newText)
{
    current = state;
    text = newText;
    emit stateChanged(state, newText);
}

void LinkSession::open(const QString& port, int baudrate)
{
    if (port.isEmpty())
        return;
    ++generation;
    heldProbe.reset();
    timer.stop();
    if (handler->isDeviceOpen())
        handler->close();
    // Connecting again to the port that is waited for is the reconnection the wait is for:
    // what is unstored on that module stays counted. Anything else starts afresh.
    const bool resuming = current == State::Waiting && port == portName && baudrate == baud;
    if (!resuming) {
        everOpen = false;
        lostReason.clear();
        held.clear();
        others.clear();
        found.clear();
        setUnstored({});
    }
    portName = port;
    baud = baudrate;
    backoffMs = WatchMs;
    setState(State::Connecting, tr("connecting to %1 …").arg(shownPath(port)));
    startProbe();
}

void LinkSession::close()
{
    ++generation;
    heldProbe.reset();
    probeAgain = false;
    timer.stop();
    if (handler->isDeviceOpen())
        handler->close();
    lostReason.clear();
    lossNotes.clear();
    setState(State::Closed, tr("not connected"));
}

void LinkSession::beginOperation()
{
    ++operations;
}

void LinkSession::endOperation()
{
    if (operations > 0 && --operations == 0 && heldProbe) {
        const std::shared_ptr<Probe> probe = std::move(heldProbe);
        probeFinished(probe);
    }
}

void LinkSession::addLossNote(const QString& note)
{
    lossNotes << note;
    if (current == State::Waiting)
        setState(State::Waiting, waitingText());
}

QString LinkSession::waitingText() const
{
    if (lostReason.isEmpty())
        return tr("no answer from the module on %1; waiting for it to answer")
            .arg(shownPath(portName));
    QString result = tr("connection lost: %1").arg(lostReason);
    for (const QString& note : lossNotes)
        result += QStringLiteral("; ") + note;
    return result + tr("; waiting for the port to come back");
}

void LinkSession::linkLost(const QString& reason)
{
    if (current != State::Open)
        return;
    lostReason = reason;
    lossNotes.clear();
    current = State::Waiting;
    // Those who follow the link react first (polling stops and may leave a note), then the
    // state is told once with everything in it.
    emit lost(reason);
    backoffMs = WatchMs;
    timer.start(WatchMs);
    setState(State::Waiting, waitingText());
}

void LinkSession::watch()
{
    switch (current) {
    case State::Open:
        // While an operation holds the link, its own exchanges find a port that went away and
        // close it on their thread; closing it from here would pull it from under them.
        if (PortDevice* device = handler->currentDevice();
            operations == 0 && device && device->isGone())
            handler->portVanished();
        if (current == State::Open)
            timer.start(WatchMs);
        return;
    case State::Waiting:
        break;
    case State::Closed:
    case State::Connecting:
        return;
    }
    if (operations > 0 || probeThread) {
        timer.start(WatchMs);
        return;
    }
    // A local port that is not there, or that another program holds, is not worth a try.
    if (SerialUSBDevice::isDeviceName(portName) &&
        (!QFileInfo::exists(shownPath(portName)) || !SerialUSBDevice::canOpen(portName))) {
        timer.start(WatchMs);
        return;
    }
    startProbe();
}

void LinkSession::startProbe()
{
    if (probeThread) {
        probeAgain = true;
        return;
    }
    auto probe = std::make_shared<Probe>();
    probe->port = portName;
    probe->baud = baud;
    probe->generation = generation;
    probe->address = address;
    QThread* home = thread();
    probeThread = QThread::create([probe, home] {
        std::unique_ptr<PortDevice> device(PortDeviceFactory::create(probe->port, probe->baud));
        if (!device->open(QIODevice::ReadWrite)) {
            probe->openError = device->openError();
            return;
        }
        probe->opened = true;
        SerialUSBCommandHandler asker;
        asker.setModuleAddress(probe->address);
        asker.setDevice(device.release());
        asker.exchange(zeva::CommandGet, std::uint8_t(AxisParameterCatalogue::StatusFlags), 0, 0);
        PortDevice* tried = asker.takeDevice();
        // Only a silent line is closed by the handler: anything that came back, a refusal or a
        // garbled frame too, shows that the module is there.
        probe->answered = tried->isPortOpen();
        if (!probe->answered) {
            tried->close();
            delete tried;
            return;
        }
        tried->moveToThread(home);
        probe->device = tried;
    });
    connect(probeThread, &QThread::finished, this, [this, probe] {
        probeThread->wait();
        delete probeThread;
        probeThread = nullptr;
        probeFinished(probe);
    });
    probeThread->start();
}

void LinkSession::probeFinished(const std::shared_ptr<Probe>& probe)
{
    if (probeAgain) {
        probeAgain = false;
        startProbe();
    }
    if (probe->generation != generation)
        return; // asked for before a close or another open
    if (operations > 0) {
        heldProbe = probe;
        return;
    }
    if (probe->answered) {
        PortDevice* device = probe->device;
        probe->device = nullptr;
        adopt(device, everOpen);
        return;
    }
    if (probe->opened) {
        // The port is there, the module silent: try again, less and less often.
        if (current == State::Waiting)
            backoffMs = qMin(2 * backoffMs, BackoffMaxMs);
        current = State::Waiting;
        timer.start(backoffMs);
        setState(State::Waiting, waitingText());
        return;
    }
    if (current == State::Connecting && !everOpen) {
        setState(State::Closed,
                 tr("cannot open %1: %2").arg(shownPath(portName), probe->openError));
        return;
    }
    // The port is not back yet.
    current = State::Waiting;
    timer.start(WatchMs);
    setState(State::Waiting, waitingText());
}

void LinkSession::adopt(PortDevice* device, bool reconnected)
{
    handler->adoptOpenDevice(device);
    everOpen = true;
    lostReason.clear();
    lossNotes.clear();
    backoffMs = WatchMs;
    timer.start(WatchMs);
    setState(State::Open, openText());
    if (reconnected)
        checkUnstoredAfterReconnect();
    emit opened(reconnected);
}

void LinkSession::checkUnstoredAfterReconnect()
{
    // A module that still holds every value written to it was not restarted meanwhile; one that
    // holds others has lost what was not stored.
    QList<int> lostTypes;
    for (auto it = unstored.constBegin(); it != unstored.constEnd(); ++it) {
        const ExchangeResult held =
            handler->exchange(zeva::CommandGet, std::uint8_t(it.key()), 0, 0);
        if (held.isAnswered() && held.value() != it.value())
            lostTypes << it.key();
    }
    if (lostTypes.isEmpty())
        return;
    QStringList names;
    for (int type : lostTypes) {
        const auto* entry = AxisParameterCatalogue::find(type);
        names << QStringLiteral("%1 (%2)")
                     .arg(entry ? QString::fromLatin1(entry->name) : QString::number(type))
                     .arg(type);
    }
    const QString message =
        (lostTypes.size() == 1
             ? tr("the module restarted: 1 unstored change was lost")
             : tr("the module restarted: %1 unstored changes were lost").arg(lostTypes.size())) +
        QStringLiteral(": ") + names.join(QStringLiteral(", "));
    Diagnostic(QtWarningMsg) << message;
    // What it holds now is read afresh.
    held.clear();
    setUnstored({});
    emit notice(message);
}

QStringList LinkSession::unstoredChanges() const
{
    QStringList names;
    for (const auto& entry : AxisParameterCatalogue::entries())
        if (unstored.contains(entry.number))
            names
                << QStringLiteral("%1 (%2)").arg(QString::fromLatin1(entry.name)).arg(entry.number);
    return names;
}

void LinkSession::setUnstored(const QMap<int, std::int32_t>& values)
{
    const bool sameKeys = values.keys() == unstored.keys();
    unstored = values;
    if (!sameKeys)
        emit unstoredChanged(int(unstored.size()), unstoredChanges());
}

void LinkSession::noteWritten(int type, std::int32_t value)
{
    const auto* entry = AxisParameterCatalogue::find(type);
    // Motion targets and commands are not settings: only these are worth storing.
    if (!entry || (entry->role != AxisParameterCatalogue::Role::Setting &&
                   entry->role != AxisParameterCatalogue::Role::FileOnly))
        return;
    QMap<int, std::int32_t> changed = unstored;
    if (held.contains(entry->number) && held.value(entry->number) == value)
        changed.remove(entry->number);
    else
        changed.insert(entry->number, value);
    setUnstored(changed);
}

void LinkSession::noteModuleValue(char motorBank, char type, int value)
{
    // The first report since the link opened (or the last store) is what the module keeps; later
    // ones may already carry a change not yet counted (the read-back of an import).
    if (motorBank == 0 && !unstored.contains(quint8(type)) && !held.contains(quint8(type)))
        held.insert(quint8(type), value);
}

void LinkSession::noteHandlerWrite(char motorBank, char type, int value)
{
    // The write-back of a value the module reported changes nothing on it.
    if ((echoTest && echoTest()) || motorBank != 0)
        return;
    noteWritten(quint8(type), value);
}

void LinkSession::noteStoredExcept(const QList<int>& failed, bool restored)
{
    QMap<int, std::int32_t> left;
    for (auto it = unstored.constBegin(); it != unstored.constEnd(); ++it) {
        if (failed.contains(it.key()))
            left.insert(it.key(), it.value());
        else if (restored)
            held.remove(it.key()); // the stored value came back: known at the next read
        else
            held.insert(it.key(), it.value());
    }
    setUnstored(left);
}

QString LinkSession::openText() const
{
    // The module is named where the line may have others: a chosen address, or a scan.
    if (address == zeva::ModuleAddress && found.size() <= 1)
        return tr("connected to %1").arg(shownPath(portName));
    return tr("module %1 on %2").arg(address).arg(shownPath(portName));
}

void LinkSession::setModule(std::uint8_t moduleAddress)
{
    if (moduleAddress == address)
        return;
    // Each module keeps its own unstored changes, and what it was seen to hold.
    others.insert(address, {unstored, held});
    const auto [unstoredThere, heldThere] = others.take(moduleAddress);
    address = moduleAddress;
    handler->setModuleAddress(moduleAddress);
    held = heldThere;
    setUnstored(unstoredThere);
    if (current == State::Open)
        setState(State::Open, openText());
}

void LinkSession::setModulesFound(const QList<std::uint8_t>& modules)
{
    found = modules;
    if (current == State::Open)
        setState(State::Open, openText());
}

int LinkSession::unstoredCountOf(std::uint8_t moduleAddress) const
{
    if (moduleAddress == address)
        return unstoredCount();
    return int(others.value(moduleAddress).first.size());
}
