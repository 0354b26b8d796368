// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <vector>

// The figures of a step response, from the samples a capture took: each time figure with its
// uncertainty from when the samples came, not more exact than the line allows.
class StepResponse
{
public:
    struct Sample
    {
        double ms; // since the step
        double value;
    };

    struct Figures
    {
        bool valid = false;
        QString problem; // why there are no figures

        double from = 0;       // the value before the step (measured)
        double target = 0;     // what the step asked for
        double finalValue = 0; // where the response came to rest
        double riseMs = 0;     // from 10 % to 90 % of the way
        double riseMsPm = 0;
        double overshootPct = 0; // past the final value (the target when it did not settle), in
                                 // % of the way
        double peakMs = 0;       // when the response was furthest
        double peakMsPm = 0;
        // Stayed within the band around the final value: 2 % of the way, or wider where the
        // reading's noise at rest would leave it (at most 5 %); and no steady oscillation there.
        bool settled = false;
        double bandPct = 2;          // the band it was judged against, in % of the way
        bool hunting = false;        // after it came within the band it kept swinging, beyond noise
        double huntingAmplitude = 0; // ... by this much (the tail's standard deviation)
        double settlingMs = 0;       // from the step
        double settlingMsPm = 0;
        int samplesToSettle = 0;
        double steadyStateErrorPct = 0; // how far short of the target it rests, in % of the step
                                        // (0 when it did not come to rest)
        double intervalMedianMs = 0;
        double intervalMaxMs = 0;

        // Settled within three samples: the line is too slow to show this loop.
        bool tooFastForLine() const { return settled && samplesToSettle <= 3; }
    };

    // from: the value before the step (as measured); target: what was asked for; stepPm: how
    // uncertain the moment of the step itself is (half the exchange that sent it); noise: the
    // standard deviation of the reading at rest, when it was measured (then the band is no
    // narrower than three of it, the peak is taken past single noisy samples, and a tail that
    // swings by more than twice the noise is hunting, not settled).
    static Figures analyse(const std::vector<Sample>& samples, double from, double target,
                           double stepPmMs = 0, double noise = 0);

    static constexpr double SettlingBand = 0.02;
    static constexpr double WidestBand = 0.05;
};
