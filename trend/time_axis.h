#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nixa {

// One labelled mark of the time axis. Labels are UTC; a label whose date is
// not the previous mark's carries that date on a second line ("08:00\n2017-05-29").
struct TimeTick {
    std::int64_t seconds = 0;  // since 1970-01-01 00:00:00 UTC
    std::string label;
};

// The marks between from and to (seconds since 1970, UTC) for an axis `width`
// pixels wide, at least minSpacing pixels apart on average: the smallest of the
// usual steps (1 s ... 12 h, days, a week, months, years) that fits, on round
// instants of that step. Seconds show as hh:mm:ss, minutes and hours as hh:mm,
// days as yyyy-MM-dd, months as yyyy-MM, years as yyyy.
std::vector<TimeTick> TimeAxisTicks(double from, double to, int width, int minSpacing = 80);

// Round values for a value axis from low to high, about `count` of them.
std::vector<double> ValueAxisTicks(double low, double high, int count);

// "yyyy-MM-dd hh:mm:ss" of an instant, UTC.
std::string UtcText(std::int64_t seconds);

}  // namespace nixa
