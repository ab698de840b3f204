#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace nixa {

// What a channel is plotted against: its receive time, the satellite's
// elevation over the station, or the Sun's state (sunlit, penumbra, umbra).
enum class TrendXAxis { Time, Elevation, Sunlight };

// One channel's beacons as points against elevation or the Sun's state.
struct ScatterSeries {
    std::vector<double> x;
    std::vector<double> y;
};

// The Sun's states stand at x = 0, 1 and 2, each beacon spread a little
// about its state so that a crowd reads as a crowd.
inline constexpr double kSunlightSpread = 0.6;

// The points i in [first, last) whose x is known: elevation (NaN where
// unknown) or sunlight (0, 1, 2; -1 where unknown) against values[i].
ScatterSeries ScatterOf(TrendXAxis axis, std::span<const float> elevation, std::span<const std::int8_t> sunlight,
                        std::span<const double> values, std::size_t first, std::size_t last);

// The cells of a width x height grid that points fall in, each once, as
// y * width + x (y counted from the top): a million points cost a scan, and
// only the cells are drawn.
std::vector<std::uint32_t> ScatterCells(const ScatterSeries& series, double xLow, double xHigh, double yLow,
                                        double yHigh, int width, int height);

}  // namespace nixa
