// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "monitor/capture.h"
#include "monitor/tracecsv.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

// A capture as CSV: "t_ms" from its first sweep, then the values in the order of its types, one
// row a sweep, written as the sweeps come (each row reaches the file at once), so that a capture
// of hours needs no more memory than one of seconds and nothing is lost when it ends early.
class CaptureRecord
{
public:
    explicit CaptureRecord(const QList<int>& types);

    // A file, or standard output when empty. It is opened with the first row: a capture that
    // recorded nothing writes nothing.
    void writeTo(const QString& path) { target = path; }
    // Opens it now, even for no row at all: a capture saved whole, however short.
    bool open(QString* error) { return csv.isOpen() || csv.open(target, error); }
    // False, with the reason, when a row could not be written whole.
    bool add(const QList<Capture::Sweep>& sweeps, QString* error);
    void close() { csv.close(); }
    // Runs the capture on a thread of its own and writes its rows from this one at least every
    // tenth of a second (tick, when given, is called there as often), the last ones once it has
    // ended; a row that cannot be written stops it. False, with the reason, when writing failed;
    // end says how the capture ended.
    bool stream(Capture& capture, Capture::End* end, QString* error,
                const std::function<void()>& tick = {});
    qint64 rows() const { return written; }
    // Each value under its own name, followed by the time its reply arrived ("<name>_t_ms"):
    // sweeps over several modules, where the values of one row are not taken at one instant.
    void stampEach(const QStringList& names);

    // The time column of a sweep that arrived at ns, the first at first.
    static QString timeOf(std::int64_t ns, std::int64_t first);
    // The same rows as text (the clipboard's), header first.
    static QString text(const QList<int>& types, const QList<Capture::Sweep>& sweeps);

private:
    QList<int> types;
    TraceCsv csv;
    QString target;
    std::optional<std::int64_t> first;
    qint64 written = 0;
    bool stamped = false;
};
