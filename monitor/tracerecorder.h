// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "monitor/tracecsv.h"

#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <memory>

// Keeps what polling sees: one CSV row per completed poll, the milliseconds since recording
// began and each traced value, under a header of the parameters' names.
class TraceRecorder : public QObject
{
    Q_OBJECT

public:
    explicit TraceRecorder(QObject* parent = nullptr);
    ~TraceRecorder() override;

    // The polled parameters, in the order of the columns.
    void setTypes(const QList<char>& types);
    // Creates (or empties) the file and writes the header; false, with the reason, on failure.
    bool start(const QString& path, QString* error);
    void stop();
    bool isRecording() const { return csv && csv->isOpen(); }
    QString fileName() const { return csv ? csv->fileName() : QString(); }
    int rows() const { return rowCount; }

public slots:
    void requestedTraceValue(char motorBank, char type, int value);
    // A poll ended: its row is written if every value of it arrived.
    void pollFinished();

signals:
    void recordingChanged(bool recording);
    // A write failed; recording has stopped.
    void failed(const QString& message);

private:
    QList<char> types;
    QMap<char, int> pending; // values of the poll under way
    std::unique_ptr<TraceCsv> csv;
    QElapsedTimer clock;
    int rowCount = 0;
};
