// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "link/stopsequence.h"
#include "monitor/capturetiming.h"

#include <QList>
#include <QMetaType>
#include <QMutex>
#include <QString>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <utility>

class SerialUSBCommandHandler;

// Reads a list of 1 to 7 parameters back to back, as fast as the line allows, each value stamped
// with the moment its reply arrived, for a duration, a number of sweeps or until stopped; with a
// trigger, what came before it is kept in a ring and the recording starts when it fires. Runs on
// the thread that calls run(); stop requests and writes (a motor stop) may come from any other,
// and the writes go out between two exchanges, never inside one.
class Capture
{
public:
    static constexpr int MaxTypes = 7;

    struct Trigger
    {
        enum class Kind
        {
            None,
            Rising,  // the value goes from below the level to it or above
            Falling, // from above the level to it or below
            FlagBit  // a bit of the value changes
        };
        Kind kind = Kind::None;
        int type = 0;
        std::int32_t level = 0;
        int bit = 0;

        // "T>V" (rising), "T<V" (falling), "T:bit B" (a flag bit changes); T is a parameter
        // number or name. None with the reason when the text is none of these.
        static std::optional<Trigger> parse(const QString& text, QString* error);
        bool fires(std::int32_t before, std::int32_t now) const;
    };

    // A request sent once, after a number of sweeps: the step of a step response. The duration
    // and count then run from it.
    struct Step
    {
        std::uint8_t command = 0;
        std::uint8_t type = 0;
        std::int32_t value = 0;
        int afterSweeps = 0;
    };

    struct Sweep;

    struct Settings
    {
        QList<int> types;
        double seconds = 0; // 0: no limit in time
        qint64 sweeps = 0;  // 0: no limit in number
        Trigger trigger;
        int preSweeps = 0; // kept from before the trigger
        // The sweeps are only handed out (takeNew()), none kept: memory stays flat however long
        // the capture runs, and whoever takes them writes them where they belong.
        bool streamed = false;
        std::optional<Step> step;
        // Shown every sweep kept (stepNs -1 before the step); after the step the capture ends,
        // completed, at the first sweep this calls enough (the duration or the count stay the
        // limit).
        std::function<bool(const Sweep& sweep, std::int64_t stepNs)> enough;
        // Several modules on the line: the module each of types is read from (none: the one
        // the handler talks to). Writes, steps and stops always go to that one.
        QList<std::uint8_t> modules;
    };

    struct Sweep
    {
        std::array<std::int64_t, MaxTypes> ns{}; // arrival of each reply, since the start
        std::array<std::int32_t, MaxTypes> values{};
    };

    enum class End
    {
        Completed,      // the duration or count ran out
        Stopped,        // a stop was asked for
        LinkFailed,     // an exchange failed: what was captured is kept
        TriggerNotFired // the duration ran out waiting for the trigger
    };

    struct Timing
    {
        qint64 sweeps = 0;
        double seconds = 0; // from the first reply to the last
        double sweepsPerSecond = 0;
        double medianIntervalMs = 0; // between the first replies of two sweeps
        double maxIntervalMs = 0;
    };

    Capture(SerialUSBCommandHandler& handler, Settings settings);

    // Checks the settings before anything is sent: empty when they can serve.
    static QString problem(const Settings& settings);
    End run();

    // From any thread.
    void requestStop() { stopRequested = true; }
    // Also stop when this flag (someone else's) is set.
    void setStopFlag(const std::atomic<bool>* flag) { stopFlag = flag; }
    // Sends these writes (type, value) between the next two exchanges.
    void requestWrites(const QList<std::pair<int, std::int32_t>>& writes);
    // Brings the motor to rest with this stop sequence, made between two exchanges at a time
    // while the capture goes on; a capture that ends first finishes it before it returns.
    void requestMotorStop(const StopSequence::Options& options);
    // How that ended (called on the capture's thread): stopped, or why not.
    void setMotorStopReport(std::function<void(bool stopped, const QString& failure)> report);
    // The sweeps recorded since the last call (from any thread, while it runs).
    QList<Sweep> takeNew();
    bool isRecording() const { return recording; }
    // When the trigger fired (the firing sweep's first reply, as its ns); none before, or without
    // a trigger. Known before the sweeps it starts are taken.
    std::optional<std::int64_t> triggeredAt() const
    {
        const std::int64_t ns = triggerNs;
        return ns < 0 ? std::nullopt : std::optional<std::int64_t>(ns);
    }

    // After run(): everything kept, oldest first, and how it ended. The timing covers every
    // sweep recorded, kept or not.
    const std::deque<Sweep>& sweeps() const { return kept; }
    const Settings& settings() const { return config; }
    QString failure() const { return why; }
    Timing timing() const;
    // The same for sweeps counted elsewhere (a capture read from a file).
    static Timing timingOf(const CaptureTiming& pace);
    // The moment the capture started on the host's monotonic clock.
    std::chrono::steady_clock::time_point startTime() const { return started; }
    // The step: when it was sent and when its answer came (ns since the start), and the answer;
    // none before it went out.
    struct StepSent
    {
        std::int64_t sentNs = 0;
        std::int64_t answeredNs = 0;
        bool answered = false;
        QString failure;
    };
    const std::optional<StepSent>& stepSent() const { return stepped; }

private:
    End record();
    void sendWrites();
    // One exchange of a motor stop when one is due; all that is left of it when finishing.
    void advanceMotorStop(bool finishing);
    void keep(const Sweep& sweep);

    SerialUSBCommandHandler& handler;
    Settings config;
    std::atomic<bool> stopRequested{false};
    const std::atomic<bool>* stopFlag = nullptr;
    std::atomic<bool> writesPending{false};
    std::atomic<bool> recording{false};
    std::atomic<std::int64_t> triggerNs{-1};
    QMutex mutex; // guards writes and fresh
    QList<std::pair<int, std::int32_t>> writes;
    QList<Sweep> fresh;
    std::atomic<bool> motorStopPending{false};
    std::optional<StopSequence::Options> motorStopAsked; // guarded by mutex
    std::optional<StopSequence> motorStop;
    std::chrono::steady_clock::time_point motorStopDue;
    std::function<void(bool, const QString&)> motorStopReport;
    std::deque<Sweep> kept;
    CaptureTiming pace;
    std::optional<StepSent> stepped;
    QString why;
    std::chrono::steady_clock::time_point started;
};

Q_DECLARE_METATYPE(Capture::End)
