// SPDX-License-Identifier: GPL-3.0-or-later
#include "panel/tuningflow.h"

#include "link/exchangeresult.h"
#include "link/serialusbcommandhandler.h"
#include "module/axisparametercatalogue.h"
#include "module/linksession.h"
#include "module/motorguard.h"
#include "module/settingscomparison.h"
#include "monitor/linktask.h"
#include "tasks/tunetask.h"
#include "widgets/wbodeplot.h"
#include "widgets/wcapture.h"
#include "widgets/wsettingscomparison.h"
#include "widgets/wtuning.h"

#include <QMessageBox>
#include <QMetaObject>

#include <algorithm>

namespace {

using C = AxisParameterCatalogue;

// As a title: "Velocity".
QString loopName(StepExperiment::Loop loop)
{
    // This copies the task's name and capitalises its first character, for example "velocity"
    // becomes "Velocity".
    QString name = StepTask::loopName(loop);
    name[0] = name[0].toUpper();
    return name;
}

QList<SettingsFile::Setting> settingsOf(const LoopTuner::Gains& gains, LoopTuner::Loop loop)
{
    // The position loop is given only its P gain. The velocity loop gets P and I, each bound to
    // its catalogue entry, and apply() and undo() write exactly these rows.
    if (loop == LoopTuner::Loop::Position)
        return {{C::find(C::PositionP), gains.p}};
    return {{C::find(C::VelocityP), gains.p}, {C::find(C::VelocityI), gains.i}};
}

} // namespace

TuningFlow::TuningFlow(WTuning* panel, WCapture* plot, SerialUSBCommandHandler* handler,
                       LinkSession* session, MotorGuard* guard, Hooks hooks, QObject* parent)
    : QObject(parent)
    , panel(panel)
    , plot(plot)
    , handler(handler)
    , session(session)
    , guard(guard)
    , hooks(std::move(hooks))
    , task(new LinkTask(this))
{
    // Each request handler checks for itself that nothing is running and the link is open, so a
    // request made at the wrong moment does nothing.
    connect(panel, &WTuning::runStepRequested, this, &TuningFlow::runStep);
    connect(panel, &WTuning::suggestRequested, this, &TuningFlow::suggest);
    connect(panel, &WTuning::applyRequested, this, &TuningFlow::apply);
    connect(panel, &WTuning::undoRequested, this, &TuningFlow::undo);
    connect(panel, &WTuning::measureResponseRequested, this, &TuningFlow::measureResponse);
    // The hooks parameter was moved into the member, so this lambda and the defaults below must
    // use this->hooks.
    connect(panel, &WTuning::notice, this,
            [this](const QString& text) { this->hooks.notice(text); });
    // Every kind of work ends through finished(), which tells them apart by the work field.
    connect(task, &LinkTask::finished, this, &TuningFlow::finished);
    // Unless told otherwise, asked in the window that holds the panel.
    if (!this->hooks.confirm)
        this->hooks.confirm = [panel](const QString& question) {
            // Cancel is the default button; only an explicit Yes lets the motor move.
            return QMessageBox::question(panel, tr("Move the motor"), question,
                                         QMessageBox::Yes | QMessageBox::Cancel,
                                         QMessageBox::Cancel) == QMessageBox::Yes;
        };
    if (!this->hooks.review)
        this->hooks.review = [panel](SettingsComparison& comparison) {
            WSettingsComparison dialog(&comparison, tr("the suggested gains"), true, panel);
            dialog.setWindowTitle(tr("Apply the suggested gains"));
            // An accepted dialog lets apply() write the ticked rows; a rejected one writes
            // nothing.
            return dialog.exec() == QDialog::Accepted;
        };
}

TuningFlow::~TuningFlow()
{
    // Nothing of this flow is told about the end of work that outlives it.
    disconnect(task, nullptr, this, nullptr);
    // The task functions started by suggest() and measureResponse() capture this and post calls to
    // it, so the work must end before the members go away.
    task->stopAndWait();
}

bool TuningFlow::isRunning() const
{
    return task->isRunning();
}

