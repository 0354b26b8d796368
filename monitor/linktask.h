// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

#include <atomic>
#include <functional>

class QThread;

// Work that owns the link for a while (a step, a tuning run) done off the caller's thread, so
// that a window stays responsive; nobody else may use the handler until finished() has come.
class LinkTask : public QObject
{
    Q_OBJECT

public:
    explicit LinkTask(QObject* parent = nullptr);
    // Asks the work to stop and waits for it.
    ~LinkTask() override;

    // False (and nothing started) while one runs. The work gets the stop flag to look at.
    bool start(std::function<void(const std::atomic<bool>& stop)> work);
    bool isRunning() const { return thread != nullptr; }
    void stop() { stopping = true; }
    // Stops the work and waits for it; finished() comes before this returns.
    void stopAndWait();

signals:
    void finished();

private:
    void ended();

    QThread* thread = nullptr;
    std::atomic<bool> stopping{false};
    unsigned run = 0;
};
