// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/wtuning.h"

#include "ui_wtuning.h"
#include "widgets/editguard.h"
#include "widgets/formfit.h"
#include "widgets/wbodeplot.h"

#include <QFileDialog>

WTuning::WTuning(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::WTuning>())
{
    ui->setupUi(this);
    FormFit::allowContents(this);
    EditGuard::protect(this);
    FormFit::nameFields(this);
    ui->btnRunStep->setToolTip(tr("Step the loop's target and capture its response (asks first)"));
    ui->btnSuggest->setToolTip(tr("Measure steps with other gains and suggest the gains that give "
                                  "the overshoot wanted; the gains are put back afterwards"));
    ui->btnApply->setToolTip(
        tr("Write the suggested gains, through the comparison of old and new"));
    ui->btnUndo->setToolTip(tr("Put back the gains from before Apply"));
    ui->btnMeasureResponse->setToolTip(
        tr("Drive the loop's target with sines from the lowest frequency to the highest and "
           "measure gain and phase (asks first)"));
    ui->btnResponseCsv->setToolTip(tr("Save the frequency response as CSV"));
    ui->btnResponseImage->setToolTip(tr("Save the frequency response plot as a PNG image"));
    ui->cmbMode->setToolTip(tr("A step response, with tuning; or a frequency response"));
    // The experiments' lines take room only once there are some; the response plot only in its
    // own mode.
    ui->pteLog->setVisible(false);
    ui->lblGains->setVisible(false);
    ui->bodePlot->setVisible(false);
    ui->cmbChoice->setVisible(false);
    ui->cbClosest->setToolTip(tr("Aim at the overshoot rather than keep within it"));
    ui->cbNoRamp->setToolTip(tr("Run step with the module's velocity ramp off (put back "
                                "afterwards), to see the loop itself"));
    ui->cmbChoice->setToolTip(tr("The gains Apply writes: the suggestion, or any experiment of "
                                 "the tuning that settled"));
    // Everything starts as for a closed link, so no run can start until setState is called with
    // linkOpen true.
    setState(false, false, false, false);
}

WTuning::~WTuning() = default;

// The loop combo's order is Velocity, Position, Current. Index 0, and any index other than 1 or 2
// (including -1 for an empty combo), counts as Velocity.
StepExperiment::Loop WTuning::loop() const
{
    switch (ui->cmbLoop->currentIndex()) {
    case 1:
        return StepExperiment::Loop::Position;
    case 2:
        return StepExperiment::Loop::Current;
    default:
        return StepExperiment::Loop::Velocity;
    }
}

std::int32_t WTuning::stepSize() const
{
    return ui->sbStep->value();
}

double WTuning::overshootPct() const
{
    return ui->sbOvershoot->value();
}

bool WTuning::closest() const
{
    return ui->cbClosest->isChecked();
}

bool WTuning::withoutRamp() const
{
    // The no-ramp box counts only for the velocity loop, so a box left ticked after switching loop
    // has no effect.
    return ui->cbNoRamp->isChecked() && loop() == StepExperiment::Loop::Velocity;
}

void WTuning::setChoices(const QStringList& texts)
{
    ui->cmbChoice->clear();
    ui->cmbChoice->addItems(texts);
    // The choice list is shown only when it has something to choose.
    ui->cmbChoice->setVisible(!texts.isEmpty());
}

int WTuning::chosen() const
{
    // Returns -1 when the list is empty.
    return ui->cmbChoice->currentIndex();
}

bool WTuning::responseMode() const
{
    return ui->cmbMode->currentIndex() == 1;
}

FrequencySweep::Plan WTuning::responsePlan() const
{
    FrequencySweep::Plan plan;
    // The step loop maps one to one onto the sweep's own Loop enum.
    switch (loop()) {
    case StepExperiment::Loop::Velocity:
        plan.loop = FrequencySweep::Loop::Velocity;
        break;
    case StepExperiment::Loop::Current:
        plan.loop = FrequencySweep::Loop::Current;
        break;
    case StepExperiment::Loop::Position:
        plan.loop = FrequencySweep::Loop::Position;
        break;
    }
    // The ends are put in order however the fields were filled: from 100 and to 10 give fromHz 10
    // and toHz 100.
    plan.fromHz = std::min(ui->dsbFromHz->value(), ui->dsbToHz->value());
    plan.toHz = std::max(ui->dsbFromHz->value(), ui->dsbToHz->value());
    // A single frequency needs only one point, whatever sbPoints holds.
    plan.points = plan.fromHz == plan.toHz ? 1 : ui->sbPoints->value();
    plan.amplitude = ui->sbAmplitude->value();
    plan.offset = ui->sbOffset->value();
    return plan;
}

