// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/capturefile.h"

#include "module/axisparametercatalogue.h"

#include <QFile>

#include <cmath>

namespace {

// A column as the capture names it: the catalogue's name, or "type<N>" for one it lacks.
int typeOf(const QString& name)
{
    // "type" followed by a number from 0 to 255 is taken as that number; "type300" or "typeX"
    // gives -1.
    if (name.startsWith(QLatin1String("type"))) {
        bool ok = false;
        const int number = name.mid(4).toInt(&ok);
        return ok && number >= 0 && number <= 255 ? number : -1;
    }
    const auto* entry = AxisParameterCatalogue::findByName(qPrintable(name));
    return entry ? entry->number : -1;
}

} // namespace

// The header is checked before contents is cleared. A failure on a later line leaves the columns
// and any rows already read in contents.
bool CaptureFile::read(const QString& path, Contents* contents, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    const QStringList header = QString::fromUtf8(file.readLine()).trimmed().split(QLatin1Char(','));
    if (header.size() < 2 || header.first() != QLatin1String("t_ms")) {
        *error = QStringLiteral("line 1: not a capture (it begins with t_ms and the values)");
        return false;
    }
    // At most MaxTypes value columns, because each sweep holds that many values.
    if (header.size() - 1 > Capture::MaxTypes) {
        *error = QStringLiteral("line 1: more than %1 values").arg(Capture::MaxTypes);
        return false;
    }
    contents->types.clear();
    contents->sweeps.clear();
    for (const QString& name : header.mid(1)) {
        const int type = typeOf(name);
        if (type < 0) {
            *error = QStringLiteral("line 1: no parameter is called %1").arg(name);
            return false;
        }
        contents->types << type;
    }
    qint64 line = 1;
    while (!file.atEnd()) {
        // Blank lines are skipped but still counted, so error messages give the line's number in
        // the file.
        ++line;
        const QString text = QString::fromUtf8(file.readLine()).trimmed();
        if (text.isEmpty())
            continue;
        const QStringList cells = text.split(QLatin1Char(','));
        // A row needs exactly as many cells as the header, a finite time and an int per value. Any
        // failure stops the loop early.
        bool ok = cells.size() == header.size();
        Capture::Sweep sweep;
        const double ms = ok ? cells[0].toDouble(&ok) : 0;
        ok = ok && std::isfinite(ms);
        for (int i = 1; ok && i < cells.size(); ++i)
            sweep.values[std::size_t(i - 1)] = cells[i].toInt(&ok);
        if (!ok) {
            *error = QStringLiteral("line %1: not a row of %2 numbers: %3")
                         .arg(line)
                         .arg(header.size())
                         .arg(text.left(80));
            return false;
        }
        // Milliseconds are rounded to whole nanoseconds; for example, 12.5 becomes 12,500,000.
        const std::int64_t ns = std::llround(ms * 1e6);
        // Equal times are accepted; only a row earlier than the one before it is rejected.
        if (!contents->sweeps.isEmpty() && ns < contents->sweeps.last().ns[0]) {
            *error = QStringLiteral("line %1: earlier than the row before it").arg(line);
            return false;
        }
        // The file holds one time per row, so every column gets that same time.
        for (int i = 0; i < contents->types.size(); ++i)
            sweep.ns[std::size_t(i)] = ns;
        contents->sweeps << sweep;
    }
    return true;
}
