// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/capturerecord.h"

#include <atomic>
#include <chrono>
#include <thread>

CaptureRecord::CaptureRecord(const QList<int>& types)
    : types(types)
    , csv(types, QStringLiteral("t_ms"))
{}

// The time is in milliseconds with three decimals: a sweep 2,500,000 ns after the first gives
// "2.500".
QString CaptureRecord::timeOf(std::int64_t ns, std::int64_t first)
{
    return QString::number(double(ns - first) / 1e6, 'f', 3);
}

QString CaptureRecord::text(const QList<int>& types, const QList<Capture::Sweep>& sweeps)
{
    // A separate writer is used here, so building text never touches a file this record has open.
    TraceCsv csv(types, QStringLiteral("t_ms"));
    QString text = csv.header().join(QLatin1Char(',')) + QLatin1Char('\n');
    QList<std::int32_t> values;
    for (const Capture::Sweep& sweep : sweeps) {
        values.clear();
        for (int i = 0; i < types.size(); ++i)
            values << sweep.values[std::size_t(i)];
        // Times are measured from the first sweep given. Only as many values as there are types
        // are taken.
        text += TraceCsv::rowText(timeOf(sweep.ns[0], sweeps.first().ns[0]), values);
    }
    return text;
}

bool CaptureRecord::stream(Capture& capture, Capture::End* end, QString* error,
                           const std::function<void()>& tick)
{
    std::atomic<bool> running{true};
    // The lambda captures locals by reference, which is sound because the worker is joined before
    // they go out of scope.
    std::thread worker([&] {
        *end = capture.run();
        running = false;
    });
    bool writable = true;
    while (running) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // After one write fails, no more rows are written and the capture is asked to stop. The
        // loop still waits for the capture to end, so end is always set.
        if (writable && !add(capture.takeNew(), error)) {
            writable = false;
            capture.requestStop();
        }
        if (tick)
            tick();
    }
    worker.join();
    // What was captured is kept, however the capture ended.
    return writable && add(capture.takeNew(), error);
}

// An empty batch opens nothing and writes nothing, so a capture with no sweeps leaves no file.
bool CaptureRecord::add(const QList<Capture::Sweep>& sweeps, QString* error)
{
    if (sweeps.isEmpty())
        return true;
    if (!open(error))
        return false;
    // The origin is set once, from the first sweep ever added, so times stay continuous across
    // batches.
    if (!first)
        first = sweeps.first().ns[0];
    QList<std::int32_t> values;
    QStringList fields;
    for (const Capture::Sweep& sweep : sweeps) {
        // In stamped mode, each value is followed by its own arrival time, while the leading time
        // column still comes from the sweep's first reply.
        if (stamped) {
            fields.clear();
            for (int i = 0; i < types.size(); ++i)
                fields << QString::number(sweep.values[std::size_t(i)])
                       << timeOf(sweep.ns[std::size_t(i)], *first);
            if (!csv.writeFields(timeOf(sweep.ns[0], *first), fields, error))
                return false;
            ++written;
            continue;
        }
        values.clear();
        for (int i = 0; i < types.size(); ++i)
            values << sweep.values[std::size_t(i)];
        if (!csv.writeRow(timeOf(sweep.ns[0], *first), values, error))
            return false;
        ++written;
    }
    return true;
}

void CaptureRecord::stampEach(const QStringList& names)
{
    stamped = true;
    QStringList columns;
    // Names are given in type order, and each one yields a value column and a time column.
    for (const QString& name : names)
        columns << name << name + QStringLiteral("_t_ms");
    csv.setColumns(columns);
}
