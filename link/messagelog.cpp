// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/messagelog.h"

#include <QMetaObject>

QString MessageLog::Entry::line() const
{
    return time.toString(QStringLiteral("hh:mm:ss.zzz")) + QStringLiteral("  ") + text;
}

MessageLog::MessageLog(QObject* parent)
    : QObject(parent)
{}

void MessageLog::append(const QString& text)
{
    const Entry entry{QDateTime::currentDateTime(), text};
    {
        QMutexLocker locker(&mutex);
        // At Capacity the oldest entry is dropped before the new one goes in, so the list never
        // holds more than 10000.
        if (log.size() >= Capacity)
            log.removeFirst();
        log.append(entry);
    }
    // When append runs on another thread, the signal is queued into the log's thread. The entry is
    // captured by copy, so it stays valid even if the list has since dropped it.
    QMetaObject::invokeMethod(
        this, [this, entry] { emit appended(entry); }, Qt::AutoConnection);
}

QList<MessageLog::Entry> MessageLog::entries() const
{
    QMutexLocker locker(&mutex);
    return log;
}

QString MessageLog::text() const
{
    QStringList lines;
    // entries() copies the list under the lock, so the lines are formatted without holding it.
    for (const Entry& entry : entries())
        lines << entry.line();
    return lines.join(QLatin1Char('\n'));
}
