#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "orbit/elements.h"
#include "orbit/observer.h"
#include "orbit/passes.h"

namespace nixa {

// A stretch of time and how much of it the satellite spent in the Earth's
// shadow: exactly one state (a share of 1) where the view is close enough to
// show each eclipse, shares of a short bin where it is zoomed out.
struct ShadowSpan {
    double from = 0;  // UTC seconds since 1970
    double to = 0;
    float penumbra = 0;  // share of the span in the penumbra
    float umbra = 0;     // and in the umbra
};

// How much of one pixel column the shadow takes, penumbra and umbra apart.
struct ShadowShare {
    float penumbra = 0;
    float umbra = 0;
};

// The spans (in time order) summed up by pixel column of a plot `width`
// wide showing [from, to]: a picture one pixel high that the whole height repeats.
std::vector<ShadowShare> ShadowColumns(std::span<const ShadowSpan> spans, double from, double to, int width);

// Where the satellite was, for the trend view: its shadow, its passes over the
// station and its look at a beacon's time. What a view asks for is worked out
// once and kept, so a redraw of the same view only paints.
class TrendOrbit {
public:
    TrendOrbit();
    ~TrendOrbit();

    // Element sets of any satellites; the one of `satellite` is used, else the
    // only one among them. An empty list, or several satellites without a
    // number, leaves the orbit unknown.
    void setElementSets(std::vector<orbit::ElementSet> sets, std::optional<long long> satellite = std::nullopt);
    void setStation(std::optional<orbit::Geodetic> station);

    bool known() const { return m_predictor != nullptr; }
    bool hasStation() const { return m_observer.has_value(); }
    // Bumped by every change of the sets or the station.
    std::uint64_t generation() const { return m_generation; }

    // Views whose pixel columns are at most this long get each eclipse to
    // the split second; wider ones get shares per bin.
    static constexpr double kExactColumn = 300;  // seconds
    // Passes are marked in views up to this long (a longer one would show them as a solid band).
    static constexpr double kPassSpan = 62 * 86400.0;

    // The shadow over [from, to] for a plot `columns` pixels wide, in time
    // order; sunlit time is left out.
    const std::vector<ShadowSpan>& shadow(double from, double to, int columns);
    // Each eclipse in [from, to] to about 10 ms, penumbra and umbra apart; what
    // shadow() shows when zoomed in.
    std::vector<ShadowSpan> eclipses(double from, double to);

    // The passes over the station (0° up) that reach into [from, to]; none
    // without a station or for a view longer than kPassSpan.
    const std::vector<orbit::Pass>& passes(double from, double to);

    struct Look {
        std::optional<double> elevation;  // degrees, with a station
        orbit::Sunlight sunlight = orbit::Sunlight::Sunlit;
    };
    // Nothing where the orbit is unknown or cannot be propagated.
    std::optional<Look> lookAt(double unixSeconds);

    // The elevation (NaN where unknown) and sunlight (0 sunlit, 1 penumbra, 2
    // umbra, -1 unknown) at each of these rising times; what an earlier call
    // worked out for the same instants is reused.
    struct BeaconLooks {
        std::span<const float> elevation;
        std::span<const std::int8_t> sunlight;
    };
    BeaconLooks beaconLooks(std::span<const std::int64_t> times);

private:
    // One day's eclipses, from midnight UTC.
    const std::vector<ShadowSpan>& dayEclipses(std::int64_t day);
    // The share of penumbra and umbra in one bin of 2^level seconds.
    ShadowSpan bin(int level, std::int64_t index);
    void reset();

    std::unique_ptr<orbit::Predictor> m_predictor;
    std::optional<orbit::Observer> m_observer;
    std::uint64_t m_generation = 0;

    std::map<std::int64_t, std::vector<ShadowSpan>> m_days;
    std::map<std::pair<int, std::int64_t>, ShadowSpan> m_bins;

    struct ShadowKey {
        double from = 0, to = 0;
        int columns = 0;
        bool operator==(const ShadowKey&) const = default;
    };
    std::optional<ShadowKey> m_shadowKey;
    std::vector<ShadowSpan> m_shadow;

    double m_passesFrom = 0, m_passesTo = -1;  // what m_passes covers
    std::vector<orbit::Pass> m_passes;
    std::vector<orbit::Pass> m_passesShown;

    std::vector<std::int64_t> m_lookTimes;
    std::vector<float> m_lookElevation;
    std::vector<std::int8_t> m_lookSunlight;
};

}  // namespace nixa
