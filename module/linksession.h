// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

class PortDevice;
class QThread;
class SerialUSBCommandHandler;

// The life of the link to the module, without any window: opening a port (off the caller's
// thread, with one exchange that shows the module is there), watching it while open, waiting
// for the same port to come back after a loss with tries that grow rarer while the module stays
// silent, and the settings written to the module and not yet stored on it.
class LinkSession : public QObject
{
    Q_OBJECT

public:
    enum class State
    {
        Closed,     // no link, and none wanted
        Connecting, // a port is being opened and the module asked for a first answer
        Open,       // the link is up
        Waiting     // the link was lost or the module never answered: tries go on
    };
    Q_ENUM(State)

    // The handler is the one every exchange goes through; the session gives it its devices.
    explicit LinkSession(SerialUSBCommandHandler* handler, QObject* parent = nullptr);
    ~LinkSession() override;

    // Whether a write reported now is the write-back of a value the module itself reported,
    // which changes nothing on it and is not counted.
    void setEchoTest(std::function<bool()> test) { echoTest = std::move(test); }

    // Opens the port (a device name, a path, or a network address) with a serial line's rate
    // (0: the port's own). Returns at once; the outcome comes as a state change.
    void open(const QString& port, int baudrate);
    // Ends the link, the wait or a connection under way.
    void close();

    State state() const { return current; }
    bool isOpen() const { return current == State::Open; }
    bool isWaiting() const { return current == State::Waiting; }
    // What the link is doing, in words for the status bar.
    QString stateText() const { return text; }
    // The port asked for last and its rate (0 where the port has no rate of its own).
    QString port() const { return portName; }
    int baudRate() const { return baud; }
    // The port as it is shown: the device path, or the address.
    static QString shownPath(const QString& port);

    // While an operation owns the link (a store, an import, a capture) no reconnection
    // completes; one that finishes meanwhile is taken up when the last operation ends.
    void beginOperation();
    void endOperation();
    // A note that the state text carries while the link stays lost ("polling stopped").
    void addLossNote(const QString& note);

    // Several modules on one line: the one every exchange goes to (1 unless chosen), and the
    // modules a scan found. Switching keeps each module's unstored changes apart.
    void setModule(std::uint8_t address);
    std::uint8_t module() const { return address; }
    void setModulesFound(const QList<std::uint8_t>& modules);
    QList<std::uint8_t> modulesFound() const { return found; }
    int unstoredCountOf(std::uint8_t address) const;

    // The settings written since the link first opened or the last successful store, by name.
    QStringList unstoredChanges() const;
    int unstoredCount() const { return int(unstored.size()); }
    // A setting the module took with this value; every write the handler reports comes here.
    // A value back at what the module held before any unstored change to it (undoing an apply,
    // a tuning putting its gains back) is no longer unstored.
    void noteWritten(int type, std::int32_t value);
    // A store or restore ran; failed holds the parameters whose step failed. What was stored or
    // restored is no longer unstored.
    void noteStoredExcept(const QList<int>& failed, bool restored = false);

    // How often the port is looked at while the link is open or waited for, and the longest
    // pause between two tries on a silent module.
    static constexpr int WatchMs = 500;
    static constexpr int BackoffMaxMs = 8000;

signals:
    void stateChanged(LinkSession::State state, const QString& text);
    // The link is up, after an open or (reconnected) after a loss: time to read every value.
    void opened(bool reconnected);
    // The handler closed the link: the module fell silent or the port went away.
    void lost(const QString& reason);
    void unstoredChanged(int count, const QStringList& names);
    // Something worth telling the user that is no state ("the module restarted: ...").
    void notice(const QString& text);

private:
    struct Probe;

    void setState(State state, const QString& text);
    void linkLost(const QString& reason);
    void watch();
    void startProbe();
    void probeFinished(const std::shared_ptr<Probe>& probe);
    void adopt(PortDevice* device, bool reconnected);
    void checkUnstoredAfterReconnect();
    void noteHandlerWrite(char motorBank, char type, int value);
    void noteModuleValue(char motorBank, char type, int value);
    void setUnstored(const QMap<int, std::int32_t>& values);
    QString waitingText() const;
    QString openText() const;

    SerialUSBCommandHandler* handler;
    std::function<bool()> echoTest;
    State current = State::Closed;
    QString text;
    QString portName;
    int baud = 0;
    QString lostReason; // empty: the module never answered on this port
    QStringList lossNotes;
    bool everOpen = false; // this port's link has been up: a new open is a reconnection
    QTimer timer;          // watches the open link, or paces the tries while waiting
    int backoffMs = WatchMs;
    int operations = 0;
    // The tries off this thread: the one under way, and what it should be followed by.
    QThread* probeThread = nullptr;
    std::shared_ptr<Probe> heldProbe; // finished during an operation
    bool probeAgain = false;
    unsigned generation = 0;
    QMap<int, std::int32_t> unstored; // parameter number, value written
    // What the module first reported for a setting since the link opened or the last store:
    // what it keeps, as far as this link can tell.
    QMap<int, std::int32_t> held;
    std::uint8_t address = 1;
    QList<std::uint8_t> found;
    // The other modules' unstored changes and held values, while another is talked to.
    QMap<std::uint8_t, std::pair<QMap<int, std::int32_t>, QMap<int, std::int32_t>>> others;
};
