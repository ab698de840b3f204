#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace nixa {

// The smallest and largest finite value of some points and where each first
// occurs; values that are not finite have no place on a plot and are passed over.
struct ValueExtremes {
    // Empty while min > max.
    double min = HUGE_VAL;
    double max = -HUGE_VAL;
    std::uint32_t minIndex = 0;
    std::uint32_t maxIndex = 0;

    bool any() const { return min <= max; }
    void add(double value, std::size_t index)
    {
        if (!std::isfinite(value))
            return;
        if (value < min) {
            min = value;
            minIndex = static_cast<std::uint32_t>(index);
        }
        if (value > max) {
            max = value;
            maxIndex = static_cast<std::uint32_t>(index);
        }
    }
    // Points that come after those already added: on a tie the earlier index stays.
    void add(const ValueExtremes& later)
    {
        if (later.min < min) {
            min = later.min;
            minIndex = later.minIndex;
        }
        if (later.max > max) {
            max = later.max;
            maxIndex = later.maxIndex;
        }
    }
};

// What a pixel column of a plot shows of a series of values: the extremes of
// any run of them, read from a pyramid of summaries (runs of kRun values,
// then of twice as many at each level up), so a column costs about the same
// whether it holds ten values or ten million. Kept as values are appended, at
// a constant cost per value over time.
class ColumnSummariser {
public:
    static constexpr std::size_t kRun = 64;

    // The values summed up so far.
    std::size_t size() const { return m_count; }
    void clear();
    // Value number size() of the series.
    void append(double value);
    // Forgets everything from value `count` on, back to the start of its run;
    // returns where appending must go on.
    std::size_t keepBefore(std::size_t count);

    // The extremes of values [first, end) of the series, end <= size();
    // valueAt(i) reads value i, for the few ends that do not fill a run.
    template <class ValueAt>
    ValueExtremes extremes(std::size_t first, std::size_t end, ValueAt&& valueAt) const;

private:
    // m_levels[0] holds every run, the last perhaps partial; the levels above
    // only whole ones.
    std::vector<std::vector<ValueExtremes>> m_levels;
    std::size_t m_count = 0;
};

template <class ValueAt>
ValueExtremes ColumnSummariser::extremes(std::size_t first, std::size_t end, ValueAt&& valueAt) const
{
    ValueExtremes head;
    if (end <= first)
        return head;
    // Runs that lie wholly inside, if there are any worth reading.
    const std::size_t runFirst = (first + kRun - 1) / kRun;
    const std::size_t runEnd = end / kRun;
    if (runEnd <= runFirst || end - first < 2 * kRun) {
        for (std::size_t i = first; i < end; ++i)
            head.add(valueAt(i), i);
        return head;
    }
    for (std::size_t i = first; i < runFirst * kRun; ++i)
        head.add(valueAt(i), i);
    // Up the pyramid from both ends: what is taken on the right comes later,
    // so it is kept aside and added last, in order.
    std::array<const ValueExtremes*, 2 * 64> right{};
    std::size_t rightCount = 0;
    std::size_t a = runFirst;
    std::size_t b = runEnd;
    for (std::size_t level = 0; a < b; ++level) {
        const std::vector<ValueExtremes>& runs = m_levels[level];
        if (a % 2 != 0 || a + 1 == b)
            head.add(runs[a++]);
        if (a < b && b % 2 != 0)
            right[rightCount++] = &runs[--b];
        if (a < b && (a + 2 > b || level + 1 == m_levels.size())) {
            for (; a < b; ++a)
                head.add(runs[a]);
        }
        a /= 2;
        b /= 2;
    }
    while (rightCount > 0)
        head.add(*right[--rightCount]);
    for (std::size_t i = runEnd * kRun; i < end; ++i)
        head.add(valueAt(i), i);
    return head;
}

}  // namespace nixa