void TuningFlow::stop()
{
    // This only asks the task to stop and returns at once. The result still arrives through
    // finished().
    task->stop();
}

void TuningFlow::stopAndWait()
{
    task->stopAndWait();
}

bool TuningFlow::hasSuggestion() const
{
    // A tuning that could not put everything back leaves the module unknown: nothing to apply.
    return outcome && outcome->kind == LoopTuner::Outcome::Kind::Suggested &&
           outcome->notPutBack.isEmpty();
}

void TuningFlow::updateState()
{
    // "Running" counts only while the link is open. An Undo is offered whenever a set of earlier
    // gains is held.
    panel->setState(hooks.linkOpen(), hooks.linkOpen() && isRunning(), hasSuggestion(),
                    beforeApply.has_value());
}

QString TuningFlow::question() const
{
    switch (panel->loop()) {
    case StepExperiment::Loop::Velocity:
        // With a step size of 500 in the velocity loop, this reads "The motor will turn to 500
        // rpm. Run?". The position loop leaves the switch and uses the steps text.
        return tr("The motor will turn to %1 rpm. Run?").arg(panel->stepSize());
    case StepExperiment::Loop::Current:
        return tr("The motor will be driven with %1 mA. Run?").arg(panel->stepSize());
    case StepExperiment::Loop::Position:
        break;
    }
    return tr("The motor will move by %1 steps. Run?").arg(panel->stepSize());
}

void TuningFlow::runStep()
{
    // The confirmation is asked last, so no dialog appears when the step could not run anyway.
    if (isRunning() || !hooks.linkOpen() || !hooks.confirm(question()))
        return;
    StepExperiment::Plan plan;
    plan.loop = panel->loop();
    plan.to = panel->stepSize();
    // Captured until the loop has settled, for at most five seconds.
    plan.seconds = 5.0;
    plan.untilSettled = true;
    // workLoop is recorded here because show() uses it to pick the curves to plot.
    workLoop = plan.loop;
    work = Work::Step;
    stepResult.reset();
    // The result object is shared between the task and stepRun. finished() reads it only after the
    // task has ended.
    auto result = std::make_shared<StepTask::Outcome>();
    stepRun = result;
    // Only the pointer is copied into the task, so the step itself does not reach this object from
    // the task's thread.
    SerialUSBCommandHandler* link = handler;
    const bool withoutRamp = panel->withoutRamp();
    task->start([link, plan, result, withoutRamp](const std::atomic<bool>& stop) {
        *result = StepTask(*link).run(plan, &stop, withoutRamp);
    });
    // This is paired with setBusy(false) in finished() or responseFinished().
    hooks.setBusy(true);
}

void TuningFlow::suggest()
{
    // Tuning is not offered for the current loop. The question adds a sentence saying the gains
    // are put back afterwards.
    if (isRunning() || !hooks.linkOpen() || panel->loop() == StepExperiment::Loop::Current ||
        !hooks.confirm(question() + QLatin1Char('\n') +
                       tr("A series of such steps follows, with other gains; the gains are put "
                          "back afterwards.")))
        return;
    LoopTuner::Request request;
    request.loop = panel->loop() == StepExperiment::Loop::Position ? LoopTuner::Loop::Position
                                                                   : LoopTuner::Loop::Velocity;
    request.overshootPct = panel->overshootPct();
    request.closest = panel->closest();
    request.step = panel->stepSize();
    // suggestedFor is the loop that finished(), apply() and undo() use when choosing which gains
    // to read and write.
    suggestedFor = request.loop;
    workLoop = panel->loop();
    work = Work::Suggest;
    // The old outcome and choices are dropped first, so hasSuggestion() is false for as long as
    // the tuning runs.
    outcome.reset();
    choices.clear();
    panel->setChoices({});
    panel->clearLog();
    auto result = std::make_shared<LoopTuner::Outcome>();
    tuneRun = result;
    SerialUSBCommandHandler* link = handler;
    MotorGuard* guard = this->guard;
    task->start([this, link, guard, request, result](const std::atomic<bool>& stop) {
        LoopTuner tuner(*link, request, &stop);
        // Should the window die during the tuning, its guard puts the gains and the ramp back.
        tuner.setGuard(guard);
        // Each experiment's line and curve reach the window as they come.
        tuner.setReport([this](const QString& line) {
            // The report is called on the task's thread. A queued call moves the panel update onto
            // this object's thread.
            QMetaObject::invokeMethod(
                this, [this, line] { panel->addLogLine(line); }, Qt::QueuedConnection);
        });
        tuner.setResponses([this](const StepExperiment::Result& experiment) {
            QMetaObject::invokeMethod(
                this, [this, experiment] { show(experiment); }, Qt::QueuedConnection);
        });
        *result = tuner.run();
    });
    hooks.setBusy(true);
}

