// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/tracerecorder.h"

#include "link/diagnostic.h"

TraceRecorder::TraceRecorder(QObject* parent)
    : QObject(parent)
{}

TraceRecorder::~TraceRecorder()
{
    // Closes the file, so every row written is on disk when the recorder goes.
    stop();
}

void TraceRecorder::setTypes(const QList<char>& types)
{
    this->types = types;
}

bool TraceRecorder::start(const QString& path, QString* error)
{
    stop();
    QList<int> columns;
    // Through quint8, so a parameter number above 127 held in a signed char (read as -56) becomes
    // its column 200 rather than a negative type.
    for (char type : types)
        columns << quint8(type);
    csv = std::make_unique<TraceCsv>(columns);
    if (!csv->open(path, error)) {
        // A failed open leaves no TraceCsv, so isRecording() is false and later values are
        // ignored.
        csv.reset();
        return false;
    }
    rowCount = 0;
    pending.clear();
    clock.start();
    Diagnostic() << "recording trace values to" << path;
    emit recordingChanged(true);
    return true;
}

void TraceRecorder::stop()
{
    if (!isRecording())
        return;
    // The TraceCsv is kept after closing, so fileName() still names the last file.
    csv->close();
    Diagnostic() << "recording ended after" << rowCount << "rows";
    emit recordingChanged(false);
}

void TraceRecorder::requestedTraceValue(char motorBank, char type, int value)
{
    // Only motor bank 0 is recorded; a later value of the same type within one poll replaces the
    // earlier.
    if (isRecording() && motorBank == 0)
        pending.insert(type, value);
}

void TraceRecorder::pollFinished()
{
    if (!isRecording())
        return;
    // Copied and cleared first, so each poll starts empty whether or not its row gets written.
    const QMap<char, int> values = pending;
    pending.clear();
    // A poll the link broke off or the module refused in part is not a row.
    QList<std::int32_t> row;
    for (char type : types) {
        if (!values.contains(type))
            return;
        row << values.value(type);
    }
    QString error;
    if (!csv->writeRow(QString::number(clock.elapsed()), row, &error)) {
        const QString message =
            tr("recording stopped: cannot write %1: %2").arg(csv->fileName(), error);
        Diagnostic(QtWarningMsg) << message;
        stop();
        emit failed(message);
        return;
    }
    ++rowCount;
}
