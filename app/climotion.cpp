// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/climotion.h"

#include "link/serialusbcommandhandler.h"
#include "link/zevaframe.h"
#include "module/axisparametercatalogue.h"
#include "module/motorguard.h"
#include "monitor/capture.h"
#include "monitor/capturerecord.h"
#include "monitor/looptuner.h"
#include "monitor/stepexperiment.h"
#include "monitor/tracecsv.h"
#include "tasks/bodetask.h"
#include "tasks/capturetask.h"
#include "tasks/steptask.h"
#include "tasks/tunetask.h"

#include <QElapsedTimer>
#include <QThread>

using zeva::CommandGet;
using zeva::CommandSet;

// Polls the listed parameters every --delay ms and writes one CSV row per sweep, stamped with the
// ms since the start. A --count of 0 means no limit: the trace then ends only on a stop signal or
// a failed exchange. An empty --types list is refused.
int CliMotion::trace()
{
    const auto list =
        typeList(isSet("types") ? option("types") : QStringLiteral("3,13,1,0,155,150,156"));
    if (!list)
        return BadInput;
    const QList<int> numbers = *list;
    const QString csvPath = option("csv");
    bool ok = false;
    const int delayMs = option("delay").toInt(&ok);
    if (!ok || delayMs < 1 || numbers.isEmpty())
        return usage(QStringLiteral("trace needs --types and a --delay of at least 1 ms"));
    const int ticks = option("count").toInt(&ok);
    if (!ok || ticks < 0)
        return usage(QStringLiteral("--count needs a number"));

    if (!csvTargetUsable())
        return NoAnswer;
    if (!connectModule())
        return NoAnswer;

    // The file is opened only once the first poll has succeeded: a mistyped port or a silent
    // module leaves an existing file as it was.
    TraceCsv out(numbers);
    QString error;
    const QString target = csvPath.isEmpty() ? QStringLiteral("standard output") : csvPath;
    auto cannotWrite = [&] {
        return fail(NoAnswer, QStringLiteral("cannot write %1: %2").arg(target, error));
    };
    // Tick n is due n × delay after the start, not delay after the sweep before it. With a 20 ms
    // delay, a sweep that ends at 45 ms lets tick 2 (due at 40) start at once, so a slow sweep
    // does not shift every later row. The sleep is cut into slices of at most 50 ms, so a stop
    // signal is noticed within that time.
    QElapsedTimer clock;
    clock.start();
    for (int tick = 0; (ticks == 0 || tick < ticks) && !interrupted; ++tick) {
        const qint64 due = qint64(tick) * delayMs;
        while (clock.elapsed() < due && !interrupted)
            QThread::msleep(ulong(qMin<qint64>(due - clock.elapsed(), 50)));
        if (interrupted)
            break;
        // The row's time is taken before its first exchange, so it marks when the sweep started.
        const qint64 at = clock.elapsed();
        QList<std::int32_t> row;
        for (int number : numbers) {
            const ExchangeResult result = handler->exchange(CommandGet, std::uint8_t(number), 0, 0);
            // A stop signal ends the trace between two sweeps; the sweep it cut is no row.
            if (result.outcome() == ExchangeResult::Outcome::Interrupted)
                return Done;
            // A refusal names the parameter that was refused; any other failure is reported for
            // the trace as a whole.
            if (!result.isAnswered())
                return result.outcome() == ExchangeResult::Outcome::Refused
                           ? failedExchange(result, QStringLiteral("reading %1").arg(number))
                           : failedExchange(result, QStringLiteral("while tracing"));
            row << result.value();
        }
        // Opened on the first complete sweep: a trace whose first sweep fails writes and truncates
        // nothing.
        if (!out.isOpen() && !out.open(csvPath, &error))
            return cannotWrite();
        if (!out.writeRow(QString::number(at), row, &error))
            return cannotWrite();
    }
    return Done;
}

