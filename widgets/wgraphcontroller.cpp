// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/wgraphcontroller.h"

#include "ui_wgraphcontroller.h"
#include "widgets/editguard.h"
#include "widgets/formfit.h"

WGraphController::WGraphController(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::WGraphController>())
{
    ui->setupUi(this);
    FormFit::allowContents(this);
    EditGuard::protect(this);
    // The bound fields start locked, matching dynamic scaling, until Manual is pressed.
    ui->sbMax->setEnabled(false);
    ui->sbMin->setEnabled(false);
}

WGraphController::~WGraphController() = default;

void WGraphController::changedScaleValues(int minValue, int maxValue)
{
    // QSpinBox::setValue emits valueChanged when the value differs, so shown bounds are also sent
    // on as minValueChanged and maxValueChanged.
    ui->sbMin->setValue(minValue);
    ui->sbMax->setValue(maxValue);
}

void WGraphController::on_btnClearCharts_clicked()
{
    emit clear();
}

void WGraphController::on_sbMin_valueChanged(int value)
{
    emit minValueChanged(value);
}

void WGraphController::on_sbMax_valueChanged(int value)
{
    emit maxValueChanged(value);
}

void WGraphController::on_btnScaleManually_clicked(bool)
{
    // The two scaling buttons exclude each other by hand. The bounds are editable only in manual
    // mode.
    ui->btnScaleDynamic->setChecked(false);
    ui->sbMax->setEnabled(true);
    ui->sbMin->setEnabled(true);
    emit scaleManually();
}

void WGraphController::on_btnScaleDynamic_clicked(bool)
{
    ui->btnScaleManually->setChecked(false);
    ui->sbMax->setEnabled(false);
    ui->sbMin->setEnabled(false);
    emit scaleDynamic();
}

void WGraphController::on_sbResolution_valueChanged(int value)
{
    // Passes the value through unchanged; WDrawer keeps non-positive values out of its scroll
    // arithmetic.
    emit changeResolution(value);
}
