// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

// Writes every diagnostic message to standard output as one line, "Debug: ", "Warning: ",
// "Critical: " or "Fatal: " before the text, flushed at once. Aborts after a fatal message.
void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& text);

// Also hands every warning, critical and fatal line to sink (from whichever thread wrote it);
// an empty sink ends that.
void setMessageSink(std::function<void(const QString& text)> sink);