void TuningFlow::show(const StepExperiment::Result& result)
{
    panel->showFigures(result, loopName(workLoop));
    // A failed experiment with no samples still gets its figures text but no curve.
    if (!result.ok && result.response.empty())
        return;
    // The loop's own measured quantity is always the first curve. The measured current is added as
    // a second curve, except when the current loop itself is the one being stepped.
    QList<int> types{StepExperiment::actualType(workLoop)};
    QList<std::vector<StepResponse::Sample>> curves{result.response};
    if (workLoop != StepExperiment::Loop::Current && !result.current.empty()) {
        std::vector<StepResponse::Sample> current;
        // Current samples timed before 0 ms are left out of the second curve.
        for (const auto& sample : result.current)
            if (sample.ms >= 0)
                current.push_back(sample);
        types << C::ActualCurrent;
        curves << current;
    }
    plot->showResponse(types, curves, result.timing);
}

void TuningFlow::measureResponse()
{
    if (isRunning() || !hooks.linkOpen())
        return;
    const FrequencySweep::Plan plan = panel->responsePlan();
    // For example, a velocity sweep with amplitude 50 and offset 500 reads "driven with 500 ± 50
    // rpm". A position sweep with amplitude 100 and offset 0 reads "swing by ±100 steps around 0
    // steps". The frequency range is appended after either.
    const QString unit = plan.loop == FrequencySweep::Loop::Velocity  ? tr("rpm")
                         : plan.loop == FrequencySweep::Loop::Current ? tr("mA")
                                                                      : tr("steps");
    const QString around =
        plan.loop == FrequencySweep::Loop::Position
            ? tr("The motor will swing by ±%1 %2 around %3 %2 from where it stands")
            : tr("The motor will be driven with %3 ± %1 %2");
    if (!hooks.confirm(around.arg(plan.amplitude).arg(unit).arg(plan.offset) +
                       tr(", from %1 Hz to %2 Hz. Run?").arg(plan.fromHz).arg(plan.toHz)))
        return;
    work = Work::Response;
    workLoop = panel->loop();
    // The plot is fetched on this thread and captured by the task, so the task never calls into
    // the panel itself.
    WBodePlot* responsePlot = panel->responsePlot();
    // The plot is started for the chosen frequency range before the task runs, so points can be
    // added as they arrive.
    responsePlot->start(plan.fromHz, plan.toHz, QString());
    panel->setFiguresText(
        tr("Measuring the %1 frequency response…").arg(FrequencySweep::loopName(plan.loop)));
    auto result = std::make_shared<BodeTask::Outcome>();
    responseRun = result;
    SerialUSBCommandHandler* link = handler;
    MotorGuard* guard = this->guard;
    task->start([this, link, guard, plan, result, responsePlot](const std::atomic<bool>& stop) {
        // Should the window die during the sweep, its guard stops the motor and puts the ramp
        // back; each point reaches the plot as it is measured.
        *result = BodeTask(*link, guard).run(plan, &stop, [this, responsePlot](const auto& point) {
            QMetaObject::invokeMethod(
                this, [responsePlot, point] { responsePlot->addPoint(point); },
                Qt::QueuedConnection);
        });
    });
    hooks.setBusy(true);
}

