// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/tracecsv.h"

#include "module/axisparametercatalogue.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Only the list of types and the time column's heading are kept; nothing is opened until open() is
// called.
TraceCsv::TraceCsv(const QList<int>& types, const QString& timeColumn)
    : types(types)
    , timeColumn(timeColumn)
{}

QString TraceCsv::columnName(int type)
{
    // A type the catalogue does not know still gets a column, named from its number: type 42
    // becomes "type42".
    const auto* entry = AxisParameterCatalogue::find(type);
    return entry ? QString::fromLatin1(entry->name) : QStringLiteral("type%1").arg(type);
}

QStringList TraceCsv::header() const
{
    // Names set by setColumns replace the catalogue names entirely, and types is not consulted;
    // the time column still leads either way.
    if (!names.isEmpty())
        return QStringList{timeColumn} + names;
    QStringList cells{timeColumn};
    for (int type : types)
        cells << columnName(type);
    return cells;
}

QString TraceCsv::problemWith(const QString& path)
{
    // A lambda, so errno is read right after the call whose failure is being reported.
    const auto reason = [] { return QString::fromLocal8Bit(std::strerror(errno)); };
    const QByteArray name = QFile::encodeName(path);
    struct stat status
    {
    };
    // stat rather than open, so an existing file is not truncated and a FIFO is not opened.
    if (::stat(name.constData(), &status) == 0) {
        if (S_ISDIR(status.st_mode))
            return QStringLiteral("it is a folder");
        return ::access(name.constData(), W_OK) == 0 ? QString() : reason();
    }
    // Any failure other than a missing file, such as no search permission on a parent, is reported
    // as it is.
    if (errno != ENOENT)
        return reason();
    // A new file: its folder must be there and take it.
    const QString folder = QFileInfo(path).absolutePath();
    if (::access(QFile::encodeName(folder).constData(), W_OK) == 0)
        return {};
    // access gives ENOENT when the folder itself is missing, which is named; other refusals keep
    // the system's text.
    return errno == ENOENT ? QStringLiteral("no such folder: %1").arg(folder) : reason();
}

bool TraceCsv::open(const QString& path, QString* error)
{
    // Any earlier file is closed first, so one TraceCsv writes to one place at a time.
    close();
    if (path.isEmpty()) {
        if (!file.open(stdout, QIODevice::WriteOnly)) {
            *error = file.errorString();
            return false;
        }
        return writeLine(header().join(QLatin1Char(',')) + QLatin1Char('\n'), error);
    }
    // Without O_NONBLOCK the open of a FIFO waits for a reader, past any signal.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    // ENXIO is what a non-blocking write-only open of a FIFO with no reader returns.
    if (fd < 0) {
        *error = errno == ENXIO ? QStringLiteral("it is a FIFO that nobody reads")
                                : QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // Rows are then written as a file is: each write whole.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The name is set only so fileName() reports the path; the writes go to the descriptor.
    file.setFileName(path);
    // AutoCloseHandle hands the descriptor to QFile for good; only when this open fails is it
    // closed here.
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        *error = file.errorString();
        ::close(fd);
        return false;
    }
    if (!writeLine(header().join(QLatin1Char(',')) + QLatin1Char('\n'), error)) {
        // A file whose header could not be written is closed, so isOpen() reports false
        // afterwards.
        file.close();
        return false;
    }
    return true;
}

void TraceCsv::close()
{
    if (file.isOpen())
        file.close();
}

QString TraceCsv::rowText(const QString& time, const QList<std::int32_t>& values)
{
    QStringList cells{time};
    for (std::int32_t value : values)
        cells << QString::number(value);
    return cells.join(QLatin1Char(',')) + QLatin1Char('\n');
}

bool TraceCsv::writeRow(const QString& time, const QList<std::int32_t>& values, QString* error)
{
    return writeLine(rowText(time, values), error);
}

bool TraceCsv::writeLine(const QString& text, QString* error)
{
    const QByteArray line = text.toUtf8();
    // A short write counts as failure, and the flush makes a full disk or a broken pipe show in
    // this row's result rather than at some later write.
    if (file.write(line) == line.size() && file.flush())
        return true;
    *error = file.errorString();
    return false;
}

bool TraceCsv::writeFields(const QString& time, const QStringList& fields, QString* error)
{
    // The fields are joined as given, with no quoting, so each must already be free of commas and
    // line ends.
    return writeLine(time + QLatin1Char(',') + fields.join(QLatin1Char(',')) + QLatin1Char('\n'),
                     error);
}
