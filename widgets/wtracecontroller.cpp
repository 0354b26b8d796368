// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/wtracecontroller.h"

#include "monitor/valuecheckerthread.h"
#include "ui_wtracecontroller.h"
#include "widgets/editguard.h"
#include "widgets/formfit.h"

#include <QTimer>

WTraceController::WTraceController(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::WTraceController>())
{
    ui->setupUi(this);
    FormFit::allowContents(this);
    EditGuard::protect(this);
    motorBank = 0;
    ui->btnStop->setEnabled(false);
    // Start waits for setLinkOpen(true), and Stop waits for polling to start.
    ui->btnStart->setEnabled(false);
    // The ticker is held by unique_ptr and is destroyed with this widget.
    checker = std::make_unique<ValueCheckerThread>(100);
    // This value is set before delayChanged is connected, so this first 20 is not forwarded to the
    // ticker.
    ui->sbDelay->setValue(20);
    ui->sbDelay->setSingleStep(1);

    connect(this, &WTraceController::start, checker.get(), &ValueCheckerThread::start);
    connect(this, &WTraceController::stop, checker.get(), &ValueCheckerThread::stop);
    connect(this, &WTraceController::delayChanged, checker.get(), &ValueCheckerThread::changeDelay);
    // qOverload picks the private slot with no arguments, not the signal of the same name that
    // takes a bank and a list.
    connect(checker.get(), &ValueCheckerThread::checkRequested, this,
            qOverload<>(&WTraceController::requestTraceValues));

    // The measured rate, next to the delay asked for: once a second while polling.
    rateTimer = new QTimer(this);
    rateTimer->setInterval(1000);
    connect(rateTimer, &QTimer::timeout, this, &WTraceController::showRate);
    // The rate clock runs from construction, and every time in pollEnds is in milliseconds on it.
    rateClock.start();
}

void WTraceController::showRate()
{
    const qint64 now = rateClock.elapsed();
    // Poll ends a second old or older are dropped, so the count left is polls per second. For
    // example, at now 5000 the ends 3990, 4000 and 4500 leave only 4500. Ends are appended in time
    // order, so checking only the front is enough.
    while (!pollEnds.isEmpty() && pollEnds.first() <= now - 1000)
        pollEnds.removeFirst();
    // lastPollMs is -1 from each Start until its first served poll.
    ui->lblRate->setText(lastPollMs < 0
                             ? tr("no poll yet")
                             : tr("%1 polls/s, last %2 ms").arg(pollEnds.size()).arg(lastPollMs));
}

// The ticker is stopped and waited for by its destructor, so closing the window while
// polling ends cleanly.
WTraceController::~WTraceController() = default;

int WTraceController::delay() const
{
    return ui->sbDelay->value();
}

void WTraceController::setDelay(int delay)
{
    ui->sbDelay->setValue(delay);
}

void WTraceController::setMinimumDelay(int delay)
{
    ui->sbDelay->setMinimum(delay);
}

void WTraceController::addTraceTypes(QList<char>* typeNumbers)
{
    // Numbers already listed are skipped, so each number is polled once however many panels add
    // it.
    for (char type : *typeNumbers)
        if (!traceList.contains(type))
            traceList.append(type);
}

void WTraceController::setLinkOpen(bool open)
{
    linkOpen = open;
    // A closing link stops polling first, so Start stays off until the link opens again.
    if (!open)
        stopPolling();
    ui->btnStart->setEnabled(linkOpen && !polling);
}

void WTraceController::startPolling()
{
    // A second Start, or a Start without a link, is ignored.
    if (!linkOpen || polling)
        return;
    polling = true;
    ui->btnStart->setEnabled(false);
    ui->btnStop->setEnabled(true);
    // The rate figures start afresh with each Start.
    pollEnds.clear();
    lastPollMs = -1;
    showRate();
    rateTimer->start();
    emit start();
    emit pollingChanged(true);
}

void WTraceController::stopPolling()
{
    // Stopping while not polling does nothing, so setLinkOpen(false) can call this every time.
    if (!polling)
        return;
    polling = false;
    ui->btnStart->setEnabled(linkOpen);
    ui->btnStop->setEnabled(false);
    rateTimer->stop();
    emit stop();
    emit pollingChanged(false);
}

void WTraceController::on_btnStart_clicked()
{
    startPolling();
}

void WTraceController::on_btnStop_clicked()
{
    stopPolling();
}

void WTraceController::on_sbDelay_valueChanged(int value)
{
    emit delayChanged(value);
}

void WTraceController::requestTraceValues()
{
    // A tick queued before a Stop is still served; one that finds the link closed is not.
    if (linkOpen) {
        // The poll is timed around the emit, so lastPollMs is how long the emit of
        // requestTraceValues took to return.
        const qint64 began = rateClock.elapsed();
        emit requestTraceValues(motorBank, &traceList);
        const qint64 ended = rateClock.elapsed();
        lastPollMs = ended - began;
        pollEnds.append(ended);
        emit pollFinished();
    }
    // pollDone is called on every tick, served or not, so the ticker hears that each tick has
    // ended.
    checker->pollDone();
}