void TuningFlow::responseFinished()
{
    // Taking the outcome also clears responseRun, so the same sweep is never finished twice.
    const BodeTask::Outcome done = *std::exchange(responseRun, nullptr);
    hooks.setBusy(false);
    panel->responsePlot()->finish(done.sweep.points, done.sweep.figures);
    QString figures = done.text;
    figures[0] = figures[0].toUpper();
    // The sample rate is appended only when it is above 0, and rounded to a whole number.
    if (done.sweep.pairsPerSecond > 0)
        figures += tr("; %1 sample pairs a second").arg(done.sweep.pairsPerSecond, 0, 'f', 0);
    panel->setFiguresText(figures);
    // An alert is raised when the sweep left the motor in motion; otherwise a plain notice is
    // shown.
    if (done.motorLeft)
        hooks.alert(done.text);
    else
        hooks.notice(done.text);
    // The ramp was turned off and back on: the field shows what the module holds.
    if (hooks.linkOpen())
        handler->read(0, char(C::EnableVelocityRamp));
    updateState();
}

void TuningFlow::finished()
{
    // work is reset before the handler runs, so a later finished() call with no work pending does
    // nothing.
    if (work == Work::Response && responseRun) {
        work = Work::None;
        responseFinished();
        return;
    }
    if (work != Work::Step && work != Work::Suggest)
        return;
    const Work done = std::exchange(work, Work::None);
    // The task has ended: what it wrote is this thread's to read now.
    if (done == Work::Step && stepRun)
        stepResult = *std::exchange(stepRun, nullptr);
    if (done == Work::Suggest && tuneRun)
        outcome = *std::exchange(tuneRun, nullptr);
    hooks.setBusy(false);
    if (done == Work::Step && stepResult) {
        show(stepResult->result);
        if (stepResult->rampShaped)
            panel->setFiguresText(panel->figuresText() +
                                  tr("; the velocity ramp set its pace: tick "
                                     "\"without the ramp\" to see the loop itself"));
        // A motor left moving or a ramp left switched off is raised as an alert; any other ending
        // is a notice.
        if (stepResult->motorLeft || stepResult->rampLeftOff)
            hooks.alert(stepResult->text);
        else
            hooks.notice(stepResult->text);
    }
    if (done == Work::Suggest && outcome) {
        const LoopTuner::Outcome& o = *outcome;
        if (!o.notPutBack.isEmpty()) {
            // Not as it was: said instead of any suggestion, with what the module held before,
            // which Undo writes back when the user asks for it.
            beforeApply = *o.original;
            appliedFor = suggestedFor;
            panel->showGains(tr("Tuning ended: %1. Before it: %2. Check the module; Undo writes "
                                "those gains back.")
                                 .arg(o.kind == LoopTuner::Outcome::Kind::Suggested
                                          ? o.notPutBack
                                          : o.reason + QStringLiteral("; ") + o.notPutBack,
                                      LoopTuner::gainText(*o.original, suggestedFor)));
            hooks.alert(TuneTask::text(o, suggestedFor));
        } else if (o.kind == LoopTuner::Outcome::Kind::Suggested && o.predicted) {
            panel->showGains(tr("Now %1. Suggested %2: %3 % overshoot, settling %4 ± %5 ms "
                                "(measured in %6 experiments). Apply to write them.")
                                 .arg(LoopTuner::gainText(*o.original, suggestedFor),
                                      LoopTuner::gainText(o.suggested, suggestedFor))
                                 .arg(o.predicted->overshootPct, 0, 'f', 1)
                                 .arg(o.predicted->settlingMs, 0, 'f', 1)
                                 .arg(o.predicted->settlingMsPm, 0, 'f', 1)
                                 .arg(o.experiments));
            hooks.notice(TuneTask::text(o, suggestedFor));
            // The plot shows the suggested gains' own response, and any settled experiment may
            // be applied instead.
            if (o.response)
                show(*o.response);
            const auto line = [](const LoopTuner::Gains& g, LoopTuner::Loop loop,
                                 const StepResponse::Figures& f) {
                return tr("%1 (%2 %, %3 ms)")
                    .arg(LoopTuner::gainText(g, loop))
                    .arg(f.overshootPct, 0, 'f', 1)
                    .arg(f.settlingMs, 0, 'f', 1);
            };
            // choices[0] is always the suggested gains, and its index matches the panel's first
            // line. A tried experiment is added only if its figures are valid and settled, it was
            // not unstable, and its gains are not already listed.
            QStringList texts{tr("Suggested: ") + line(o.suggested, suggestedFor, *o.predicted)};
            choices = {o.suggested};
            for (const LoopTuner::Outcome::Tried& t : o.tried) {
                const bool known = std::any_of(choices.begin(), choices.end(),
                                               [&](const auto& g) { return g == t.gains; });
                if (!t.figures.valid || !t.figures.settled || t.unstable || known)
                    continue;
                choices.push_back(t.gains);
                texts << line(t.gains, suggestedFor, t.figures);
            }
            panel->setChoices(texts);
        } else {
            // When no original gains were read, the message says no gain was changed.
            panel->showGains(
                o.original ? tr("No suggestion: %1. The gains are as they were (%2).")
                                 .arg(o.reason, LoopTuner::gainText(*o.original, suggestedFor))
                           : tr("No suggestion: %1. No gain was changed.").arg(o.reason));
            hooks.notice(TuneTask::text(o, suggestedFor));
        }
    }
    // The gains were changed and put back on the module: the fields show what it holds.
    const int pType = suggestedFor == LoopTuner::Loop::Velocity ? C::VelocityP : C::PositionP;
    if (done == Work::Suggest && hooks.linkOpen()) {
        handler->read(0, char(pType));
        if (suggestedFor == LoopTuner::Loop::Velocity)
            handler->read(0, char(C::VelocityI));
        handler->read(0, char(C::EnableVelocityRamp));
    }
    updateState();
}

