// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "monitor/frequencysweep.h"

#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <utility>

class MotorGuard;
class SerialUSBCommandHandler;

// A loop's frequency response, as the window's Frequency response and vure-cli's bode measure
// it: the same sweep, the same words, the same file.
class BodeTask
{
public:
    struct Outcome
    {
        FrequencySweep::Outcome sweep;
        // What happened, in one sentence: "velocity frequency response measured: bandwidth
        // 23.4 Hz, peak 1.2 dB at 14.0 Hz", "frequency response refused: …", "frequency
        // response stopped", "frequency response: <why>", each followed by "; the motor could
        // not be stopped (…)" and the like when something could not be set back.
        QString text;
        bool motorLeft = false; // the target could not be set back: the text must stay in sight
        bool failed = false;
    };

    BodeTask(SerialUSBCommandHandler& handler, MotorGuard* guard);

    // Runs on the calling thread (a worker's); stop ends it early. measured gets each point.
    Outcome run(const FrequencySweep::Plan& plan, const std::atomic<bool>* stop,
                std::function<void(const FrequencyResponse::Point&)> measured = {});

    // The file: "frequency_hz,gain_db,phase_deg,coherence", a row per frequency.
    static QString csv(const std::vector<FrequencyResponse::Point>& points);
    // The file written whole or not at all; false, with why, when it could not be.
    static bool writeCsv(const QString& path, const std::vector<FrequencyResponse::Point>& points,
                         QString* error);
    // The figures by name ("bandwidth_hz", "peak_db", "peak_hz", "phase_at_bandwidth_deg"); an
    // empty value where there is none.
    static QList<std::pair<QString, QString>> figures(const FrequencyResponse::Figures& figures);

private:
    SerialUSBCommandHandler& handler;
    MotorGuard* guard;
};