WBodePlot* WTuning::responsePlot() const
{
    return ui->bodePlot;
}

void WTuning::on_cmbMode_currentIndexChanged(int index)
{
    // Mode 0 is the step page and 1 the frequency response; the stacked pages follow the combo's
    // index.
    ui->swMode->setCurrentIndex(index);
    ui->bodePlot->setVisible(index == 1);
    // The figures line is reset on every switch. The response page shows the plot's marker text if
    // one was measured, and the step page always goes back to "No step measured yet.", so earlier
    // step figures are not restored.
    ui->lblFigures->setText(index == 1 ? (ui->bodePlot->isEmpty()
                                              ? tr("No frequency response measured yet.")
                                              : ui->bodePlot->markerText())
                                       : tr("No step measured yet."));
    // The gains line and the log come back only on the step page, and only if they hold text.
    ui->lblGains->setVisible(index == 0 && !ui->lblGains->text().isEmpty());
    ui->pteLog->setVisible(index == 0 && !ui->pteLog->document()->isEmpty());
}

void WTuning::on_btnResponseCsv_clicked()
{
    const QString path =
        QFileDialog::getSaveFileName(this, tr("Save frequency response"),
                                     QStringLiteral("response.csv"), tr("CSV files (*.csv)"));
    // An empty path means the file dialog was cancelled, and then no notice is sent.
    if (path.isEmpty())
        return;
    QString error;
    // One notice goes out either way, carrying the error text on failure.
    emit notice(ui->bodePlot->saveCsv(path, &error)
                    ? tr("saved the frequency response to %1").arg(path)
                    : tr("cannot write %1: %2").arg(path, error));
}

void WTuning::on_btnResponseImage_clicked()
{
    const QString path = QFileDialog::getSaveFileName(
        this, tr("Save image"), QStringLiteral("response.png"), tr("PNG images (*.png)"));
    if (!path.isEmpty())
        emit notice(ui->bodePlot->saveImage(path) ? tr("saved the plot to %1").arg(path)
                                                  : tr("cannot write %1").arg(path));
}

void WTuning::on_cmbLoop_currentIndexChanged(int index)
{
    ui->lblStep->setText(index == 1   ? tr("Step [steps]")
                         : index == 2 ? tr("Step [mA]")
                                      : tr("Step [rpm]"));
    // Changing the loop replaces typed values with per-loop defaults. Position uses step 4000,
    // amplitude 2000 and offset 0; current uses 500, 200 and 0; velocity uses 1000, 100 and 500.
    ui->sbStep->setValue(index == 1 ? 4000 : index == 2 ? 500 : 1000);
    const QString unit = index == 1 ? tr("steps") : index == 2 ? tr("mA") : tr("rpm");
    ui->lblAmplitude->setText(tr("Amplitude [%1]").arg(unit));
    ui->lblOffset->setText(tr("Offset [%1]").arg(unit));
    ui->sbAmplitude->setValue(index == 1 ? 2000 : index == 2 ? 200 : 100);
    // A position sine swings around where the motor stands, a torque around none.
    ui->sbOffset->setValue(index == 0 ? 500 : 0);
    // The current loop is shown, not tuned.
    ui->sbOvershoot->setEnabled(index != 2);
    ui->cbClosest->setEnabled(index != 2);
    ui->cbNoRamp->setEnabled(index == 0);
    // Suggest follows Run step's enabled state, so it stays off while Run step is off, and it is
    // always off for the current loop.
    ui->btnSuggest->setEnabled(ui->btnRunStep->isEnabled() && index != 2);
}