void TuningFlow::apply()
{
    if (!hasSuggestion() || isRunning() || !hooks.linkOpen())
        return;
    const int index = panel->chosen();
    // Index 0, a negative index or one past the list all fall back to the suggestion. For example,
    // a choice of 2 with three choices applies choices[2].
    const LoopTuner::Gains applying = index > 0 && std::size_t(index) < choices.size()
                                          ? choices[std::size_t(index)]
                                          : outcome->suggested;
    SettingsComparison comparison;
    comparison.compare(*handler, settingsOf(applying, suggestedFor));
    if (!hooks.review(comparison) || comparison.tickedKeys().isEmpty()) {
        hooks.notice(tr("gains not applied: nothing written"));
        return;
    }
    // The gains start as the tuning's originals. Each row where the comparison read a module value
    // overrides them; a row other than VelocityI can only be the P gain, since settingsOf() lists
    // nothing else.
    LoopTuner::Gains before = *outcome->original;
    for (const auto& row : comparison.rows()) {
        if (!row.module)
            continue;
        if (row.entry->number == C::VelocityI)
            before.i = *row.module;
        else
            before.p = *row.module;
    }
    QList<SettingsFile::Setting> written;
    // The writes are bracketed as a single operation on the session.
    session->beginOperation();
    const FileOutcome done = comparison.apply(*handler, &written);
    session->endOperation();
    // An Undo point is kept only when something was actually written.
    if (!written.isEmpty()) {
        beforeApply = before;
        appliedFor = suggestedFor;
    }
    hooks.notice(done ? tr("applied %1 (read back); not stored on the module yet")
                            .arg(LoopTuner::gainText(applying, suggestedFor))
                      : tr("apply failed: %1").arg(done.message));
    updateState();
}

void TuningFlow::undo()
{
    if (!beforeApply || isRunning() || !hooks.linkOpen())
        return;
    // The earlier gains are written for the loop they were applied to, which may differ from the
    // loop tuned since.
    const FileOutcome done =
        SettingsFile::write(*handler, settingsOf(*beforeApply, appliedFor), {}, nullptr);
    hooks.notice(done ? tr("gains back to %1").arg(LoopTuner::gainText(*beforeApply, appliedFor))
                      : tr("undo failed: %1").arg(done.message));
    if (done) {
        // Clearing the held gains turns Undo off in the updateState() call below.
        beforeApply.reset();
        // Whatever a tuning could not put back is back now: nothing left for the guard.
        guard->settled();
    }
    updateState();
}
