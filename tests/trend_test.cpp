// The trend view's parts without widgets: receive instants, the series beside
// the store, decimation by pixel column with gaps, the axes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "decoder/frame_store.h"
#include "decoder/receive_time.h"
#include "trend/decimation.h"
#include "trend/time_axis.h"
#include "trend/trend_data.h"

namespace nixa {
namespace {

// Parses a receive time and dereferences the result unchecked, so it is only for texts known to be
// valid; "2017-05-29 11:16:00" gives 1496056560.
std::int64_t At(const char* text) { return *ReceiveUtcSeconds(text); }

// Only the full "YYYY-MM-DD HH:MM:SS" form of a real instant is accepted; 2016 is a leap year so
// its February 29 reads, while 2017's is rejected.
TEST(ReceiveUtcSeconds, ReadsOnlyWholeValidTimes)
{
    EXPECT_EQ(ReceiveUtcSeconds("1970-01-01 00:00:00"), 0);
    EXPECT_EQ(ReceiveUtcSeconds("2017-05-29 11:16:00"), 1496056560);
    // One second before 2016-03-01 00:00:00, the last second of the leap day.
    EXPECT_EQ(ReceiveUtcSeconds("2016-02-29 23:59:59"), 1456790399);
    // Rejected in turn: empty, date only, no seconds, a day 2017 lacks, a 'T' separator, month 13,
    // hour 24, and a one-digit minute with a trailing space.
    for (const char* bad : {"", "2017-05-29", "2017-05-29 11:16", "2017-02-29 00:00:00", "2017-05-29T11:16:00",
                            "2017-13-01 00:00:00", "2017-05-29 24:00:00", "2017-05-29 11:6:00 "}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ReceiveUtcSeconds(bad));
    }
    // The ISO form of the same instant uses 'T' and a trailing 'Z', unlike the receive form above.
    EXPECT_EQ(IsoUtcText(1496056560), "2017-05-29T11:16:00Z");
}

// Milliseconds where the instant has any, so that a whole second reads as before.
TEST(IsoUtcMsText, KeepsMillisecondsWhereThereAreAny)
{
    // A negative millisecond reads as the last millisecond of 1969, so the split into seconds
    // rounds down rather than toward zero; the largest row is the last millisecond of year 9999.
    const struct {
        std::int64_t ms;
        const char* text;
    } rows[] = {
        {1496056560000, "2017-05-29T11:16:00Z"},     {1496056560250, "2017-05-29T11:16:00.250Z"},
        {1496056560005, "2017-05-29T11:16:00.005Z"}, {0, "1970-01-01T00:00:00Z"},
        {-1, "1969-12-31T23:59:59.999Z"},            {253402300799999, "9999-12-31T23:59:59.999Z"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(IsoUtcMsText(row.ms), row.text);
    }
}

// A million points one second apart over 0..1e6 in 800 columns gives 1250 points per column; the
// spike at 612345 falls in column 489 (612345 / 1250 ≈ 489.9).
TEST(Decimation, KeepsEachColumnsExtremesAndASingleSpike)
{
    const std::size_t count = 1000000;
    std::vector<std::int64_t> times(count);
    std::vector<double> values(count, 7.0);
    for (std::size_t i = 0; i < count; ++i)
        times[i] = static_cast<std::int64_t>(i);
    values[612345] = 15.0;
    values[12] = -3.0;
    const auto columns = Decimate(times, values, 0, static_cast<double>(count), 800);
    ASSERT_EQ(columns.size(), 800u);
    int spikes = 0;
    std::size_t covered = 0;
    for (const PixelColumn& column : columns) {
        // The columns' index ranges must account for every point: their lengths add up to the
        // count.
        covered += column.lastIndex - column.firstIndex + 1;
        // Exactly one column may report the spike as its maximum, however the columns split the
        // points.
        spikes += column.max == 15.0;
        if (column.firstIndex <= 612345 && 612345 <= column.lastIndex) {
            EXPECT_EQ(column.max, 15.0);
        }
    }
    EXPECT_EQ(spikes, 1);
    EXPECT_EQ(covered, count);
    EXPECT_EQ(columns.front().min, -3.0);
    // The same with the values summed up, as the plot reads them, at any width.
    ColumnSummariser summary;
    for (const double value : values)
        summary.append(value);
    for (const int width : {1, 7, 800, 4000}) {
        SCOPED_TRACE(width);
        const auto plain = Decimate(times, values, 0, static_cast<double>(count), width);
        const auto summed = Decimate(times, values, 0, static_cast<double>(count), width, &summary);
        ASSERT_EQ(plain.size(), summed.size());
        for (std::size_t k = 0; k < plain.size(); ++k) {
            EXPECT_EQ(plain[k].min, summed[k].min);
            EXPECT_EQ(plain[k].max, summed[k].max);
        }
        EXPECT_EQ(std::count_if(summed.begin(), summed.end(), [](const PixelColumn& c) { return c.max == 15.0; }), 1);
    }
    // first is the column's first value: index 0 holds 7.0, while the -3.0 at index 12 shows only
    // as the minimum.
    EXPECT_EQ(columns.front().first, 7.0);
    EXPECT_EQ(columns[489].x, 489);
}

// The pyramid against a plain scan, over ranges of every shape: inside one
// run, across many, up to the last partial run, with values that are not
// finite, repeated extremes (the first one counts), and after the tail was
// forgotten and appended anew.
TEST(ColumnSummariser, AgreesWithAPlainScan)
{
    // A linear congruential sequence from seed 7 gives repeatable values 0..49, so ties are common
    // and which index counts as the extreme is tested.
    std::vector<double> values(5000);
    std::uint32_t seed = 7;
    for (std::size_t i = 0; i < values.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        values[i] = static_cast<double>((seed >> 16) % 50);
    }
    // One NaN, then +inf and -inf at 700 and 701, then a block of 200 NaNs from 1024.
    values[3] = std::nan("");
    values[700] = HUGE_VAL;
    values[701] = -HUGE_VAL;
    for (std::size_t i = 1024; i < 1024 + 200; ++i)
        values[i] = std::nan("");  // whole runs of nothing
    // extremes is given this accessor to the raw values alongside the summary.
    auto at = [&values](std::size_t i) { return values[i]; };
    ColumnSummariser summary;
    for (const double value : values)
        summary.append(value);
    auto check = [&](std::size_t first, std::size_t end) {
        // The reference: each value added one by one with its index.
        ValueExtremes plain;
        for (std::size_t i = first; i < end; ++i)
            plain.add(values[i], i);
        const ValueExtremes read = summary.extremes(first, end, at);
        // A range holding only NaN has no extremes, as the block from 1024 shows.
        ASSERT_EQ(read.any(), plain.any()) << first << ".." << end;
        if (plain.any()) {
            EXPECT_EQ(read.min, plain.min) << first << ".." << end;
            EXPECT_EQ(read.max, plain.max) << first << ".." << end;
            EXPECT_EQ(read.minIndex, plain.minIndex) << first << ".." << end;
            EXPECT_EQ(read.maxIndex, plain.maxIndex) << first << ".." << end;
        }
    };
    // Starts step by 61 and ends by 127 from the start itself, so empty ranges and many offsets of
    // both ends are checked.
    for (std::size_t first = 0; first < values.size(); first += 61)
        for (std::size_t end = first; end <= values.size(); end += 127)
            check(first, end);
    check(0, values.size());
    check(1024, 1024 + 200);
    EXPECT_FALSE(summary.extremes(1024, 1024 + 200, at).any());
    EXPECT_TRUE(summary.extremes(0, values.size(), at).any());

    // The tail from inside a run on changed, as an insertion changes it.
    values.insert(values.begin() + 3001, 99.0);
    // keepBefore(3001) cuts the summary back and returns where appending resumes; the size check
    // below shows that return value is the count kept.
    for (std::size_t i = summary.keepBefore(3001); i < values.size(); ++i)
        summary.append(values[i]);
    ASSERT_EQ(summary.size(), values.size());
    for (std::size_t first = 0; first < values.size(); first += 233)
        check(first, values.size());
    // The 99 put in at 3001 is the maximum even though +inf sits at 700, so values that are not
    // finite never become extremes.
    EXPECT_EQ(summary.extremes(0, values.size(), at).maxIndex, 3001u);
}

TEST(TimeIndex, FindsWhatASearchOfEveryTimeFinds)
{
    // Counts either side of 64 and 4096, and zero, where lower_bound must give 0.
    for (const std::size_t count : {0, 1, 64, 65, 4096, 4097, 300000}) {
        SCOPED_TRACE(count);
        std::vector<std::int64_t> times(count);
        TimeIndex index;
        for (std::size_t i = 0; i < count; ++i) {
            // Each time repeats three times and then steps by 7: indices 0..2 hold 0, 3..5 hold 7.
            times[i] = static_cast<std::int64_t>(i / 3 * 7);  // repeats and steps
            index.append(times[i]);
        }
        auto check = [&](double t) {
            // The reference: the first time not below t, compared as doubles just as t is.
            const auto expected = std::lower_bound(times.begin(), times.end(), t,
                                                   [](std::int64_t a, double b) { return static_cast<double>(a) < b; });
            EXPECT_EQ(index.firstAtOrAfter(times, t), static_cast<std::size_t>(expected - times.begin())) << t;
        };
        const double last = count == 0 ? 0.0 : static_cast<double>(times.back());
        // A step of 1 + last/997 keeps the probes near a thousand for any count.
        for (double t = -10; t <= last + 10; t += 1 + last / 997)
            check(t);
        for (const double t : {-1e300, 0.0, 6.5, 7.0, last, last + 0.5, 1e300})
            check(t);
        // A time put in among the last, as a late beacon is.
        if (count > 100) {
            // The copy of the 51st-from-last time goes in right after itself, so the times stay in
            // order and gain one repeat.
            times.insert(times.end() - 50, times[count - 51]);
            // The index is cut back and refilled from where keepBefore says, as the summariser is.
            for (std::size_t i = index.keepBefore(count - 50); i < times.size(); ++i)
                index.append(times[i]);
            for (double t = last - 400; t <= last + 2; t += 0.5)
                check(t);
        }
    }
}

// Passes with gaps over ten minutes, lone beacons, values that are not
// finite: the summaries change nothing in any column at any zoom or width.
TEST(Decimation, SummariesChangeNoColumn)
{
    std::vector<std::int64_t> times;
    std::vector<double> values;
    std::int64_t t = 1496016000;
    for (int pass = 0; pass < 40; ++pass) {
        // Every seventh pass from the fourth is a lone beacon; the others grow by 37 beacons a
        // pass.
        const int beacons = pass % 7 == 3 ? 1 : 50 + pass * 37;
        for (int b = 0; b < beacons; ++b) {
            times.push_back(t);
            // Every 97th beacon from the fifth is NaN, and every 1013th from the first jumps by
            // 30.
            values.push_back(b % 97 == 5 ? std::nan("") : std::sin(b * 0.01 + pass) * 10 + (b % 1013 == 0 ? 30 : 0));
            // After every fifth beacon the time does not advance, so the next one repeats it.
            t += b % 5 == 0 ? 0 : 20;  // some times repeat
        }
        // Odd passes end with 601 s of silence, one second past the ten minutes that break the
        // line; even ones with four hours.
        t += pass % 2 ? 601 : 4 * 3600;
    }
    ColumnSummariser summary;
    TimeIndex index;
    for (std::size_t i = 0; i < times.size(); ++i) {
        summary.append(values[i]);
        index.append(times[i]);
    }
    const double first = static_cast<double>(times.front());
    const double span = static_cast<double>(times.back()) - first;
    const struct {
        double from, to;
    } views[] = {{first - 60, first + span + 60}, {first + span * 0.3, first + span * 0.31},
                 {first + span * 0.5, first + span * 0.9}, {first + 1234.5, first + 1244.5}};
    for (const auto& view : views) {
        for (const int width : {1, 333, 1000, 2560}) {
            SCOPED_TRACE(testing::Message() << view.from - first << ".." << view.to - first << " at " << width);
            const auto plain = Decimate(times, values, view.from, view.to, width);
            const auto summed = Decimate(times, values, view.from, view.to, width, &summary, &index);
            ASSERT_EQ(plain.size(), summed.size());
            for (std::size_t k = 0; k < plain.size(); ++k) {
                const PixelColumn &a = plain[k], &b = summed[k];
                EXPECT_TRUE(a.x == b.x && a.firstIndex == b.firstIndex && a.lastIndex == b.lastIndex &&
                            a.joinsPrevious == b.joinsPrevious)
                    << k;
                // NaN never equals itself, so two NaN values count as agreeing.
                for (const auto& [x, y] : {std::pair(a.first, b.first), std::pair(a.last, b.last),
                                           std::pair(a.min, b.min), std::pair(a.max, b.max)})
                    EXPECT_TRUE(x == y || (std::isnan(x) && std::isnan(y))) << k;
            }
        }
    }
}

// Columns kept from one paint to the next are those Decimate gives afresh:
// the same view again, the whole view widening as points are appended (the
// live case), zooms and pans, a narrower plot, and the points changed under
// it (a beacon put in its place).
TEST(Decimation, KeptColumnsAreThoseOfAFreshDecimate)
{
    std::vector<std::int64_t> times;
    std::vector<double> volts, degrees;
    std::int64_t t = 1496016000;
    for (int pass = 0; pass < 30; ++pass) {
        const int beacons = pass % 7 == 3 ? 1 : 40 + pass * 41;
        for (int b = 0; b < beacons; ++b) {
            times.push_back(t);
            volts.push_back(b % 97 == 5 ? std::nan("") : std::sin(b * 0.01 + pass) * 10 + (b % 613 == 0 ? 30 : 0));
            degrees.push_back(b % 3 == 0 ? 20 : 20 + b % 11);  // ties everywhere
            t += b % 5 == 0 ? 0 : 20;
        }
        t += pass % 2 ? 601 : 4 * 3600;
    }
    const std::size_t total = times.size();
    // The store is shown half full at first and grows each step, as it does live.
    std::size_t size = total / 2;
    // Bumped only when values change in place; the keeper learns of such a change only through
    // this number passed to setView.
    std::uint64_t revision = 0;
    ColumnKeeper keeper;
    // Summaries and index are rebuilt from scratch on each call, so the keeper is the only state
    // carried between paints.
    auto check = [&](double from, double to, int width) {
        const std::span<const std::int64_t> shown(times.data(), size);
        ColumnSummariser voltSummary, degreeSummary;
        TimeIndex index;
        for (std::size_t i = 0; i < size; ++i) {
            voltSummary.append(volts[i]);
            degreeSummary.append(degrees[i]);
            index.append(times[i]);
        }
        // setView comes before columns; channels 1 and 5 are read under the same view.
        keeper.setView(shown, index, revision, from, to, width);
        for (const auto& [channel, values, summary] :
             {std::tuple(1, std::span<const double>(volts.data(), size), &voltSummary),
              std::tuple(5, std::span<const double>(degrees.data(), size), &degreeSummary)}) {
            const auto fresh = Decimate(shown, values, from, to, width, summary, &index);
            const auto& kept = keeper.columns(channel, values, *summary);
            ASSERT_EQ(fresh.size(), kept.size()) << channel;
            for (std::size_t k = 0; k < fresh.size(); ++k) {
                const PixelColumn &a = fresh[k], &b = kept[k];
                ASSERT_TRUE(a.x == b.x && a.firstIndex == b.firstIndex && a.lastIndex == b.lastIndex &&
                            a.joinsPrevious == b.joinsPrevious)
                    << channel << " column " << k;
                for (const auto& [x, y] : {std::pair(a.first, b.first), std::pair(a.last, b.last),
                                           std::pair(a.min, b.min), std::pair(a.max, b.max)})
                    ASSERT_TRUE(x == y || (std::isnan(x) && std::isnan(y))) << channel << " column " << k;
            }
        }
    };
    // The view over the points shown so far, with 2% of their span as margin on each side.
    auto all = [&] {
        const double first = static_cast<double>(times.front()), last = static_cast<double>(times[size - 1]);
        return std::pair(first - (last - first) * 0.02, last + (last - first) * 0.02);
    };
    for (int step = 0; size < total; ++step) {
        SCOPED_TRACE(testing::Message() << "step " << step << ", " << size << " points");
        const auto [from, to] = all();
        check(from, to, 700);
        // The same view twice: a repaint with nothing changed.
        check(from, to, 700);
        if (step % 5 == 2) {
            const double span = to - from;
            // A zoom into 5% of the view, a pan by 1%, then the same range at 333 columns.
            check(from + span * 0.3, from + span * 0.35, 700);
            check(from + span * 0.31, from + span * 0.36, 700);
            check(from + span * 0.31, from + span * 0.36, 333);
        }
        if (step % 7 == 3) {
            // A point's value changes, as where a late beacon went in.
            volts[size / 3] += 50;
            ++revision;
        }
        // Growth alternates between one point (every third step) and (97 × step) mod 400 points,
        // capped at the total.
        size = std::min(total, size + (step % 3 == 0 ? 1 : 97 * step % 400));
    }
}

TEST(Decimation, ColumnsHoldFirstLastAndOnlyTheVisibleRange)
{
    const std::vector<std::int64_t> times = {0, 10, 20, 30, 40, 50};
    const std::vector<double> values = {1, 5, 2, 8, 3, 4};
    // Three columns of 20 s over 10 s .. 70 s.
    const auto columns = Decimate(times, values, 10, 70, 3);
    ASSERT_EQ(columns.size(), 3u);
    EXPECT_EQ(columns[0].firstIndex, 1u);
    EXPECT_EQ(columns[0].lastIndex, 2u);
    EXPECT_EQ(columns[0].first, 5);
    EXPECT_EQ(columns[0].last, 2);
    EXPECT_EQ(columns[1].min, 3);
    EXPECT_EQ(columns[1].max, 8);
    EXPECT_EQ(columns[2].first, 4);
    EXPECT_EQ(columns[2].x, 2);
    // No point lies in 60..70, and an empty series gives no columns.
    EXPECT_TRUE(Decimate(times, values, 60, 70, 3).empty());
    EXPECT_TRUE(Decimate({}, {}, 0, 10, 3).empty());
}

TEST(Decimation, GapsBreakTheLineAboveTenMinutesOnly)
{
    struct Row {
        const char* name;
        std::int64_t silence;
        bool joins;
    };
    // The line joins across a silence of up to 600 s inclusive and breaks from 601 s.
    const Row rows[] = {
        {"19 s", 19, true},
        {"9 min 59 s", 599, true},
        {"exactly 10 min", 600, true},
        {"10 min 1 s", 601, false},
        {"11 years", 11 * 365 * 86400LL, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<std::int64_t> times = {0, row.silence};
        const std::vector<double> values = {1, 2};
        // With 1000 columns over silence + 1 s, the two points always land in different columns.
        const auto columns = Decimate(times, values, 0, static_cast<double>(row.silence) + 1, 1000);
        ASSERT_EQ(columns.size(), 2u);
        // The first column never joins a previous one.
        EXPECT_FALSE(columns[0].joinsPrevious);
        EXPECT_EQ(columns[1].joinsPrevious, row.joins);
    }
}

TEST(Decimation, NearestIndex)
{
    // Two equal times at 200 show how ties resolve among duplicates.
    const std::vector<std::int64_t> times = {100, 200, 200, 400};
    EXPECT_EQ(NearestIndex(times, 0), 0u);
    EXPECT_EQ(NearestIndex(times, 149), 0u);
    // 150 is 50 s from both 100 and 200; the earlier index wins.
    EXPECT_EQ(NearestIndex(times, 150), 0u);  // as near: the earlier
    // From below, the first of the equal times is nearest; from above (299), the last of them.
    EXPECT_EQ(NearestIndex(times, 151), 1u);
    EXPECT_EQ(NearestIndex(times, 299), 2u);
    EXPECT_EQ(NearestIndex(times, 351), 3u);
    EXPECT_EQ(NearestIndex(times, 1e12), 3u);
}

TEST(TimeAxis, StepsAndDatesAcrossSpans)
{
    struct Row {
        const char* name;
        const char* from;
        const char* to;
        std::vector<std::string> labels;
    };
    const Row rows[] = {
        {"a minute", "2017-05-29 11:16:00", "2017-05-29 11:17:00",
         {"11:16:00\n2017-05-29", "11:16:10", "11:16:20", "11:16:30", "11:16:40", "11:16:50", "11:17:00"}},
        {"a day", "2017-05-29 00:00:00", "2017-05-30 00:00:00",
         {"00:00\n2017-05-29", "03:00", "06:00", "09:00", "12:00", "15:00", "18:00", "21:00", "00:00\n2017-05-30"}},
        {"three days from mid-morning", "2017-05-29 09:30:00", "2017-06-01 09:30:00",
         {"12:00\n2017-05-29", "00:00\n2017-05-30", "12:00", "00:00\n2017-05-31", "12:00", "00:00\n2017-06-01"}},
        {"a year", "2017-01-01 00:00:00", "2018-01-01 00:00:00",
         {"2017-01", "2017-03", "2017-05", "2017-07", "2017-09", "2017-11", "2018-01"}},
        {"11 years", "2010-03-01 00:00:00", "2021-03-01 00:00:00",
         {"2012", "2014", "2016", "2018", "2020"}},
        {"two weeks on Mondays", "2017-05-29 00:00:00", "2017-06-26 00:00:00",
         {"2017-05-29", "2017-06-05", "2017-06-12", "2017-06-19", "2017-06-26"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A tick's label carries the date on a second line where a day begins or the axis starts;
        // day and longer steps show the date alone.
        const auto ticks = TimeAxisTicks(static_cast<double>(At(row.from)), static_cast<double>(At(row.to)), 800, 80);
        std::vector<std::string> labels;
        for (const TimeTick& tick : ticks)
            labels.push_back(tick.label);
        EXPECT_EQ(labels, row.labels);
    }
    // A span of zero gives no ticks.
    EXPECT_TRUE(TimeAxisTicks(10, 10, 800).empty());
}

TEST(TimeAxis, ValueTicksAreRound)
{
    // Round steps fall inside the range: 0.5 for 6.3..8.1, 20 for -20..40 with the ends included.
    EXPECT_EQ(ValueAxisTicks(6.3, 8.1, 5), (std::vector<double>{6.5, 7, 7.5, 8}));
    EXPECT_EQ(ValueAxisTicks(-20, 40, 3), (std::vector<double>{-20, 0, 20, 40}));
    EXPECT_TRUE(ValueAxisTicks(1, 1, 5).empty());
    // The plain UTC form uses a space and no 'Z'.
    EXPECT_EQ(UtcText(1496056560), "2017-05-29 11:16:00");
}

TEST(TrendData, FollowsAGrowingStoreAndCountsBeaconsWithoutTime)
{
    BeaconStore store;
    auto add = [&store](const char* time, double volts) {
        BeaconFrame& frame = store.Frames.append();
        frame.RxTime.assign(time);
        frame.Value[1] = volts;
    };
    // A beacon with an empty receive time is counted by withoutTime and kept out of the points.
    add("", 1);
    add("2017-05-29 11:16:00", 7.1);
    add("2017-05-29 11:16:20", 7.2);
    TrendData data;
    data.sync(store);
    EXPECT_EQ(data.size(), 2u);
    EXPECT_EQ(data.withoutTime(), 1u);
    EXPECT_EQ(std::vector<double>(data.values(1, store).begin(), data.values(1, store).end()),
              (std::vector<double>{7.1, 7.2}));

    add("2017-05-29 11:16:40", 7.3);
    data.sync(store);
    EXPECT_EQ(data.values(1, store).size(), 3u);
    EXPECT_EQ(data.values(1, store)[2], 7.3);
    // record maps a point to its frame in the store: the third timed point is frame 3, since frame
    // 0 has no time.
    EXPECT_EQ(data.record(2), 3u);

    // A log named before an earlier pass: the points stay in time order.
    add("2017-05-28 08:00:00", 6.9);
    data.sync(store);
    EXPECT_EQ(data.times().front(), At("2017-05-28 08:00:00"));
    // The earlier beacon, frame 4, sorts to the front, moving every other point up one.
    EXPECT_EQ(data.record(0), 4u);
    EXPECT_EQ(data.values(1, store)[0], 6.9);

    // A new batch is taken afresh.
    store.ResetChannels();
    add("2020-01-01 00:00:00", 8.0);
    data.sync(store);
    EXPECT_EQ(data.size(), 1u);
    EXPECT_EQ(data.withoutTime(), 0u);
    EXPECT_EQ(data.values(1, store)[0], 8.0);
}

// Live: a beacon stamped far ahead, then beacons in order; each later one is
// put in its place, and the index reads as a fresh one of the same store.
// The live bound drops the oldest records and numbers the rest anew.
TEST(TrendData, KeepsTimeOrderAsBeaconsArriveAndFollowsTheLiveBound)
{
    BeaconStore store;
    auto add = [&store](std::int64_t second, double volts) {
        BeaconFrame& frame = store.Frames.append();
        // The ISO text with its 'T' at position 10 turned to a space and the 'Z' cut off is the
        // receive-time form.
        frame.RxTime.assign(IsoUtcText(second).replace(10, 1, " ").substr(0, 19));
        frame.Value[1] = volts;
    };
    const std::int64_t start = At("2017-05-29 11:00:00");
    // The incrementally kept data must match a fresh sync of the same store: times, records,
    // values, and the summary's extremes from many starts.
    auto same = [&store](TrendData& data) {
        TrendData fresh;
        fresh.sync(store);
        ASSERT_EQ(data.size(), fresh.size());
        EXPECT_TRUE(std::equal(data.times().begin(), data.times().end(), fresh.times().begin()));
        for (std::size_t i = 0; i < data.size(); ++i)
            ASSERT_EQ(data.record(i), fresh.record(i)) << i;
        const auto values = data.values(1, store), freshValues = fresh.values(1, store);
        EXPECT_TRUE(std::equal(values.begin(), values.end(), freshValues.begin()));
        const ColumnSummariser &summary = data.summary(1), &freshSummary = fresh.summary(1);
        ASSERT_EQ(summary.size(), freshSummary.size());
        auto at = [&values](std::size_t i) { return values[i]; };
        for (std::size_t first = 0; first < values.size(); first += 97) {
            const ValueExtremes kept = summary.extremes(first, values.size(), at);
            const ValueExtremes anew = freshSummary.extremes(first, values.size(), at);
            EXPECT_EQ(kept.min, anew.min) << first;
            EXPECT_EQ(kept.maxIndex, anew.maxIndex) << first;
        }
    };

    TrendData data;
    // 4500 beacons a second apart ending at start + 199, values cycling through 0..16.
    for (int i = 0; i < 4500; ++i)
        add(start + i - 4300, i % 17);
    // A beacon at the last second of 9999 sorts last, so every later arrival goes in before it.
    add(At("9999-12-31 23:59:59"), 99);
    data.sync(store);
    data.values(1, store);
    for (int i = 200; i < 400; ++i) {
        add(start + i, i % 13);
        if (i % 10 == 0)
            add(start + i - 150, -i);  // late and between two, and a repeat time
        data.sync(store);
    }
    same(data);
    EXPECT_EQ(data.times().back(), At("9999-12-31 23:59:59"));

    // The bound drops a block of the oldest; more arrive than left before the next look.
    const std::uint64_t generation = store.Frames.generation();
    // Asking to drop 1000 frames drops one whole block; the generation changes with it.
    const std::size_t dropped = store.Frames.dropOldest(1000);
    EXPECT_EQ(dropped, FrameStore::kBlockSize);
    EXPECT_NE(store.Frames.generation(), generation);
    // More frames arrive than were dropped, all before the next sync.
    for (int i = 400; i < 400 + static_cast<int>(dropped) + 50; ++i)
        add(start + i, i % 11);
    data.sync(store);
    same(data);
    // Records are renumbered after the drop, so each must point inside the store.
    for (std::size_t i = 0; i < data.size(); ++i)
        ASSERT_LT(data.record(i), store.Frames.size());
}

}  // namespace
}  // namespace nixa
