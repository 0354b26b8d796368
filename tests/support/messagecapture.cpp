// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/messagecapture.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

// The handler is a plain function, so the lines live at file scope and are shared by every
// MessageCapture; the mutex is there because messages may come from any thread.
QMutex mutex;
QList<QPair<QtMsgType, QString>> captured;

void collect(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    QMutexLocker locker(&mutex);
    captured.append({type, text});
}

} // namespace

MessageCapture::MessageCapture()
    : previous(qInstallMessageHandler(collect))
{
    // The list outlives each capture, so lines left by an earlier one are dropped here.
    clear();
}

MessageCapture::~MessageCapture()
{
    // Puts back the handler that was replaced; the lines stay in the list until the next capture
    // clears it.
    qInstallMessageHandler(previous);
}

QStringList MessageCapture::lines() const
{
    QMutexLocker locker(&mutex);
    QStringList result;
    for (const auto& entry : captured)
        result << entry.second;
    return result;
}

QStringList MessageCapture::lines(QtMsgType type) const
{
    QMutexLocker locker(&mutex);
    QStringList result;
    for (const auto& entry : captured)
        if (entry.first == type)
            result << entry.second;
    return result;
}

int MessageCapture::count(const QString& line) const
{
    // Counts only exact whole-line matches, while contains() also accepts a part of a line.
    return int(lines().count(line));
}

bool MessageCapture::contains(const QString& fragment) const
{
    for (const QString& line : lines())
        if (line.contains(fragment))
            return true;
    return false;
}

void MessageCapture::clear()
{
    QMutexLocker locker(&mutex);
    captured.clear();
}
