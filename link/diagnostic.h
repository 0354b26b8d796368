// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QtGlobal>

// One diagnostic line in the debug-stream style the log readers know: every item is followed
// by one space, string values stand in double quotes, fixed texts and integers as they are.
// The line is handed to the message channel when the object goes out of scope. A line of a kind
// that nobody writes (its logging rule is off) is not even composed.
class Diagnostic
{
public:
    explicit Diagnostic(QtMsgType type = QtDebugMsg);
    // Whether lines of this kind go anywhere: guards work done only to compose one.
    static bool isEnabled(QtMsgType type);
    ~Diagnostic();
    Diagnostic(const Diagnostic&) = delete;
    Diagnostic& operator=(const Diagnostic&) = delete;

    Diagnostic& operator<<(const char* text);
    Diagnostic& operator<<(const QString& value);
    Diagnostic& operator<<(int number);

private:
    QtMsgType m_type;
    bool m_enabled;
    QString m_line;
};
