// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <vector>

// The pace of a capture, kept as it goes in constant memory, however long it runs: the number
// of sweeps, their span, the largest interval and the median interval (to the microsecond).
class CaptureTiming
{
public:
    // The arrival of a sweep's first reply, in ns; later than the one before.
    void add(std::int64_t ns);
    void clear();

    std::int64_t sweeps() const { return count; }
    double seconds() const;
    double medianIntervalMs() const;
    double maxIntervalMs() const { return double(largest) / 1e6; }

private:
    // Intervals up to 100 ms are counted in microsecond bins; the rare longer ones kept whole.
    static constexpr std::int64_t BinNs = 1000;
    static constexpr std::size_t Bins = 100000;

    std::vector<std::uint32_t> bins;
    std::vector<std::int64_t> beyond;
    std::int64_t count = 0;
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::int64_t largest = 0;
};
