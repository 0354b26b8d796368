// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

// What the session told the user, in order and with the time: status messages, link states and
// warning lines. Lines may come from any thread.
class MessageLog : public QObject
{
    Q_OBJECT

public:
    struct Entry
    {
        QDateTime time;
        QString text;
        // "hh:mm:ss.zzz  text"
        QString line() const;
    };

    explicit MessageLog(QObject* parent = nullptr);

    void append(const QString& text);
    QList<Entry> entries() const;
    // Every entry as one line each.
    QString text() const;

    // The oldest entries go beyond this many.
    static constexpr int Capacity = 10000;

signals:
    // Delivered in the log's own thread, whichever thread appended.
    void appended(const MessageLog::Entry& entry);

private:
    mutable QMutex mutex;
    QList<Entry> log;
};
