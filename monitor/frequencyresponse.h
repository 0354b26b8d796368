// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <vector>

// The arithmetic of a stepped-sine sweep: gain and phase of a loop's actual value against its
// target at one frequency, from samples taken at uneven times, and the figures of a whole
// sweep. Each sample is stamped with when the module took it (a written target holds from then
// until the next write), so the line's own delay is not in the phase.
class FrequencyResponse
{
public:
    struct Sample
    {
        double s; // seconds
        double value;
    };

    struct Point
    {
        double hz = 0;
        double gainDb = 0;
        double phaseDeg = 0;  // of the actual value against the target; lag is negative
        double coherence = 0; // how much of the response's variation is at this frequency, 0-1
        bool valid = false;   // both sines could be measured
        bool steady = true;   // the response had stopped changing when it was measured
        // How uncertain the measured sine is from the noise around it, relative to its size.
        double spread = 0;
    };

    struct Figures
    {
        std::optional<double> bandwidthHz; // the first fall through -3 dB; none within the sweep
        double peakDb = 0;
        double peakHz = 0;
        std::optional<double> phaseAtBandwidthDeg;
    };

    // Log-spaced frequencies from one to the other, both included.
    static std::vector<double> frequencies(double fromHz, double toHz, int points);

    // The point at hz over [fromS, toS] (whole periods): target is every write in time order
    // (the one before fromS included, as it holds into the window), actual every reading. The
    // target's component at hz is taken from the held values exactly; the actual's is fitted
    // (offset, drift and the sine) by least squares, which uneven sampling does not bias.
    static Point measure(double hz, const std::vector<Sample>& target,
                         const std::vector<Sample>& actual, double fromS, double toS);

    // Two successive measurements of one frequency agree, within what the noise allows: the
    // response is steady.
    static bool agree(const Point& a, const Point& b);

    // Phases made continuous from one point to the next, starting within (-180, 180].
    static void unwrap(std::vector<Point>& points);
    static Figures figures(const std::vector<Point>& points);

    static constexpr double AgreeDb = 0.3;
    static constexpr double AgreeDeg = 3.0;
};
