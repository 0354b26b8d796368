// SPDX-License-Identifier: GPL-3.0-or-later
#include "tasks/bodetask.h"

#include "module/filecommit.h"

#include <QFile>
#include <QStringList>

// The handler is kept by reference, so it must outlive this task; the handler and the guard are
// handed to each sweep that run builds.
BodeTask::BodeTask(SerialUSBCommandHandler& handler, MotorGuard* guard)
    : handler(handler)
    , guard(guard)
{}

BodeTask::Outcome BodeTask::run(const FrequencySweep::Plan& plan, const std::atomic<bool>* stop,
                                std::function<void(const FrequencyResponse::Point&)> measured)
{
    // A fresh sweep is built for each call, so one BodeTask can run several plans in turn. The
    // guard and the point callback must be set before sweep.run(), which is where the points are
    // measured.
    FrequencySweep sweep(handler, plan, stop);
    sweep.setGuard(guard);
    sweep.setPointMeasured(std::move(measured));
    Outcome outcome;
    outcome.sweep = sweep.run();
    const FrequencySweep::Outcome& s = outcome.sweep;
    switch (s.kind) {
    case FrequencySweep::Outcome::Kind::Measured: {
        const FrequencyResponse::Figures& f = s.figures;
        // With a bandwidth of 23.4, a peak of 1.2 dB and a peak frequency of 14, this reads
        // "<loop> frequency response measured: bandwidth 23.4 Hz, peak 1.2 dB at 14.0 Hz". Without
        // a bandwidth it names plan.toHz as the highest frequency searched.
        outcome.text =
            FrequencySweep::loopName(plan.loop) + QStringLiteral(" frequency response measured: ") +
            (f.bandwidthHz ? QStringLiteral("bandwidth %1 Hz").arg(*f.bandwidthHz, 0, 'f', 1)
                           : QStringLiteral("no -3 dB crossing up to %1 Hz").arg(plan.toHz)) +
            QStringLiteral(", peak %1 dB at %2 Hz")
                .arg(f.peakDb, 0, 'f', 1)
                .arg(f.peakHz, 0, 'f', 1);
        // A point counts as unsteady when it is not steady or not valid. For example, 3 such
        // points of 40 add " (3 of 40 points never steady)"; with none, nothing is added.
        int unsteady = 0;
        for (const FrequencyResponse::Point& p : s.points)
            unsteady += p.steady && p.valid ? 0 : 1;
        if (unsteady > 0)
            outcome.text += QStringLiteral(" (%1 of %2 points never steady)")
                                .arg(unsteady)
                                .arg(s.points.size());
        break;
    }
    // Refused, Aborted and Failed each set failed. Only Measured leaves it false, and even then
    // only when nothing was left unrestored.
    case FrequencySweep::Outcome::Kind::Refused:
        outcome.text = QStringLiteral("frequency response refused: ") + s.reason;
        outcome.failed = true;
        break;
    case FrequencySweep::Outcome::Kind::Aborted:
        // A reason of exactly "stopped" gets its own short sentence; any other reason follows
        // "aborted: ".
        outcome.text = s.reason == QLatin1String("stopped")
                           ? QStringLiteral("frequency response stopped")
                           : QStringLiteral("frequency response aborted: ") + s.reason;
        outcome.failed = true;
        break;
    case FrequencySweep::Outcome::Kind::Failed:
        outcome.text = QStringLiteral("frequency response: ") + s.reason;
        outcome.failed = true;
        break;
    }
    // motorLeft is copied whatever the kind, so even a measured sweep can report a target that was
    // left set.
    outcome.motorLeft = s.targetLeft;
    // Whatever could not be put back is appended after "; " and turns even a measured sweep into a
    // failure.
    if (!s.notPutBack.isEmpty()) {
        outcome.text += QStringLiteral("; ") + s.notPutBack;
        outcome.failed = true;
    }
    return outcome;
}

// Rows follow the order of points, with four decimals for the frequency, three for gain, two for
// phase and four for coherence. An empty vector gives the header line alone.
QString BodeTask::csv(const std::vector<FrequencyResponse::Point>& points)
{
    QString text = QStringLiteral("frequency_hz,gain_db,phase_deg,coherence\n");
    for (const FrequencyResponse::Point& p : points) {
        text += QString::number(p.hz, 'f', 4) + QLatin1Char(',');
        // An invalid point keeps its frequency and coherence but leaves gain and phase empty, e.g.
        // "12.0000,,,0.3100", so every row keeps four columns.
        if (p.valid)
            text += QStringLiteral("%1,%2,%3")
                        .arg(p.gainDb, 0, 'f', 3)
                        .arg(p.phaseDeg, 0, 'f', 2)
                        .arg(p.coherence, 0, 'f', 4);
        else
            text += QStringLiteral(",,%1").arg(p.coherence, 0, 'f', 4);
        text += QLatin1Char('\n');
    }
    return text;
}

bool BodeTask::writeCsv(const QString& path, const std::vector<FrequencyResponse::Point>& points,
                        QString* error)
{
    // The text is encoded as UTF-8 once, before the commit; the lambda writes these bytes to
    // whatever temporary path FileCommit hands it.
    const QByteArray bytes = csv(points).toUtf8();
    return FileCommit::write(
        path, false,
        [&bytes](const QString& temporaryPath, QString* why) {
            QFile file(temporaryPath);
            // A failed open, a short write or a failed flush all return false with QFile's error
            // string as the reason, so a partially written file is reported as a failure.
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
                file.write(bytes) != bytes.size() || !file.flush()) {
                *why = file.errorString();
                return false;
            }
            return true;
        },
        error);
}

// Frequencies and decibels get three decimals and phase gets two. A missing bandwidth or phase
// gives an empty value instead of a number, while both peak values are always present.
QList<std::pair<QString, QString>> BodeTask::figures(const FrequencyResponse::Figures& f)
{
    return {
        {QStringLiteral("bandwidth_hz"),
         f.bandwidthHz ? QString::number(*f.bandwidthHz, 'f', 3) : QString()},
        {QStringLiteral("peak_db"), QString::number(f.peakDb, 'f', 3)},
        {QStringLiteral("peak_hz"), QString::number(f.peakHz, 'f', 3)},
        {QStringLiteral("phase_at_bandwidth_deg"),
         f.phaseAtBandwidthDeg ? QString::number(*f.phaseAtBandwidthDeg, 'f', 2) : QString()},
    };
}
