// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/frequencyresponse.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>

namespace {

using Complex = std::complex<double>;
constexpr double Pi = 3.14159265358979323846;

// Solves a small symmetric system by elimination with pivoting; false when it is singular.
template <std::size_t N>
bool solve(std::array<std::array<double, N + 1>, N> m, std::array<double, N>* x)
{
    // This is Gauss–Jordan elimination: each pivot clears its column in every other row, so the
    // matrix ends up diagonal. The matrix is taken by value, so the caller's normal matrix is
    // unchanged.
    for (std::size_t col = 0; col < N; ++col) {
        std::size_t pivot = col;
        for (std::size_t row = col + 1; row < N; ++row)
            if (std::abs(m[row][col]) > std::abs(m[pivot][col]))
                pivot = row;
        // A pivot below 1e-12 is treated as singular, for example when too few distinct sample
        // times leave columns dependent.
        if (std::abs(m[pivot][col]) < 1e-12)
            return false;
        std::swap(m[col], m[pivot]);
        for (std::size_t row = 0; row < N; ++row) {
            if (row == col)
                continue;
            const double f = m[row][col] / m[col][col];
            for (std::size_t k = col; k <= N; ++k)
                m[row][k] -= f * m[col][k];
        }
    }
    for (std::size_t i = 0; i < N; ++i)
        (*x)[i] = m[i][N] / m[i][i];
    return true;
}

// fmod keeps the sign of its argument; these steps bring the result into (-180, 180]. For example,
// 540 becomes 180 and -190 becomes 170.
double wrap(double deg)
{
    deg = std::fmod(deg, 360.0);
    if (deg > 180)
        deg -= 360;
    if (deg <= -180)
        deg += 360;
    return deg;
}

// Where between two points a value crosses, on a logarithmic frequency scale.
double crossingHz(double hzA, double a, double hzB, double b, double level)
{
    // This interpolates linearly in log frequency. Example: -2 dB at 10 Hz and -4 dB at 20 Hz
    // cross -3 dB at f = 0.5, which gives sqrt(200) ≈ 14.14 Hz.
    const double f = (a - level) / (a - b);
    return std::exp(std::log(hzA) + f * (std::log(hzB) - std::log(hzA)));
}

} // namespace

std::vector<double> FrequencyResponse::frequencies(double fromHz, double toHz, int points)
{
    std::vector<double> result;
    // Too few points or a non-positive bound give only fromHz.
    if (points <= 1 || fromHz <= 0 || toHz <= 0) {
        result.push_back(fromHz);
        return result;
    }
    const double ratio = std::log(toHz / fromHz) / (points - 1);
    for (int i = 0; i < points; ++i)
        result.push_back(i == points - 1 ? toHz : fromHz * std::exp(ratio * i));
    return result;
}