// Settles the options into Capture::Settings, checks them and the CSV target, then streams the
// capture's rows as they come. The ending is reported through CaptureTask: exit 1 when it failed,
// otherwise its text on stderr and 0.
int CliMotion::capture()
{
    Capture::Settings settings;
    if (!isSet("types"))
        return usage(QStringLiteral("capture needs --types"));
    const auto list = typeList(option("types"));
    if (!list)
        return BadInput;
    settings.types = *list;
    // Several modules: a column per module and value, the modules interleaved in each sweep.
    QStringList names;
    // With several addresses, each module gets a copy of the type list. For example addresses 1
    // and 2 with two types give four columns: both types of module 1, then both of module 2, each
    // named "<column>_m<address>".
    if (addresses.size() > 1) {
        settings.types.clear();
        for (const std::uint8_t address : addresses)
            for (const int type : *list) {
                settings.types << type;
                settings.modules << address;
                names << QStringLiteral("%1_m%2").arg(TraceCsv::columnName(type)).arg(address);
            }
    }
    // At least one of the two limits is needed; both may be given.
    if (!isSet("seconds") && !isSet("count"))
        return usage(QStringLiteral("capture needs --seconds S or --count N"));
    bool ok = true;
    if (isSet("seconds")) {
        // Accepts 0 < seconds ≤ 86400. The range check lets 0 through, so it is refused
        // separately.
        const auto seconds = finiteIn(option("seconds"), 0, 24 * 3600);
        if (!seconds || *seconds <= 0)
            return usage(QStringLiteral("--seconds needs a positive number of seconds up to "
                                        "86400"));
        settings.seconds = *seconds;
    }
    if (isSet("count")) {
        settings.sweeps = option("count").toLongLong(&ok);
        if (!ok || settings.sweeps <= 0)
            return usage(QStringLiteral("--count needs a positive number of sweeps"));
    }
    if (isSet("trigger")) {
        QString why;
        const auto trigger = Capture::Trigger::parse(option("trigger"), &why);
        if (!trigger)
            return usage(why);
        settings.trigger = *trigger;
    }
    settings.preSweeps = option("pre").toInt(&ok);
    if (!ok || settings.preSweeps < 0 || settings.preSweeps > 1000000)
        return usage(QStringLiteral("--pre needs a number of sweeps from 0 to 1000000"));
    // Whatever the options cannot show one by one, Capture::problem judges on the settings as a
    // whole.
    if (const QString problem = Capture::problem(settings); !problem.isEmpty())
        return usage(problem);
    if (!csvTargetUsable())
        return NoAnswer;
    if (!connectModule())
        return NoAnswer;

    // The rows go out while the capture runs: nothing is held but what is not written yet.
    settings.streamed = true;
    Capture capture(*handler, settings);
    CaptureRecord record(settings.types);
    if (!names.isEmpty())
        record.stampEach(names);
    // An empty --csv path goes to standard output, as the target name below assumes.
    record.writeTo(option("csv"));
    const QString target = isSet("csv") ? option("csv") : QStringLiteral("standard output");
    Capture::End end = Capture::End::Stopped;
    QString error;
    // Runs the capture while writing its rows. end receives how the capture ended, and a false
    // return carries the write error. The record is closed before the outcome is judged.
    const bool writable = record.stream(capture, &end, &error);
    record.close();
    // The write error, when there is one, joins the capture's ending in one outcome.
    const CaptureTask::Outcome outcome = CaptureTask::ended(
        capture, end,
        writable ? QString() : QStringLiteral("cannot write %1: %2").arg(target, error));
    if (outcome.failed)
        return fail(NoAnswer, outcome.text);
    print(stderr, outcome.text);
    return Done;
}

