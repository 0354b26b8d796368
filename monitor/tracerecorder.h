#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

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
    bool isRecording() const { return file.isOpen(); }
    QString fileName() const { return file.fileName(); }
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
    bool writeLine(const QByteArray& line);

    QList<char> types;
    QMap<char, int> pending; // values of the poll under way
    QFile file;
    QElapsedTimer clock;
    int rowCount = 0;
};