FrequencyResponse::Point FrequencyResponse::measure(double hz, const std::vector<Sample>& target,
                                                    const std::vector<Sample>& actual, double fromS,
                                                    double toS)
{
    Point point;
    point.hz = hz;
    const double w = 2 * Pi * hz;
    const double span = toS - fromS;
    if (!(span > 0) || !(hz > 0))
        return point;

    // The target as held: each write's value from its moment to the next's, integrated exactly.
    Complex x;
    for (std::size_t i = 0; i < target.size(); ++i) {
        const double a = std::max(target[i].s, fromS);
        const double b = std::min(i + 1 < target.size() ? target[i + 1].s : toS, toS);
        // Writes lying wholly before or after the window add nothing.
        if (b <= a)
            continue;
        // The integral of exp(-iwt) from a to b.
        x += target[i].value * (std::exp(Complex(0, -w * a)) - std::exp(Complex(0, -w * b))) /
             Complex(0, w);
    }
    // Scaling by 2/span makes a held A·cos(wt) + B·sin(wt) over whole periods come out as A - iB,
    // the same form as y below.
    x *= 2 / span;

    // The actual value: c0 + c1 t + a cos(wt) + b sin(wt), by least squares.
    std::array<std::array<double, 5>, 4> normal{};
    const double mid = (fromS + toS) / 2;
    int used = 0;
    for (const Sample& sample : actual) {
        if (sample.s < fromS || sample.s > toS)
            continue;
        // Centering the drift at the window's middle and dividing by span keeps its column near
        // the size of the others, which helps the elimination.
        const std::array<double, 4> basis{1.0, (sample.s - mid) / span, std::cos(w * sample.s),
                                          std::sin(w * sample.s)};
        for (std::size_t r = 0; r < 4; ++r) {
            for (std::size_t c = 0; c < 4; ++c)
                normal[r][c] += basis[r] * basis[c];
            normal[r][4] += basis[r] * sample.value;
        }
        ++used;
    }
    std::array<double, 4> c{};
    // At least six samples are needed for the four unknowns; with fewer, or a singular system, the
    // point stays invalid.
    if (used < 6 || !solve<4>(normal, &c))
        return point;
    // The sine's coefficients in the same form as x, so that y / x is the response.
    const Complex y(c[2], -c[3]);

    double residual = 0;
    for (const Sample& sample : actual) {
        if (sample.s < fromS || sample.s > toS)
            continue;
        const double fitted = c[0] + c[1] * (sample.s - mid) / span +
                              c[2] * std::cos(w * sample.s) + c[3] * std::sin(w * sample.s);
        residual += (sample.value - fitted) * (sample.value - fitted);
    }
    residual /= used;
    const double sinePower = std::norm(y) / 2;
    // Example: a fitted amplitude of 2 has power 2; with a mean squared residual of 0.5, the
    // coherence is 0.8.
    point.coherence = sinePower + residual > 0 ? sinePower / (sinePower + residual) : 0;
    point.spread = std::abs(y) > 0 ? std::sqrt(2 * residual / used) / std::abs(y) : 0;

    // A target or response with no component at hz gives no ratio; the point keeps its coherence
    // and spread but stays invalid.
    if (std::abs(x) <= 0 || std::abs(y) <= 0)
        return point;
    const Complex h = y / x;
    point.gainDb = 20 * std::log10(std::abs(h));
    point.phaseDeg = std::arg(h) * 180 / Pi;
    point.valid = true;
    return point;
}

bool FrequencyResponse::agree(const Point& a, const Point& b)
{
    if (!a.valid || !b.valid)
        return false;
    // Three spreads of each: what noise alone makes two measurements differ by.
    const double spread = 3 * (a.spread + b.spread);
    // A relative spread converts to dB by 20/ln 10 ≈ 8.686 and to degrees by 57.3 per radian. The
    // tolerance is never tighter than AgreeDb or AgreeDeg. The phase difference is wrapped, so
    // 179° and -179° differ by 2°.
    return std::abs(a.gainDb - b.gainDb) <= std::max(AgreeDb, 8.686 * spread) &&
           std::abs(wrap(a.phaseDeg - b.phaseDeg)) <= std::max(AgreeDeg, 57.3 * spread);
}

void FrequencyResponse::unwrap(std::vector<Point>& points)
{
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (i == 0) {
            points[i].phaseDeg = wrap(points[i].phaseDeg);
            continue;
        }
        const double previous = points[i - 1].phaseDeg;
        // Each phase is moved by whole turns to within 180° of the one before. For example, 170
        // followed by -170 becomes 170 followed by 190.
        points[i].phaseDeg = previous + wrap(points[i].phaseDeg - previous);
    }
}

FrequencyResponse::Figures FrequencyResponse::figures(const std::vector<Point>& points)
{
    Figures figures;
    bool first = true;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Point& p = points[i];
        if (!p.valid)
            continue;
        // The first valid point sets the peak, so negative gains are found too. With no valid
        // point, the peak stays at 0 dB and 0 Hz.
        if (first || p.gainDb > figures.peakDb) {
            figures.peakDb = p.gainDb;
            figures.peakHz = p.hz;
        }
        first = false;
    }
    constexpr double Level = -3.0;
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        const Point& a = points[i];
        const Point& b = points[i + 1];
        // Only adjacent pairs where both points are valid count, and only a fall from above -3 dB
        // to at or below it.
        if (!a.valid || !b.valid || !(a.gainDb > Level && b.gainDb <= Level))
            continue;
        const double hz = crossingHz(a.hz, a.gainDb, b.hz, b.gainDb, Level);
        figures.bandwidthHz = hz;
        const double f = std::log(hz / a.hz) / std::log(b.hz / a.hz);
        // The phase is interpolated at the same log-frequency fraction as the crossing.
        figures.phaseAtBandwidthDeg = a.phaseDeg + f * (b.phaseDeg - a.phaseDeg);
        break;
    }
    return figures;
}
