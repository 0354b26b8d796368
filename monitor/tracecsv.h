// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

// Live values as CSV: a header of the time column and the parameters' names, then one row per
// sweep, each flushed so that a full disk is known at that row. The file is opened without
// waiting for anything (a FIFO nobody reads fails at once) and never replaced: written in place.
class TraceCsv
{
public:
    explicit TraceCsv(const QList<int>& types, const QString& timeColumn = QStringLiteral("ms"));

    // A parameter's column: its name in the catalogue, or "typeN".
    static QString columnName(int type);
    QStringList header() const;
    // Columns named otherwise than by their parameters (several modules, times of their own).
    void setColumns(const QStringList& columns) { names = columns; }

    // Why path could not be written, found without touching it (an existing file stays as it
    // is, a FIFO is not opened); empty when it looks writable.
    static QString problemWith(const QString& path);
    // Opens path (standard output when empty) and writes the header; false, with the reason.
    bool open(const QString& path, QString* error);
    bool isOpen() const { return file.isOpen(); }
    void close();
    QString fileName() const { return file.fileName(); }
    // One row: the time as given, then the values; false, with the reason, when it was not
    // written whole.
    bool writeRow(const QString& time, const QList<std::int32_t>& values, QString* error);
    // A row of fields already written as text.
    bool writeFields(const QString& time, const QStringList& fields, QString* error);
    // That row as text, its line end included.
    static QString rowText(const QString& time, const QList<std::int32_t>& values);

private:
    // One line, its end included, written whole.
    bool writeLine(const QString& text, QString* error);

    QList<int> types;
    QStringList names;
    QString timeColumn;
    QFile file;
};
