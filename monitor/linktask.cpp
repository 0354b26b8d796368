// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/linktask.h"

#include <QThread>

LinkTask::LinkTask(QObject* parent)
    : QObject(parent)
{}

LinkTask::~LinkTask()
{
    // The destructor waits for the work but emits no finished().
    if (thread) {
        stopping = true;
        thread->wait();
        delete thread;
    }
}

bool LinkTask::start(std::function<void(const std::atomic<bool>& stop)> work)
{
    if (thread)
        return false;
    stopping = false;
    // Each run gets its own number, so a finished signal from an older thread can be told apart.
    const unsigned number = ++run;
    thread = QThread::create([this, work = std::move(work)] { work(stopping); });
    connect(thread, &QThread::finished, this, [this, number] {
        // Already taken care of by stopAndWait() when it is not this run's any more.
        if (thread && run == number)
            ended();
    });
    thread->start();
    return true;
}

void LinkTask::ended()
{
    thread->wait();
    delete thread;
    thread = nullptr;
    // Raised again so that the finished signal still queued for this thread is ignored.
    ++run;
    emit finished();
}

void LinkTask::stopAndWait()
{
    if (!thread)
        return;
    stopping = true;
    thread->wait();
    ended();
}
