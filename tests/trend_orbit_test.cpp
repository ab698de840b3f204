// The trend view's orbital context without widgets: eclipses and passes over
// a view against orbit/'s own functions, the looks at beacons' times, and a
// channel's points against elevation or sunlight.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "orbit/element_sets.h"
#include "orbit/passes.h"
#include "tests/support/fixtures.h"
#include "trend/scatter.h"
#include "trend/trend_orbit.h"

namespace nixa {
namespace {

using orbit::Sunlight;

const std::string kFixtures = NIXA_ORBIT_FIXTURES;
constexpr double kFrom = 1796256000;  // 2026-12-03T00:00:00Z, a day after the sets' epochs
const orbit::Geodetic kBerlin{52.52, 13.405, 0.034};

std::vector<orbit::ElementSet> FixtureSets()
{
    return orbit::ParseTwoLineFile(test::ReadFile(kFixtures + "/elements.tle"), "elements.tle").sets;
}

// Each change of the shadow state, found by brute force: a sample every 5 s, bisected.
struct Change {
    double time;
    Sunlight from, to;
};
std::vector<Change> Changes(orbit::Predictor& predictor, double from, double to)
{
    const auto at = [&](double t) { return orbit::ShadowState(predictor.at(t).r, orbit::SunPosition(t)); };
    std::vector<Change> changes;
    Sunlight state = at(from);
    for (double t = from; t < to; t += 5.0) {
        const Sunlight next = at(t + 5.0);
        if (next == state)
            continue;
        double a = t, b = t + 5.0;
        while (b - a > 0.001)
            (at((a + b) / 2) == state ? a : b) = (a + b) / 2;
        changes.push_back({(a + b) / 2, state, next});
        state = next;
    }
    return changes;
}

Sunlight StateOf(const ShadowSpan& span) { return span.umbra > 0 ? Sunlight::Umbra : Sunlight::Penumbra; }

TEST(TrendOrbit, EclipsesMatchTheShadowModelToTheSplitSecond)
{
    for (const long long satellite : {59001LL, 25544LL}) {
        SCOPED_TRACE(satellite);
        TrendOrbit orbit;
        orbit.setElementSets(FixtureSets(), satellite);
        ASSERT_TRUE(orbit.known());
        // Two days across a midnight, where the day's pieces meet.
        const double from = kFrom + 3600, to = kFrom + 2 * 86400 + 3600;
        const std::vector<ShadowSpan> spans = orbit.eclipses(from, to);

        std::vector<orbit::ElementSet> sets;
        for (const auto& set : FixtureSets())
            if (set.catalogNumber == satellite)
                sets.push_back(set);
        orbit::Predictor predictor(sets);
        std::vector<Change> expected = Changes(predictor, from, to);
        ASSERT_GT(expected.size(), 40u);

        // The spans as changes: each edge where the state before and after differ.
        std::vector<Change> mine;
        Sunlight state = Sunlight::Sunlit;
        double last = from;
        for (const ShadowSpan& span : spans) {
            EXPECT_TRUE((span.penumbra == 1 && span.umbra == 0) || (span.penumbra == 0 && span.umbra == 1));
            if (span.from > last && state != Sunlight::Sunlit)
                mine.push_back({last, state, Sunlight::Sunlit}), state = Sunlight::Sunlit;
            if (span.from > from)
                mine.push_back({span.from, state, StateOf(span)});
            state = StateOf(span);
            last = span.to;
        }
        if (last < to && state != Sunlight::Sunlit)
            mine.push_back({last, state, Sunlight::Sunlit});
        // Brute force starts from the state at `from`: the same first state.
        ASSERT_EQ(mine.size(), expected.size());
        for (std::size_t i = 0; i < mine.size(); ++i) {
            SCOPED_TRACE("change " + std::to_string(i));
            EXPECT_EQ(mine[i].from, expected[i].from);
            EXPECT_EQ(mine[i].to, expected[i].to);
            EXPECT_NEAR(mine[i].time, expected[i].time, 0.02);
        }
    }
}

// Zoomed in, the shadow is the eclipses themselves; zoomed out, shares per bin
// that add up to about the same time in the umbra and the penumbra.
TEST(TrendOrbit, ShadowIsExactZoomedInAndSharesZoomedOut)
{
    TrendOrbit orbit;
    orbit.setElementSets(FixtureSets(), 59001);
    const double from = kFrom, to = kFrom + 86400;
    const auto exact = orbit.eclipses(from, to);
    const auto& near = orbit.shadow(from, to, 1000);
    ASSERT_EQ(near.size(), exact.size());
    EXPECT_DOUBLE_EQ(near.front().from, exact.front().from);
    EXPECT_DOUBLE_EQ(near.back().to, exact.back().to);

    const auto total = [](const std::vector<ShadowSpan>& spans, bool umbra) {
        double sum = 0;
        for (const ShadowSpan& s : spans)
            sum += (s.to - s.from) * (umbra ? s.umbra : s.penumbra);
        return sum;
    };
    const double monthTo = from + 30 * 86400.0;
    const std::vector<ShadowSpan> far = orbit.shadow(from, monthTo, 200);
    EXPECT_LT(far.size(), 500u);
    const auto month = orbit.eclipses(from, monthTo);
    EXPECT_NEAR(total(far, true), total(month, true), 0.03 * total(month, true));
    EXPECT_NEAR(total(far, false), total(month, false), 0.25 * total(month, false) + 600);
}

// Spans summed up by pixel column: a column takes the share of it each span covers.
TEST(ShadowColumns, SumsTheShareOfEachColumn)
{
    const std::vector<ShadowSpan> spans{
        {5, 15, 1, 0},      // penumbra over half of column 0 and half of 1
        {15, 30, 0, 1},     // umbra over the rest of 1 and all of 2
        {95, 200, 0.5, 0.25},  // shares, beyond the right edge
    };
    const auto columns = ShadowColumns(spans, 0, 100, 10);
    const float penumbra[] = {0.5, 0.5, 0, 0, 0, 0, 0, 0, 0, 0.25};
    const float umbra[] = {0, 0.5, 1, 0, 0, 0, 0, 0, 0, 0.125};
    ASSERT_EQ(columns.size(), 10u);
    for (std::size_t x = 0; x < 10; ++x) {
        SCOPED_TRACE(x);
        EXPECT_FLOAT_EQ(columns[x].penumbra, penumbra[x]);
        EXPECT_FLOAT_EQ(columns[x].umbra, umbra[x]);
    }
}

TEST(TrendOrbit, PassesAndLooksFollowThePredictor)
{
    TrendOrbit orbit;
    orbit.setElementSets(FixtureSets(), 25544);
    EXPECT_TRUE(orbit.passes(kFrom, kFrom + 86400).empty()) << "no station";
    ASSERT_TRUE(orbit.lookAt(kFrom));
    EXPECT_FALSE(orbit.lookAt(kFrom)->elevation);

    orbit.setStation(kBerlin);
    std::vector<orbit::ElementSet> sets;
    for (const auto& set : FixtureSets())
        if (set.catalogNumber == 25544)
            sets.push_back(set);
    orbit::Predictor predictor(sets);
    const orbit::Observer berlin = orbit::MakeObserver(kBerlin);
    const double from = kFrom + 3 * 3600, to = kFrom + 2 * 86400;
    const auto expected = orbit::FindPasses(predictor, berlin, from - 86400, to, 0.0).passes;
    const auto& shown = orbit.passes(from, to);
    std::size_t n = 0;
    for (const auto& p : expected) {
        if (p.los < from || p.aos > to)
            continue;
        ASSERT_LT(n, shown.size());
        EXPECT_NEAR(shown[n].aos, p.aos, 0.02);
        EXPECT_NEAR(shown[n].los, p.los, 0.02);
        ++n;
    }
    EXPECT_EQ(n, shown.size());
    EXPECT_GT(n, 3u);
    EXPECT_TRUE(orbit.passes(kFrom, kFrom + TrendOrbit::kPassSpan + 1).empty());

    // A beacon's look, also once another beacon came in before it.
    const double tca = shown.front().tca;
    const orbit::Observation o = orbit::Observe(predictor, berlin, tca);
    const auto look = orbit.lookAt(tca);
    ASSERT_TRUE(look && look->elevation);
    EXPECT_NEAR(*look->elevation, o.look.elevation, 1e-9);
    EXPECT_EQ(look->sunlight, orbit::ShadowState(o.teme.r, o.sun));
    std::vector<std::int64_t> times{static_cast<std::int64_t>(tca), static_cast<std::int64_t>(tca) + 60};
    orbit.beaconLooks(times);
    times.insert(times.begin(), static_cast<std::int64_t>(tca) - 600);
    const auto looks = orbit.beaconLooks(times);
    ASSERT_EQ(looks.elevation.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto fresh = orbit.lookAt(static_cast<double>(times[i]));
        EXPECT_FLOAT_EQ(looks.elevation[i], static_cast<float>(*fresh->elevation));
        EXPECT_EQ(looks.sunlight[i], static_cast<std::int8_t>(fresh->sunlight));
    }
}

TEST(TrendOrbit, TakesTheNamedSatelliteOrTheOnlyOne)
{
    const struct {
        const char* row;
        std::vector<long long> numbers;  // the sets given, by satellite
        std::optional<long long> satellite;
        bool known;
    } rows[] = {
        {"no sets", {}, std::nullopt, false},
        {"several, none named", {59001, 25544}, std::nullopt, false},
        {"several, one named", {59001, 25544}, 25544, true},
        {"named but absent", {59001}, 12345, false},
        {"the only one", {59001, 59001}, std::nullopt, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.row);
        std::vector<orbit::ElementSet> sets;
        for (const auto& set : FixtureSets())
            for (const long long n : r.numbers)
                if (set.catalogNumber == n)
                    sets.push_back(set);
        TrendOrbit orbit;
        orbit.setElementSets(sets, r.satellite);
        EXPECT_EQ(orbit.known(), r.known);
        EXPECT_EQ(orbit.lookAt(kFrom).has_value(), r.known);
    }
}

TEST(Scatter, PointsWithAKnownPlaceFallInCellsOnce)
{
    const float nan = std::nanf("");
    const std::vector<float> elevation{10, nan, 45, 45, 80};
    const std::vector<std::int8_t> sunlight{0, 2, -1, 1, 2};
    const std::vector<double> values{7.0, 7.1, 7.2, 7.2, 7.4};

    const ScatterSeries up = ScatterOf(TrendXAxis::Elevation, elevation, sunlight, values, 1, 5);
    EXPECT_EQ(up.x, (std::vector<double>{45, 45, 80}));
    EXPECT_EQ(up.y, (std::vector<double>{7.2, 7.2, 7.4}));
    // 45° and 7.2 twice: one cell; 80° and 7.4 in the top right.
    EXPECT_EQ(ScatterCells(up, 0, 90, 7, 7.5, 9, 5), (std::vector<std::uint32_t>{2 * 9 + 4, 0 * 9 + 8}));

    const ScatterSeries sun = ScatterOf(TrendXAxis::Sunlight, elevation, sunlight, values, 0, 5);
    ASSERT_EQ(sun.x.size(), 4u);
    const int states[] = {0, 2, 1, 2};
    for (std::size_t i = 0; i < sun.x.size(); ++i)
        EXPECT_LE(std::abs(sun.x[i] - states[i]), kSunlightSpread / 2);
    EXPECT_TRUE(ScatterOf(TrendXAxis::Time, elevation, sunlight, values, 0, 5).x.empty());
}

}  // namespace
}  // namespace nixa
