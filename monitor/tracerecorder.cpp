#include "monitor/tracerecorder.h"

#include "link/diagnostic.h"
#include "panel/axisparametercatalogue.h"

TraceRecorder::TraceRecorder(QObject* parent)
    : QObject(parent)
{}

TraceRecorder::~TraceRecorder()
{
    stop();
}

void TraceRecorder::setTypes(const QList<char>& types)
{
    this->types = types;
}

bool TraceRecorder::start(const QString& path, QString* error)
{
    stop();
    file.setFileName(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = file.errorString();
        return false;
    }
    QStringList header{QStringLiteral("ms")};
    for (char type : types) {
        const auto* entry = AxisParameterCatalogue::find(quint8(type));
        header << (entry ? QString::fromLatin1(entry->name)
                         : QStringLiteral("type%1").arg(quint8(type)));
    }
    if (!writeLine(header.join(QLatin1Char(',')).toUtf8())) {
        *error = file.errorString();
        file.close();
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
    if (!file.isOpen())
        return;
    file.close();
    Diagnostic() << "recording ended after" << rowCount << "rows";
    emit recordingChanged(false);
}

void TraceRecorder::requestedTraceValue(char motorBank, char type, int value)
{
    if (file.isOpen() && motorBank == 0)
        pending.insert(type, value);
}

void TraceRecorder::pollFinished()
{
    if (!file.isOpen())
        return;
    const QMap<char, int> values = pending;
    pending.clear();
    // A poll the link broke off or the module refused in part is not a row.
    QStringList row{QString::number(clock.elapsed())};
    for (char type : types) {
        if (!values.contains(type))
            return;
        row << QString::number(values.value(type));
    }
    if (!writeLine(row.join(QLatin1Char(',')).toUtf8())) {
        const QString message =
            tr("recording stopped: cannot write %1: %2").arg(file.fileName(), file.errorString());
        Diagnostic(QtWarningMsg) << message;
        stop();
        emit failed(message);
        return;
    }
    ++rowCount;
}

bool TraceRecorder::writeLine(const QByteArray& line)
{
    // Through the file's buffer, flushed at once so that a full disk is known at this row.
    return file.write(line + '\n') == line.size() + 1 && file.flush();
}
