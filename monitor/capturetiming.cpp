// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/capturetiming.h"

#include <algorithm>

void CaptureTiming::add(std::int64_t ns)
{
    // The first sweep only sets the start; intervals begin with the second.
    if (count++ == 0) {
        first = last = ns;
        return;
    }
    const std::int64_t interval = ns - last;
    last = ns;
    largest = std::max(largest, interval);
    // The bins are allocated at the second sweep, so a cleared or one-sweep timing holds no bins.
    if (bins.empty())
        bins.assign(Bins, 0);
    // A negative interval is counted in bin 0, but it still reaches largest unchanged. Intervals
    // of 100 ms or more go to beyond.
    const std::int64_t bin = std::max<std::int64_t>(interval, 0) / BinNs;
    if (bin < std::int64_t(Bins))
        ++bins[std::size_t(bin)];
    else
        beyond.push_back(interval);
}

void CaptureTiming::clear()
{
    *this = CaptureTiming();
}

double CaptureTiming::seconds() const
{
    return double(last - first) / 1e9;
}

double CaptureTiming::medianIntervalMs() const
{
    if (count < 2)
        return 0;
    // Of N intervals in order, the one at N / 2.
    std::int64_t wanted = (count - 1) / 2;
    for (std::size_t bin = 0; bin < bins.size(); ++bin) {
        if (wanted < std::int64_t(bins[bin]))
            return (double(bin) + 0.5) * double(BinNs) / 1e6;
        wanted -= bins[bin];
    }
    // Works on a copy, since nth_element reorders and this method is const.
    std::vector<std::int64_t> longer = beyond;
    std::nth_element(longer.begin(), longer.begin() + wanted, longer.end());
    return double(longer[std::size_t(wanted)]) / 1e6;
}