// velocity and current step between --from and --to; position steps a relative --by, kept in
// plan.to. Every option is checked before the CSV target and the port, so a bad option never
// touches the module.
int CliMotion::step(const QString& loopName)
{
    StepExperiment::Plan plan;
    bool ok = true;
    if (loopName == QLatin1String("velocity") || loopName == QLatin1String("current")) {
        plan.loop = loopName == QLatin1String("velocity") ? StepExperiment::Loop::Velocity
                                                          : StepExperiment::Loop::Current;
        if (!isSet("to") || isSet("by"))
            return usage(QStringLiteral("step %1 needs --to (and no --by)").arg(loopName));
        plan.to = option("to").toInt(&ok);
        if (!ok)
            return usage(QStringLiteral("--to needs a 32-bit integer"));
        plan.from = option("from").toInt(&ok);
        if (!ok)
            return usage(QStringLiteral("--from needs a 32-bit integer"));
        if (plan.to == plan.from)
            return usage(QStringLiteral("--to and --from are the same: no step"));
    } else if (loopName == QLatin1String("position")) {
        plan.loop = StepExperiment::Loop::Position;
        if (!isSet("by") || isSet("to") || isSet("from"))
            return usage(QStringLiteral("step position needs --by (and no --to or --from)"));
        plan.to = option("by").toInt(&ok);
        if (!ok || plan.to == 0)
            return usage(QStringLiteral("--by needs a distance other than 0"));
    } else {
        return usage(QStringLiteral("step needs velocity, current or position"));
    }
    // Without --seconds, captured until the loop has settled, for at most five seconds.
    const auto seconds = isSet("seconds") ? finiteIn(option("seconds"), 0, 60) : 5.0;
    if (!seconds || *seconds <= 0)
        return usage(QStringLiteral("--seconds needs a number of seconds up to 60"));
    plan.seconds = *seconds;
    plan.untilSettled = !isSet("seconds");
    plan.hold = isSet("hold");
    if (!csvTargetUsable())
        return NoAnswer;
    // Set before connecting so that connectModule arms the guard even without --stop-on-exit.
    experiment = true;
    if (!connectModule())
        return NoAnswer;
    const StepTask::Outcome outcome = StepTask(*handler).run(plan, &interrupted, isSet("no-ramp"));
    const StepExperiment::Result& result = outcome.result;
    // A held step is taken out of the guard's care unless --stop-on-exit asks for the stop anyway.
    if (guard && plan.hold && !stopOnExit)
        guard->forget();
    // Kept as a suffix for the TooFast message, and it also decides the exit after the figures.
    const QString notStopped =
        result.notStopped.isEmpty()
            ? QString()
            : QStringLiteral("; the motor could not be stopped (%1)").arg(result.notStopped);
    // Either case ends with 1 and the task's text, before any figure or CSV row.
    if (result.stopped || !result.ok)
        return fail(NoAnswer, outcome.text);
    const StepResponse::Figures& f = result.figures;
    // Exit 3 when the response settled too fast for the line's sample interval to show, with the
    // sample count and the median interval.
    if (f.tooFastForLine())
        return fail(TooFast, QStringLiteral("the response settled within %1 samples, one every "
                                            "%2 ms: faster than this line can show%3")
                                 .arg(f.samplesToSettle)
                                 .arg(f.intervalMedianMs, 0, 'f', 2)
                                 .arg(notStopped));

    // An empty value is printed as none, or as null with --json. The settling figures need a
    // settled response, and the peak current needs current to have been captured.
    QList<std::pair<QString, QString>> figures{
        {QStringLiteral("rise_ms"), QString::number(f.riseMs, 'f', 3)},
        {QStringLiteral("rise_ms_pm"), QString::number(f.riseMsPm, 'f', 3)},
        {QStringLiteral("overshoot_pct"), QString::number(f.overshootPct, 'f', 2)},
        {QStringLiteral("settled"), f.settled ? QStringLiteral("1") : QStringLiteral("0")},
        {QStringLiteral("settling_ms"),
         f.settled ? QString::number(f.settlingMs, 'f', 3) : QString()},
        {QStringLiteral("settling_ms_pm"),
         f.settled ? QString::number(f.settlingMsPm, 'f', 3) : QString()},
        {QStringLiteral("steady_state_error_pct"),
         f.settled ? QString::number(f.steadyStateErrorPct, 'f', 2) : QString()},
        {QStringLiteral("peak_current_ma"),
         result.currentCaptured ? QString::number(result.peakCurrentMa, 'f', 0) : QString()},
        {QStringLiteral("interval_ms_median"), QString::number(f.intervalMedianMs, 'f', 3)},
        {QStringLiteral("interval_ms_max"), QString::number(f.intervalMaxMs, 'f', 3)},
    };
    printFigures(figures);
    // Only a measured step writes its rows: a failure leaves the file as it was. The figures
    // are out first, so that a file that cannot be written takes nothing measured with it.
    if (isSet("csv")) {
        // The loop's actual value is always the first column, and the current column is added only
        // when current samples exist. A row past the end of the current samples carries the
        // response value alone.
        QList<int> columns{StepExperiment::actualType(plan.loop)};
        if (!result.current.empty())
            columns << AxisParameterCatalogue::ActualCurrent;
        TraceCsv csv(columns, QStringLiteral("t_ms"));
        QString error;
        if (!csv.open(option("csv"), &error))
            return fail(NoAnswer, QStringLiteral("cannot write %1: %2").arg(option("csv"), error));
        for (std::size_t i = 0; i < result.response.size(); ++i) {
            QList<std::int32_t> row{std::int32_t(result.response[i].value)};
            if (i < result.current.size())
                row << std::int32_t(result.current[i].value);
            if (!csv.writeRow(QString::number(result.response[i].ms, 'f', 3), row, &error))
                return fail(NoAnswer,
                            QStringLiteral("cannot write %1: %2").arg(option("csv"), error));
        }
    }
    // Reached only after the figures and any CSV rows are out. A motor left turning or a ramp left
    // off still gives 1; a ramp-shaped step only adds a note and gives 0.
    if (!notStopped.isEmpty() || outcome.rampLeftOff)
        return fail(NoAnswer, outcome.text);
    if (outcome.rampShaped)
        print(stderr,
              QStringLiteral("vure-cli: ") + outcome.text + QStringLiteral(" (step --no-ramp)"));
    return Done;
}

