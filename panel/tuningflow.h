// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "monitor/looptuner.h"
#include "monitor/stepexperiment.h"
#include "tasks/bodetask.h"
#include "tasks/steptask.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class LinkSession;
class LinkTask;
class MotorGuard;
class SerialUSBCommandHandler;
class SettingsComparison;
class WCapture;
class WTuning;

// What the tuning panel's buttons do: a step, measured off the window's thread and shown in the
// capture plot; a suggestion from the tuner, whose experiments show there as they come; Apply
// through the comparison of old and new gains (ticked rows, read back, counted as unstored);
// Undo back to the gains from before; a frequency response, its points shown in the panel's own
// plot as they come. The window says when the link is free and what happens while it is not.
class TuningFlow : public QObject
{
    Q_OBJECT

public:
    struct Hooks
    {
        std::function<bool()> linkOpen;
        // The flow takes the link (true) or gives it back (false).
        std::function<void(bool busy)> setBusy;
        std::function<void(const QString& text)> notice;
        // What must not go unseen: a motor that could not be stopped, gains not put back.
        std::function<void(const QString& text)> alert;
        // Asked before the motor moves; true: go ahead. None: a message box.
        std::function<bool(const QString& question)> confirm;
        // The old and new gains side by side; true: write the ticked rows. None: the comparison
        // dialog.
        std::function<bool(SettingsComparison& comparison)> review;
    };

    TuningFlow(WTuning* panel, WCapture* plot, SerialUSBCommandHandler* handler,
               LinkSession* session, MotorGuard* guard, Hooks hooks, QObject* parent = nullptr);
    ~TuningFlow() override;

    bool isRunning() const;
    // Esc: the step or the tuning ends at its next exchange, the target back to 0.
    void stop();
    void stopAndWait();
    void updateState();
    void setConfirm(std::function<bool(const QString&)> confirm)
    {
        hooks.confirm = std::move(confirm);
    }
    void setReview(std::function<bool(SettingsComparison&)> review)
    {
        hooks.review = std::move(review);
    }

private:
    void runStep();
    void suggest();
    void apply();
    void undo();
    void measureResponse();
    void finished();
    void responseFinished();
    void show(const StepExperiment::Result& result);
    QString question() const;
    bool hasSuggestion() const;

    WTuning* panel;
    WCapture* plot;
    SerialUSBCommandHandler* handler;
    LinkSession* session;
    MotorGuard* guard;
    Hooks hooks;
    LinkTask* task;
    enum class Work
    {
        None,
        Step,
        Suggest,
        Response
    } work = Work::None;
    StepExperiment::Loop workLoop = StepExperiment::Loop::Velocity;
    // Filled by the task while it runs, taken up when it is done.
    std::shared_ptr<StepTask::Outcome> stepRun;
    std::shared_ptr<LoopTuner::Outcome> tuneRun;
    std::shared_ptr<BodeTask::Outcome> responseRun;
    std::optional<StepTask::Outcome> stepResult;
    std::optional<LoopTuner::Outcome> outcome;
    LoopTuner::Loop suggestedFor = LoopTuner::Loop::Velocity;
    // What Apply may write, as the panel lists it: the suggestion, then each settled experiment.
    std::vector<LoopTuner::Gains> choices;
    // The gains as they were before the last Apply, to go back to.
    std::optional<LoopTuner::Gains> beforeApply;
    LoopTuner::Loop appliedFor = LoopTuner::Loop::Velocity;
};
