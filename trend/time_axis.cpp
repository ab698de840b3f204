/*
 * Chooses and labels the marks of a UTC time axis and of a value axis. TimeAxisTicks takes the
 * smallest table step whose mark count fits the width. It then lays marks on round instants:
 * multiples of seconds or days, Mondays for weeks, and month starts counted from 1970-01 for
 * months and years. Floor division keeps days and months right before 1970.
 */
#include "trend/time_axis.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace nixa {

namespace {

using namespace std::chrono;

enum class Unit { Second, Day, Month, Year };

// The nominal length only ranks steps; months and years are placed on the calendar, not by it.
struct Step {
    Unit unit;
    std::int64_t count;   // of seconds, days, months or years
    double nominal;       // its length in seconds, for choosing
};

constexpr double kDay = 86400;
constexpr double kMonth = 30.436875 * kDay;
constexpr double kYear = 365.2425 * kDay;

// Ordered by nominal length, so the first that fits is the smallest.
constexpr std::array kSteps = {
    Step{Unit::Second, 1, 1},          Step{Unit::Second, 2, 2},         Step{Unit::Second, 5, 5},
    Step{Unit::Second, 10, 10},        Step{Unit::Second, 15, 15},       Step{Unit::Second, 30, 30},
    Step{Unit::Second, 60, 60},        Step{Unit::Second, 120, 120},     Step{Unit::Second, 300, 300},
    Step{Unit::Second, 600, 600},      Step{Unit::Second, 900, 900},     Step{Unit::Second, 1800, 1800},
    Step{Unit::Second, 3600, 3600},    Step{Unit::Second, 7200, 7200},   Step{Unit::Second, 10800, 10800},
    Step{Unit::Second, 21600, 21600},  Step{Unit::Second, 43200, 43200}, Step{Unit::Day, 1, kDay},
    Step{Unit::Day, 2, 2 * kDay},      Step{Unit::Day, 7, 7 * kDay},     Step{Unit::Month, 1, kMonth},
    Step{Unit::Month, 2, 2 * kMonth},  Step{Unit::Month, 3, 3 * kMonth}, Step{Unit::Month, 6, 6 * kMonth},
    Step{Unit::Year, 1, kYear},
};

// Rounds toward negative infinity where / truncates: FloorDiv(-1, 86400) is -1, so one second
// before 1970 falls on 1969-12-31.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::string DateText(const year_month_day& date)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()));
    return text;
}

year_month_day DateOf(std::int64_t seconds) { return year_month_day{sys_days{days{FloorDiv(seconds, 86400)}}}; }

std::int64_t SecondsOf(const year_month_day& date) { return sys_days{date}.time_since_epoch().count() * std::int64_t{86400}; }

// Months since 1970-01 and back.
std::int64_t MonthIndex(const year_month_day& date)
{
    return (static_cast<int>(date.year()) - 1970) * std::int64_t{12} + static_cast<unsigned>(date.month()) - 1;
}
std::int64_t MonthStart(std::int64_t index)
{
    const std::int64_t year = 1970 + FloorDiv(index, 12);
    const auto month = static_cast<unsigned>(index - FloorDiv(index, 12) * 12 + 1);
    return SecondsOf(year_month_day{std::chrono::year{static_cast<int>(year)}, std::chrono::month{month}, day{1}});
}

// Nice steps for years beyond one: 1, 2, 5, 10, 20, 50 ...
std::int64_t YearStep(double span, int marks)
{
    for (std::int64_t power = 1;; power *= 10) {
        for (const std::int64_t factor : {1, 2, 5}) {
            // Returns the first of 1, 2 or 5 times a power of ten whose marks fit, or stops at the
            // power cap. Example: 30 years on 5 marks gives 10.
            if (span / (static_cast<double>(factor * power) * kYear) <= marks || power >= 100000000)
                return factor * power;
        }
    }
}

}  // namespace