// Accepts an overshoot of 1 to 60 percent. Without --step, the step defaults to 1000 for velocity
// and 4000 for position; a given step must not be 0.
int CliMotion::tune(const QString& loopName)
{
    LoopTuner::Request request;
    if (loopName == QLatin1String("velocity"))
        request.loop = LoopTuner::Loop::Velocity;
    else if (loopName == QLatin1String("position"))
        request.loop = LoopTuner::Loop::Position;
    else
        return usage(QStringLiteral("tune needs velocity or position"));
    bool ok = true;
    if (!isSet("overshoot"))
        return usage(QStringLiteral("tune needs --overshoot PCT"));
    const auto overshoot = finiteIn(option("overshoot"), 1, 60);
    if (!overshoot)
        return usage(QStringLiteral("--overshoot needs a percentage from 1 to 60"));
    request.overshootPct = *overshoot;
    request.step = request.loop == LoopTuner::Loop::Velocity ? 1000 : 4000;
    if (isSet("step")) {
        request.step = option("step").toInt(&ok);
        if (!ok || request.step == 0)
            return usage(QStringLiteral("--step needs a size other than 0"));
    }
    request.apply = isSet("apply");
    request.closest = isSet("closest");
    // Set before connecting so that the guard is armed for the gains being tried.
    experiment = true;
    if (!connectModule())
        return NoAnswer;

    LoopTuner tuner(*handler, request, &interrupted);
    // The tuner's progress lines go straight to stderr as it runs, so stdout keeps only the values
    // printed below.
    tuner.setReport([](const QString& line) { print(stderr, line); });
    tuner.setGuard(guard.get());
    const LoopTuner::Outcome outcome = tuner.run();

    const bool velocity = request.loop == LoopTuner::Loop::Velocity;
    const QString said = TuneTask::text(outcome, request.loop);
    // A refusal gives 3 when everything was put back, and 1 when something was not. Only
    // Suggested, Applied and VerifyMissed reach the values below.
    switch (outcome.kind) {
    case LoopTuner::Outcome::Kind::Refused:
        return fail(outcome.notPutBack.isEmpty() ? TooFast : NoAnswer, said);
    case LoopTuner::Outcome::Kind::Aborted:
    case LoopTuner::Outcome::Kind::Failed:
        return fail(NoAnswer, said);
    case LoopTuner::Outcome::Kind::Suggested:
    case LoopTuner::Outcome::Kind::Applied:
    case LoopTuner::Outcome::Kind::VerifyMissed:
        break;
    }
    print(
        stdout,
        QStringLiteral("%1 %2").arg(velocity ? "VelocityP" : "PositionP").arg(outcome.suggested.p));
    if (velocity)
        print(stdout, QStringLiteral("VelocityI %1").arg(outcome.suggested.i));
    const StepResponse::Figures& p = *outcome.predicted;
    print(stdout, QStringLiteral("predicted_overshoot_pct %1").arg(p.overshootPct, 0, 'f', 2));
    print(stdout, QStringLiteral("predicted_settling_ms %1").arg(p.settlingMs, 0, 'f', 3));
    print(stdout, QStringLiteral("predicted_settling_ms_pm %1").arg(p.settlingMsPm, 0, 'f', 3));
    if (outcome.verification) {
        const StepResponse::Figures& v = *outcome.verification;
        print(stdout, QStringLiteral("verified_overshoot_pct %1").arg(v.overshootPct, 0, 'f', 2));
        // An unsettled verification step prints none as its settling time.
        print(stdout,
              QStringLiteral("verified_settling_ms %1")
                  .arg(v.settled ? QString::number(v.settlingMs, 'f', 3) : QStringLiteral("none")));
    }
    // The values above are worth having even when the tuning did not end well.
    if (outcome.kind == LoopTuner::Outcome::Kind::VerifyMissed || TuneTask::leftChanged(outcome))
        return fail(NoAnswer, said);
    // The tuning's text goes to stderr, keeping stdout to the values.
    print(stderr, QStringLiteral("vure-cli: ") + said);
    return Done;
}

