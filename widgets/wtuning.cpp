// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/wtuning.h"

#include "ui_wtuning.h"
#include "widgets/editguard.h"
#include "widgets/formfit.h"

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
    // The experiments' lines take room only once there are some.
    ui->pteLog->setVisible(false);
    ui->lblGains->setVisible(false);
    setState(false, false, false, false);
}

WTuning::~WTuning() = default;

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

void WTuning::on_cmbLoop_currentIndexChanged(int index)
{
    ui->lblStep->setText(index == 1   ? tr("Step [steps]")
                         : index == 2 ? tr("Step [mA]")
                                      : tr("Step [rpm]"));
    ui->sbStep->setValue(index == 1 ? 4000 : index == 2 ? 500 : 1000);
    // The current loop is shown, not tuned.
    ui->sbOvershoot->setEnabled(index != 2);
    ui->btnSuggest->setEnabled(ui->btnRunStep->isEnabled() && index != 2);
}

void WTuning::setState(bool linkOpen, bool busy, bool suggestion, bool applied)
{
    const bool idle = linkOpen && !busy;
    ui->btnRunStep->setEnabled(idle);
    ui->btnSuggest->setEnabled(idle && loop() != StepExperiment::Loop::Current);
    ui->btnApply->setEnabled(idle && suggestion);
    ui->btnUndo->setEnabled(idle && applied);
    ui->cmbLoop->setEnabled(!busy);
    ui->sbStep->setEnabled(!busy);
    ui->sbOvershoot->setEnabled(!busy && loop() != StepExperiment::Loop::Current);
    const QString why = !linkOpen ? tr("Not connected: connect on the Connection tab first.")
                        : busy    ? tr("Busy: the link has work under way (Esc stops it).")
                                  : QString();
    for (QWidget* button : {ui->btnRunStep, ui->btnSuggest})
        button->setStatusTip(why);
}

void WTuning::showFigures(const StepExperiment::Result& result, const QString& loopName)
{
    if (!result.ok) {
        ui->lblFigures->setText(tr("%1 step: %2").arg(loopName, result.failure));
        return;
    }
    const auto& f = result.figures;
    if (f.tooFastForLine()) {
        ui->lblFigures->setText(tr("%1 step: settled within %2 samples, one every %3 ms: faster "
                                   "than this line can show")
                                    .arg(loopName)
                                    .arg(f.samplesToSettle)
                                    .arg(f.intervalMedianMs, 0, 'f', 2));
        return;
    }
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
    ui->lblGains->setVisible(!text.isEmpty());
}

void WTuning::addLogLine(const QString& line)
{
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
