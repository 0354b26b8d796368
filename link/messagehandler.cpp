// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/messagehandler.h"

#include <QMutex>
#include <QMutexLocker>

#include <cstdio>
#include <cstdlib>

namespace {

// Guards messageSink, since setMessageSink may run while another thread is calling the sink.
QMutex sinkMutex;
std::function<void(const QString&)> messageSink;

} // namespace

void setMessageSink(std::function<void(const QString& text)> sink)
{
    QMutexLocker locker(&sinkMutex);
    messageSink = std::move(sink);
}

void messageHandler(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    const char* prefix = nullptr;
    switch (type) {
    case QtDebugMsg:
        prefix = "Debug: ";
        break;
    case QtWarningMsg:
        prefix = "Warning: ";
        break;
    case QtCriticalMsg:
        prefix = "Critical: ";
        break;
    case QtFatalMsg:
        prefix = "Fatal: ";
        break;
    default:
        // Info messages, and any other type, print nothing and reach no sink.
        return;
    }
    // One line at a time: the trace ticker writes from its own thread.
    static QMutex mutex;
    {
        QMutexLocker locker(&mutex);
        const QByteArray line = QByteArray(prefix) + text.toLocal8Bit() + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        std::fflush(stdout);
    }
    // The sink runs with sinkMutex held. It therefore must not call setMessageSink or itself write
    // a warning, both of which take the same mutex.
    if (type != QtDebugMsg) {
        QMutexLocker locker(&sinkMutex);
        if (messageSink)
            messageSink(QString::fromLatin1(prefix) + text.trimmed());
    }
    // The abort comes only after the line has been flushed and handed to the sink, so a fatal text
    // reaches both.
    if (type == QtFatalMsg)
        std::abort();
}
