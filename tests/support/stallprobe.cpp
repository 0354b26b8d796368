// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/stallprobe.h"

#include <QMetaObject>

StallProbe::StallProbe()
{
    // Each round, the knocker thread posts a lambda to the probe's thread; the time from posting
    // to the lambda running is that round's stall.
    knocker = std::thread([this] {
        while (running) {
            const auto sent = std::chrono::steady_clock::now();
            std::atomic<bool> answered{false};
            QMetaObject::invokeMethod(
                this,
                [this, sent, &answered] {
                    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - sent)
                                            .count();
                    qint64 seen = longest.load();
                    // Raises longest only when this wait is larger; on failure
                    // compare_exchange_weak reloads seen, and the loop tries again while the wait
                    // still exceeds it.
                    while (waited > seen && !longest.compare_exchange_weak(seen, waited)) {
                    }
                    answered = true;
                },
                Qt::QueuedConnection);
            // One knock at a time: the next only once this one is answered (or the probe ends).
            while (!answered && running)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // A 5 ms pause between answered knocks, so knocks go out every few milliseconds.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
}

StallProbe::~StallProbe()
{
    // Clearing running ends both of the knocker's loops; the join must come before the members it
    // uses are destroyed.
    running = false;
    knocker.join();
}