// Checks the sweep options, runs the sweep with each point printed to stderr as it is measured,
// then prints the figures and writes any CSV.
int CliMotion::bode(const QString& loopName)
{
    FrequencySweep::Plan plan;
    if (loopName == QLatin1String("velocity"))
        plan.loop = FrequencySweep::Loop::Velocity;
    else if (loopName == QLatin1String("current"))
        plan.loop = FrequencySweep::Loop::Current;
    else if (loopName == QLatin1String("position"))
        plan.loop = FrequencySweep::Loop::Position;
    else
        return usage(QStringLiteral("bode needs velocity, current or position"));
    for (const char* needed : {"from", "to", "amplitude"})
        if (!isSet(needed))
            return usage(QStringLiteral("bode needs --from HZ --to HZ --amplitude A"));
    const auto from = finiteIn(option("from"), 0, 10000);
    const auto to = finiteIn(option("to"), 0, 10000);
    const auto amplitude = finiteIn(option("amplitude"), 1, 1e6);
    const auto offset = finiteIn(option("offset"), -1e9, 1e9);
    // Needs 0 < from ≤ to ≤ 10000 Hz. The range check lets 0 through, so it is refused separately.
    if (!from || !to || *from <= 0 || *to < *from)
        return usage(QStringLiteral("--from and --to need frequencies with 0 < from <= to <= "
                                    "10000 Hz"));
    if (!amplitude)
        return usage(QStringLiteral("--amplitude needs a value from 1 to 1000000"));
    if (!offset)
        return usage(QStringLiteral("--offset needs a number"));
    plan.fromHz = *from;
    plan.toHz = *to;
    plan.amplitude = *amplitude;
    plan.offset = *offset;
    bool ok = true;
    // Without --points, the sweep takes 1 point when from equals to and 16 otherwise;
    // FrequencySweep::problem judges the count.
    plan.points = isSet("points") ? option("points").toInt(&ok) : (*from == *to ? 1 : 16);
    if (!ok)
        return usage(QStringLiteral("--points needs a number"));
    if (const QString problem = FrequencySweep::problem(plan); !problem.isEmpty())
        return usage(problem);
    if (!csvTargetUsable())
        return NoAnswer;
    experiment = true;
    if (!connectModule())
        return NoAnswer;

    // Each point goes to stderr as it comes, for example "10.00 Hz: -3.01 dB, -45.0 deg, coherence
    // 0.998", with " (never steady)" added when the point was never steady.
    const BodeTask::Outcome outcome =
        BodeTask(*handler, guard.get())
            .run(plan, &interrupted, [](const FrequencyResponse::Point& p) {
                print(stderr, QStringLiteral("%1 Hz: %2 dB, %3 deg, coherence %4%5")
                                  .arg(p.hz, 0, 'f', 2)
                                  .arg(p.gainDb, 0, 'f', 2)
                                  .arg(p.phaseDeg, 0, 'f', 1)
                                  .arg(p.coherence, 0, 'f', 3)
                                  .arg(p.steady ? QString() : QStringLiteral(" (never steady)")));
            });
    const FrequencySweep::Outcome& sweep = outcome.sweep;
    // A refusal gives 3 when the line is too slow for the sweep, and 1 otherwise.
    if (sweep.kind == FrequencySweep::Outcome::Kind::Refused)
        return fail(sweep.lineTooSlow ? TooFast : NoAnswer, outcome.text);
    if (sweep.kind != FrequencySweep::Outcome::Kind::Measured)
        return fail(NoAnswer, outcome.text);

    const auto figures = BodeTask::figures(sweep.figures);
    QStringList points;
    // The point objects are built as text only for --json. An invalid point keeps its frequency
    // and coherence, with null gain and phase. In text mode the extra member passed below goes
    // unprinted.
    if (isSet("json"))
        for (const FrequencyResponse::Point& p : sweep.points)
            points << (p.valid ? QStringLiteral("{\"frequency_hz\": %1, \"gain_db\": %2, "
                                                "\"phase_deg\": %3, \"coherence\": %4}")
                                     .arg(p.hz, 0, 'f', 4)
                                     .arg(p.gainDb, 0, 'f', 3)
                                     .arg(p.phaseDeg, 0, 'f', 2)
                                     .arg(p.coherence, 0, 'f', 4)
                               : QStringLiteral("{\"frequency_hz\": %1, \"gain_db\": null, "
                                                "\"phase_deg\": null, \"coherence\": %2}")
                                     .arg(p.hz, 0, 'f', 4)
                                     .arg(p.coherence, 0, 'f', 4));
    printFigures(figures,
                 {QStringLiteral("\"points\": [%1]").arg(points.join(QStringLiteral(", ")))});
    // The CSV comes after the figures, so a file that cannot be written still leaves the figures
    // printed.
    if (isSet("csv")) {
        QString error;
        if (!BodeTask::writeCsv(option("csv"), sweep.points, &error))
            return fail(NoAnswer, QStringLiteral("cannot write %1: %2").arg(option("csv"), error));
    }
    // A sweep that measured but ended badly still gives 1, after the figures.
    if (outcome.failed)
        return fail(NoAnswer, outcome.text);
    print(stderr, QStringLiteral("vure-cli: ") + outcome.text);
    return Done;
}

// Each value goes into the JSON unquoted, so it must already be a JSON number such as 12.345 or 1,
// and an empty value becomes null. For example the pairs ("rise_ms", "12.345") and ("settling_ms",
// "") give {"rise_ms": 12.345, "settling_ms": null}. The members in more are added as they stand;
// text mode prints "name value" lines with none for empty values.
void CliMotion::printFigures(const QList<std::pair<QString, QString>>& figures,
                             const QStringList& more) const
{
    if (isSet("json")) {
        QStringList members;
        for (const auto& [name, value] : figures)
            members << QStringLiteral("\"%1\": %2")
                           .arg(name, value.isEmpty() ? QStringLiteral("null") : value);
        members << more;
        print(stdout, QLatin1Char('{') + members.join(QStringLiteral(", ")) + QLatin1Char('}'));
        return;
    }
    for (const auto& [name, value] : figures)
        print(stdout, name + QLatin1Char(' ') + (value.isEmpty() ? QStringLiteral("none") : value));
}
