// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>

class MessageLog;
class QPlainTextEdit;

// View → Messages: every status message, link state and warning of the session with its time,
// to read again, select and copy. New lines appear while it is open.
class MessagesDialog : public QDialog
{
    Q_OBJECT

public:
    explicit MessagesDialog(MessageLog* log, QWidget* parent = nullptr);

private:
    QPlainTextEdit* lines;
};
