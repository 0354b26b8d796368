// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QWidget>

#include <memory>

namespace Ui {
class WTraceController;
}
class QTimer;
class ValueCheckerThread;

// Start/Stop and period of live-value polling; owns the list of parameter numbers polled.
class WTraceController : public QWidget
{
    Q_OBJECT

public:
    explicit WTraceController(QWidget* parent = nullptr);
    ~WTraceController() override;

    void setMinimumDelay(int delay);
    int delay() const;
    void setDelay(int delay);
    // Appends each number not yet in the list, in order.
    void addTraceTypes(QList<char>* typeNumbers);
    QList<char>* traceTypes() { return &traceList; }
    ValueCheckerThread* ticker() const { return checker.get(); }
    bool isPolling() const { return polling; }

public slots:
    // Polling needs a link: Start is offered only while one is open, and a link that closes
    // ends polling.
    void setLinkOpen(bool open);
    // What Start and Stop do.
    void startPolling();
    void stopPolling();

signals:
    void start();
    void stop();
    void delayChanged(int delay);
    void requestTraceValues(char motorBank, QList<char>* typeNumbers);
    void pollingChanged(bool polling);
    // One poll of the whole list has ended (its answers have all been delivered).
    void pollFinished();

private slots:
    void on_btnStart_clicked();
    void on_btnStop_clicked();
    void on_sbDelay_valueChanged(int value);
    void requestTraceValues();

private:
    std::unique_ptr<Ui::WTraceController> ui;
    char motorBank = 0;
    QList<char> traceList;
    std::unique_ptr<ValueCheckerThread> checker;
    void showRate();

    bool polling = false;
    QTimer* rateTimer = nullptr;
    QList<qint64> pollEnds; // ms on the rate clock, within the last second
    QElapsedTimer rateClock;
    qint64 lastPollMs = -1;
    bool linkOpen = false;
};
