// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/stepresponse.h"

#include <algorithm>
#include <cmath>

namespace {

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    if (values.size() % 2 == 1)
        return *middle;
    const double upper = *middle;
    const double lower = *std::max_element(values.begin(), middle);
    return (lower + upper) / 2;
}

} // namespace

StepResponse::Figures StepResponse::analyse(const std::vector<Sample>& samples, double from,
                                            double target, double stepPmMs, double noise)
{
    Figures figures;
    figures.from = from;
    figures.target = target;
    std::vector<Sample> after;
    for (const Sample& sample : samples)
        if (sample.ms >= 0)
            after.push_back(sample);
    if (after.size() < 5) {
        figures.problem = QStringLiteral("too few samples after the step");
        return figures;
    }

    std::vector<double> intervals;
    for (std::size_t i = 1; i < after.size(); ++i)
        intervals.push_back(after[i].ms - after[i - 1].ms);
    figures.intervalMedianMs = median(intervals);
    figures.intervalMaxMs = *std::max_element(intervals.begin(), intervals.end());

    // Where it came to rest: the last fifth of the samples, by their median, which noise and a
    // last wobble do not move.
    std::vector<double> tail;
    for (std::size_t i = after.size() - std::max<std::size_t>(3, after.size() / 5);
         i < after.size(); ++i)
        tail.push_back(after[i].value);
    figures.finalValue = median(tail);
    const double way = figures.finalValue - from;
    if (std::abs(way) < 1e-9 || std::abs(way) < 0.02 * std::abs(target - from)) {
        figures.problem = QStringLiteral("the response did not move");
        return figures;
    }
    // The way gone as a fraction, 0 before the step, 1 at rest.
    const auto part = [&](std::size_t i) { return (after[i].value - from) / way; };
    const double band =
        std::clamp(3 * noise / std::abs(way), SettlingBand, std::max(SettlingBand, WidestBand));
    figures.bandPct = band * 100;

    // With noise on the reading, each sample is judged by the median of the five around it: a
    // lone noisy sample is not the response leaving the band.
    const auto judged = [&](std::size_t i) {
        if (noise <= 0 || i < 2 || i + 2 >= after.size())
            return part(i);
        double five[] = {part(i - 2), part(i - 1), part(i), part(i + 1), part(i + 2)};
        std::sort(std::begin(five), std::end(five));
        return five[2];
    };
    // Settled from the last sample outside the band on: between it and the next one.
    std::size_t lastOut = after.size();
    for (std::size_t i = after.size(); i-- > 0;) {
        if (std::abs(judged(i) - 1.0) > band) {
            lastOut = i;
            break;
        }
    }
    if (lastOut + 1 >= after.size() && lastOut != after.size()) {
        figures.settled = false;
        figures.settlingMs = after.back().ms;
        figures.settlingMsPm = 0;
    } else {
        figures.settled = true;
        const std::size_t in = lastOut == after.size() ? 0 : lastOut + 1;
        const double before = in == 0 ? 0.0 : after[in - 1].ms;
        figures.settlingMs = (before + after[in].ms) / 2;
        figures.settlingMsPm = (after[in].ms - before) / 2 + stepPmMs;
        figures.samplesToSettle = int(in) + 1;
    }
    // Not at rest either when it keeps swinging about where it ends: the spread of the last
    // fifth, crossing its middle again and again, beyond twice the noise of the reading at rest
    // (and a quarter of the usual band).
    const std::size_t fifth = std::max<std::size_t>(8, after.size() / 5);
    if (after.size() >= fifth + 1) {
        double sum = 0, squares = 0;
        for (std::size_t i = after.size() - fifth; i < after.size(); ++i) {
            sum += after[i].value;
            squares += after[i].value * after[i].value;
        }
        const double n = double(fifth);
        const double mean = sum / n;
        const double spread = std::sqrt(std::max(0.0, squares / n - mean * mean));
        int crossings = 0;
        for (std::size_t i = after.size() - fifth + 1; i < after.size(); ++i)
            crossings += (after[i].value > mean) != (after[i - 1].value > mean) ? 1 : 0;
        const double allowed = std::max(2 * noise, 0.25 * SettlingBand * std::abs(way));
        if (spread > allowed && crossings >= 4) {
            figures.hunting = true;
            figures.huntingAmplitude = spread;
            figures.settled = false;
            figures.settlingMs = after.back().ms;
            figures.settlingMsPm = 0;
        }
    }
    // A response still on its way at the end has no place of rest: its rise and overshoot are
    // measured against the target, and it has no error at rest.
    const double reference =
        figures.settled || std::abs(target - from) < 1e-9 ? way : target - from;
    figures.steadyStateErrorPct = figures.settled && std::abs(target - from) > 0
                                      ? (target - figures.finalValue) / (target - from) * 100.0
                                      : 0;
    const auto toward = [&](std::size_t i) { return (after[i].value - from) / reference; };

    // When a fraction of the way was first reached: between the two samples around it (the
    // uncertainty is half their distance); as early as the first sample if it was already there.
    const auto reached = [&](double fraction, double* pm) {
        for (std::size_t i = 0; i < after.size(); ++i) {
            if (toward(i) < fraction)
                continue;
            if (i == 0) {
                *pm = after[0].ms / 2;
                return after[0].ms / 2;
            }
            const double before = toward(i - 1);
            const double share = (fraction - before) / (toward(i) - before);
            *pm = (after[i].ms - after[i - 1].ms) / 2;
            return after[i - 1].ms + share * (after[i].ms - after[i - 1].ms);
        }
        *pm = 0;
        return -1.0;
    };
    double pm10 = 0, pm90 = 0;
    const double t10 = reached(0.1, &pm10);
    const double t90 = reached(0.9, &pm90);
    if (t10 < 0 || t90 < 0) {
        figures.problem =
            figures.settled
                ? QStringLiteral("the response never came within 10 % of where it rests")
                : QStringLiteral("the response did not reach 90 % of the step and did not come "
                                 "to rest: capture longer");
        return figures;
    }
    figures.riseMs = t90 - t10;
    figures.riseMsPm = pm10 + pm90;

    // With noise on the reading, the peak is that of the mean over a quarter of the rise: one
    // sample's noise does not make an overshoot, and a true overshoot, as long as the rise, is
    // hardly lowered.
    const int half = noise > 0 && figures.intervalMedianMs > 0
                         ? std::clamp(int(figures.riseMs / 8 / figures.intervalMedianMs), 0, 12)
                         : 0;
    const auto smoothed = [&](std::size_t i) {
        const std::size_t a = i >= std::size_t(half) ? i - half : 0;
        const std::size_t b = std::min(after.size() - 1, i + half);
        double sum = 0;
        for (std::size_t k = a; k <= b; ++k)
            sum += toward(k);
        return sum / double(b - a + 1);
    };
    std::size_t peak = 0;
    for (std::size_t i = 1; i < after.size(); ++i)
        if (smoothed(i) > smoothed(peak))
            peak = i;
    figures.overshootPct = std::max(0.0, (smoothed(peak) - 1.0) * 100.0);
    figures.peakMs = after[peak].ms;
    figures.peakMsPm =
        (peak > 0 ? (after[peak].ms - after[peak - 1].ms) / 2 : after[peak].ms / 2) + stepPmMs;
    figures.valid = true;
    return figures;
}
