/*
 * Places one channel's values against elevation or the Sun's state, then reduces those points to
 * the occupied cells of a pixel grid. ScatterOf builds the points, and ScatterCells takes them
 * with the axis ranges and lists each hit cell once, in the order first hit.
 */
#include "trend/scatter.h"

#include <cmath>

namespace nixa {

ScatterSeries ScatterOf(TrendXAxis axis, std::span<const float> elevation, std::span<const std::int8_t> sunlight,
                        std::span<const double> values, std::size_t first, std::size_t last)
{
    ScatterSeries series;
    for (std::size_t i = first; i < last && i < values.size(); ++i) {
        double x = 0;
        if (axis == TrendXAxis::Elevation) {
            // A point beyond the shorter elevation or sunlight span counts as unknown and is left
            // out.
            if (i >= elevation.size() || std::isnan(elevation[i]))
                continue;
            x = elevation[i];
        } else if (axis == TrendXAxis::Sunlight) {
            if (i >= sunlight.size() || sunlight[i] < 0)
                continue;
            // The same place for the same beacon at every redraw.
            const double n = static_cast<double>(i) * 0.6180339887498949;
            x = sunlight[i] + (n - std::floor(n) - 0.5) * kSunlightSpread;
        } else {
            // The Time axis yields no points here.
            continue;
        }
        series.x.push_back(x);
        series.y.push_back(values[i]);
    }
    return series;
}

std::vector<std::uint32_t> ScatterCells(const ScatterSeries& series, double xLow, double xHigh, double yLow,
                                        double yHigh, int width, int height)
{
    std::vector<std::uint32_t> cells;
    // The negated comparisons also reject NaN ranges.
    if (width <= 0 || height <= 0 || !(xHigh > xLow) || !(yHigh > yLow))
        return cells;
    std::vector<bool> hit(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    const double sx = width / (xHigh - xLow), sy = height / (yHigh - yLow);
    for (std::size_t i = 0; i < series.x.size(); ++i) {
        const double cx = std::floor((series.x[i] - xLow) * sx);
        // Rows count down from yHigh. Example: an x range 0 to 90 on 100 cells puts x = 45 in
        // column floor(45 * 100 / 90) = 50.
        const double cy = std::floor((yHigh - series.y[i]) * sy);
        // This form also drops NaN coordinates.
        if (!(cx >= 0 && cx < width && cy >= 0 && cy < height))
            continue;
        const auto cell = static_cast<std::uint32_t>(cy) * static_cast<std::uint32_t>(width) + static_cast<std::uint32_t>(cx);
        if (!hit[cell]) {
            hit[cell] = true;
            cells.push_back(cell);
        }
    }
    return cells;
}

}  // namespace nixa