void WTuning::setState(bool linkOpen, bool busy, bool suggestion, bool applied)
{
    // Buttons that start link work need an open link that is not busy. Fields that only hold
    // settings just need it not to be busy.
    idle = linkOpen && !busy;
    ui->btnRunStep->setEnabled(idle);
    ui->btnSuggest->setEnabled(idle && loop() != StepExperiment::Loop::Current);
    // Apply needs a suggestion and Undo needs an earlier Apply; both also need idle.
    ui->btnApply->setEnabled(idle && suggestion);
    ui->btnUndo->setEnabled(idle && applied);
    ui->cmbLoop->setEnabled(!busy);
    ui->sbStep->setEnabled(!busy);
    ui->sbOvershoot->setEnabled(!busy && loop() != StepExperiment::Loop::Current);
    ui->cbClosest->setEnabled(!busy && loop() != StepExperiment::Loop::Current);
    ui->cbNoRamp->setEnabled(!busy && loop() == StepExperiment::Loop::Velocity);
    ui->cmbChoice->setEnabled(idle && suggestion);
    ui->cmbMode->setEnabled(!busy);
    ui->btnMeasureResponse->setEnabled(idle);
    for (QWidget* field :
         {static_cast<QWidget*>(ui->dsbFromHz), static_cast<QWidget*>(ui->dsbToHz),
          static_cast<QWidget*>(ui->sbPoints), static_cast<QWidget*>(ui->sbAmplitude),
          static_cast<QWidget*>(ui->sbOffset)})
        field->setEnabled(!busy);
    // A response is saved whole: not while points are still coming.
    ui->btnResponseCsv->setEnabled(!busy && !ui->bodePlot->isEmpty());
    ui->btnResponseImage->setEnabled(!busy && !ui->bodePlot->isEmpty());
    // The status tip says why the run buttons are off. A closed link wins over busy, and when idle
    // the tip is cleared.
    const QString why = !linkOpen ? tr("Not connected: connect on the Connection tab first.")
                        : busy    ? tr("Busy: the link has work under way (Esc stops it).")
                                  : QString();
    for (QWidget* button : {ui->btnRunStep, ui->btnSuggest, ui->btnMeasureResponse})
        button->setStatusTip(why);
}

void WTuning::showFigures(const StepExperiment::Result& result, const QString& loopName)
{
    // A failed run shows only the loop name and the failure text.
    if (!result.ok) {
        ui->lblFigures->setText(tr("%1 step: %2").arg(loopName, result.failure));
        return;
    }
    const auto& f = result.figures;
    // A step that settled too fast for the sample interval shows only the sample count and the
    // median interval.
    if (f.tooFastForLine()) {
        ui->lblFigures->setText(tr("%1 step: settled within %2 samples, one every %3 ms: faster "
                                   "than this line can show")
                                    .arg(loopName)
                                    .arg(f.samplesToSettle)
                                    .arg(f.intervalMedianMs, 0, 'f', 2));
        return;
    }
    // Times have two decimals, overshoot and resting error one, and sample intervals three.
    // Settling time and resting error appear only if the step settled, and peak current only if
    // current was captured.
    QString text = tr("%1 step: rise %2 ± %3 ms, overshoot %4 %, ")
                       .arg(loopName)
                       .arg(f.riseMs, 0, 'f', 2)
                       .arg(f.riseMsPm, 0, 'f', 2)
                       .arg(f.overshootPct, 0, 'f', 1);
    text +=
        f.settled
            ? tr("settling %1 ± %2 ms").arg(f.settlingMs, 0, 'f', 2).arg(f.settlingMsPm, 0, 'f', 2)
            : tr("not settled");
    if (f.settled)
        text += tr(", error at rest %1 %").arg(f.steadyStateErrorPct, 0, 'f', 1);
    if (result.currentCaptured)
        text += tr(", peak current %1 mA").arg(result.peakCurrentMa, 0, 'f', 0);
    text += tr("; a sample every %1 ms (at most %2 ms)")
                .arg(f.intervalMedianMs, 0, 'f', 3)
                .arg(f.intervalMaxMs, 0, 'f', 3);
    ui->lblFigures->setText(text);
}

void WTuning::showGains(const QString& text)
{
    ui->lblGains->setText(text);
    // An empty text hides the gains line.
    ui->lblGains->setVisible(!text.isEmpty());
}

void WTuning::setFiguresText(const QString& text)
{
    ui->lblFigures->setText(text);
}

void WTuning::addLogLine(const QString& line)
{
    // The log shows itself with its first line, even on the response page, and is hidden again
    // only by clearLog or a mode switch while it is empty.
    ui->pteLog->setVisible(true);
    ui->pteLog->appendPlainText(line);
}

void WTuning::clearLog()
{
    ui->pteLog->clear();
    ui->pteLog->setVisible(false);
}

QString WTuning::figuresText() const
{
    return ui->lblFigures->text();
}

QString WTuning::gainsText() const
{
    return ui->lblGains->text();
}