std::string UtcText(std::int64_t seconds)
{
    // Seconds into the day, 0 to 86399 even before 1970.
    const std::int64_t inDay = seconds - FloorDiv(seconds, 86400) * 86400;
    char text[16];
    std::snprintf(text, sizeof text, " %02d:%02d:%02d", static_cast<int>(inDay / 3600), static_cast<int>(inDay / 60 % 60),
                  static_cast<int>(inDay % 60));
    return DateText(DateOf(seconds)) + text;
}

std::vector<TimeTick> TimeAxisTicks(double from, double to, int width, int minSpacing)
{
    std::vector<TimeTick> ticks;
    if (!(to > from) || width <= 0 || minSpacing <= 0)
        return ticks;
    const double span = to - from;
    const int marks = std::max(1, width / minSpacing);
    Step step = kSteps.back();
    for (const Step& candidate : kSteps) {
        // Example: 6 h over 800 px at 80 px allows 10 marks; 30 min would need 12, so 1 h is
        // chosen.
        if (span / candidate.nominal <= marks) {
            step = candidate;
            break;
        }
    }
    if (step.unit == Unit::Year)
        step.count = YearStep(span, marks);

    const auto first = static_cast<std::int64_t>(std::ceil(from));
    const auto last = static_cast<std::int64_t>(std::floor(to));
    std::vector<std::int64_t> instants;
    switch (step.unit) {
    case Unit::Second:
    case Unit::Day: {
        std::int64_t length = step.unit == Unit::Day ? step.count * 86400 : step.count;
        // Weeks start on Monday (1970-01-05 was one).
        const std::int64_t origin = step.count == 7 && step.unit == Unit::Day ? 4 * 86400 : 0;
        // The first instant at or after first that is origin plus a multiple of length. Example:
        // first = 100 and length 60 give 120.
        for (std::int64_t t = FloorDiv(first - origin + length - 1, length) * length + origin; t <= last; t += length)
            instants.push_back(t);
        break;
    }
    case Unit::Month:
    case Unit::Year: {
        const std::int64_t months = step.unit == Unit::Year ? step.count * 12 : step.count;
        // Aligned to multiples of the step counted from 1970-01, so quarters start in January,
        // April, July and October; earlier months are skipped below.
        std::int64_t index = FloorDiv(MonthIndex(DateOf(first)), months) * months;
        for (std::int64_t t = MonthStart(index); t <= last; t = MonthStart(index += months)) {
            if (t >= first)
                instants.push_back(t);
        }
        break;
    }
    }

    std::string previousDate;
    for (const std::int64_t t : instants) {
        const year_month_day date = DateOf(t);
        std::string label;
        if (step.unit == Unit::Second) {
            const std::string full = UtcText(t);
            // From character 11 on, UtcText holds the time: all of it under a minute's step, hh:mm
            // otherwise. The date is added on the first mark and wherever the day changes.
            label = full.substr(11, step.count < 60 ? 8 : 5);
            const std::string dateText = full.substr(0, 10);
            if (dateText != previousDate)
                label += '\n' + dateText;
            previousDate = dateText;
        } else if (step.unit == Unit::Day) {
            label = DateText(date);
        } else if (step.unit == Unit::Month) {
            label = DateText(date).substr(0, 7);
        } else {
            label = DateText(date).substr(0, 4);
        }
        ticks.push_back({t, label});
    }
    return ticks;
}

std::vector<double> ValueAxisTicks(double low, double high, int count)
{
    std::vector<double> ticks;
    if (!(high > low) || count < 1 || !std::isfinite(low) || !std::isfinite(high))
        return ticks;
    const double rough = (high - low) / count;
    // The first of 1, 2, 5 or 10 times the power of ten at or below rough that is not under it.
    // Example: 0 to 7 in 5 gives rough 1.4 and step 2.
    const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
    double step = magnitude;
    for (double factor : {1.0, 2.0, 5.0, 10.0}) {
        step = factor * magnitude;
        if (step >= rough)
            break;
    }
    // The tolerance keeps a mark at high despite rounding, and a value that close to zero is
    // written as exactly 0.
    for (double v = std::ceil(low / step) * step; v <= high + step * 1e-9; v += step)
        ticks.push_back(std::abs(v) < step * 1e-9 ? 0.0 : v);
    return ticks;
}

}  // namespace nixa
