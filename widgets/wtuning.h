// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "monitor/frequencysweep.h"
#include "monitor/looptuner.h"
#include "monitor/stepexperiment.h"

#include <QWidget>

#include <memory>

class WBodePlot;

namespace Ui {
class WTuning;
}

// The tuning panel of the Capture tab: a loop and what to measure of it. A step: its size and
// the overshoot wanted; Run step, Suggest, Apply and Undo; the figures of the last step with
// their uncertainty and the gains, old and suggested. A frequency response: the frequencies, the
// sine's amplitude and offset; Measure response, its plot and its figures, saved as CSV or an
// image. It says what the user wants; the link is not its business.
class WTuning : public QWidget
{
    Q_OBJECT

public:
    explicit WTuning(QWidget* parent = nullptr);
    ~WTuning() override;

    StepExperiment::Loop loop() const;
    std::int32_t stepSize() const;
    double overshootPct() const;
    // The overshoot is aimed at rather than kept within.
    bool closest() const;
    // A velocity step is made with the module's velocity ramp off.
    bool withoutRamp() const;
    // The gains Apply may write: the suggestion first, then the other settled experiments.
    void setChoices(const QStringList& texts);
    int chosen() const;
    bool responseMode() const;
    FrequencySweep::Plan responsePlan() const;
    WBodePlot* responsePlot() const;

    // What may be pressed: with a link, nothing else running; Apply once there is a suggestion,
    // Undo once something was applied.
    void setState(bool linkOpen, bool busy, bool suggestion, bool applied);
    void showFigures(const StepExperiment::Result& result, const QString& loopName);
    void showGains(const QString& text);
    void setFiguresText(const QString& text);
    void addLogLine(const QString& line);
    void clearLog();
    QString figuresText() const;
    QString gainsText() const;

signals:
    void runStepRequested();
    void suggestRequested();
    void applyRequested();
    void undoRequested();
    void measureResponseRequested();
    void notice(const QString& text);

private slots:
    void on_btnRunStep_clicked() { emit runStepRequested(); }
    void on_btnSuggest_clicked() { emit suggestRequested(); }
    void on_btnApply_clicked() { emit applyRequested(); }
    void on_btnUndo_clicked() { emit undoRequested(); }
    void on_btnMeasureResponse_clicked() { emit measureResponseRequested(); }
    void on_btnResponseCsv_clicked();
    void on_btnResponseImage_clicked();
    void on_cmbLoop_currentIndexChanged(int index);
    void on_cmbMode_currentIndexChanged(int index);

private:
    std::unique_ptr<Ui::WTuning> ui;
    bool idle = false;
};
