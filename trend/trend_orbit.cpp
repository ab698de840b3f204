#include "trend/trend_orbit.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <set>

namespace nixa {

namespace {

constexpr double kDay = 86400;
constexpr double kStep = 60;           // s between samples of a day's shadow
constexpr double kEdgeTolerance = 0.01;  // s: an eclipse's edges
// A margin that dips below this between samples may hide a short graze of the shadow (rad).
constexpr double kGrazeReach = 0.1;
constexpr int kBinSamples = 12;  // instants per bin of a zoomed-out view
// Caches are emptied beyond these, whatever the user pans through.
constexpr std::size_t kMaxDays = 4096;
constexpr std::size_t kMaxBins = 1 << 17;

// How far out of the penumbra and out of the umbra the satellite is, below zero inside.
struct Margins {
    double penumbra = HUGE_VAL;
    double umbra = HUGE_VAL;
};

Margins MarginsAt(orbit::Predictor& predictor, double t)
{
    const orbit::Sgp4State s = predictor.at(t);
    if (s.error != orbit::Sgp4Error::None)
        return {};  // unknown counts as sunlit: nothing is shaded
    const orbit::Vec3 sun = orbit::SunPosition(t);
    return {orbit::SunlitMargin(s.r, sun), orbit::UmbraMargin(s.r, sun)};
}

// Where f (negative inside) crosses zero between a and b, whose signs differ.
template <typename F>
double Edge(F f, double a, double fa, double b)
{
    while (b - a > kEdgeTolerance) {
        const double m = (a + b) / 2;
        const double fm = f(m);
        if ((fm < 0) == (fa < 0))
            a = m, fa = fm;
        else
            b = m;
    }
    return (a + b) / 2;
}

// The lowest point of f between a and c, where b is below both ends.
template <typename F>
std::pair<double, double> Lowest(F f, double a, double c)
{
    constexpr double g = 0.3819660112501051;
    double x1 = a + g * (c - a), x2 = c - g * (c - a);
    double f1 = f(x1), f2 = f(x2);
    while (c - a > kEdgeTolerance) {
        if (f1 < 0 || f2 < 0)
            break;
        if (f1 < f2) {
            c = x2, x2 = x1, f2 = f1;
            x1 = a + g * (c - a), f1 = f(x1);
        } else {
            a = x1, x1 = x2, f1 = f2;
            x2 = c - g * (c - a), f2 = f(x2);
        }
    }
    return f1 < f2 ? std::pair{x1, f1} : std::pair{x2, f2};
}

// The stretches of [from, from + n * step] where f is below zero, from samples
// of it every step: edges found between samples of different sign, and a dip
// between samples that stay outside looked into where it comes near.
template <typename F>
std::vector<std::pair<double, double>> Inside(F f, const std::vector<double>& samples, double from, double step)
{
    std::vector<std::pair<double, double>> inside;
    bool in = samples.front() < 0;
    double start = from;
    for (std::size_t k = 1; k < samples.size(); ++k) {
        const double a = from + static_cast<double>(k - 1) * step, b = a + step;
        const double fa = samples[k - 1], fb = samples[k];
        if ((fa < 0) != (fb < 0)) {
            const double edge = Edge(f, a, fa, b);
            if (fb < 0)
                start = edge;
            else
                inside.emplace_back(start, edge);
            in = fb < 0;
        } else if (fa >= 0 && k + 1 < samples.size() && samples[k + 1] >= 0 && fb < kGrazeReach && fb <= fa && fb <= samples[k + 1]) {
            const auto [at, lowest] = Lowest(f, a, b + step);
            if (lowest < 0)
                inside.emplace_back(Edge(f, a, fa, at), Edge(f, at, lowest, b + step));
        }
    }
    if (in)
        inside.emplace_back(start, from + static_cast<double>(samples.size() - 1) * step);
    // A graze found from two sample pairs at once counts once.
    inside.erase(std::unique(inside.begin(), inside.end(),
                             [](const auto& x, const auto& y) { return y.first <= x.second; }),
                 inside.end());
    return inside;
}

void Append(std::vector<ShadowSpan>& spans, const ShadowSpan& span)
{
    if (span.to <= span.from)
        return;
    if (!spans.empty()) {
        ShadowSpan& last = spans.back();
        if (last.to >= span.from && last.penumbra == span.penumbra && last.umbra == span.umbra) {
            last.to = std::max(last.to, span.to);
            return;
        }
    }
    spans.push_back(span);
}

}  // namespace

std::vector<ShadowShare> ShadowColumns(std::span<const ShadowSpan> spans, double from, double to, int width)
{
    std::vector<ShadowShare> columns(static_cast<std::size_t>(std::max(width, 0)));
    if (width <= 0 || !(to > from))
        return columns;
    const double scale = width / (to - from);
    for (const ShadowSpan& span : spans) {
        const double left = std::max(0.0, (span.from - from) * scale);
        const double right = std::min<double>(width, (span.to - from) * scale);
        for (auto x = static_cast<int>(left); x < width && x < right; ++x) {
            // The part of the column the span covers.
            const auto cover = static_cast<float>(std::min<double>(x + 1, right) - std::max<double>(x, left));
            columns[static_cast<std::size_t>(x)].penumbra += cover * span.penumbra;
            columns[static_cast<std::size_t>(x)].umbra += cover * span.umbra;
        }
    }
    return columns;
}

TrendOrbit::TrendOrbit() = default;
TrendOrbit::~TrendOrbit() = default;

void TrendOrbit::setElementSets(std::vector<orbit::ElementSet> sets, std::optional<long long> satellite)
{
    std::set<long long> numbers;
    for (const orbit::ElementSet& set : sets)
        numbers.insert(set.catalogNumber);
    if (!satellite && numbers.size() == 1)
        satellite = *numbers.begin();
    std::vector<orbit::ElementSet> chosen;
    if (satellite) {
        for (orbit::ElementSet& set : sets) {
            if (set.catalogNumber == *satellite)
                chosen.push_back(std::move(set));
        }
    }
    m_predictor = chosen.empty() ? nullptr : std::make_unique<orbit::Predictor>(std::move(chosen));
    reset();
}

void TrendOrbit::setStation(std::optional<orbit::Geodetic> station)
{
    m_observer = station ? std::optional(orbit::MakeObserver(*station)) : std::nullopt;
    reset();
}

void TrendOrbit::reset()
{
    ++m_generation;
    m_days.clear();
    m_bins.clear();
    m_shadowKey.reset();
    m_shadow.clear();
    m_passesFrom = 0, m_passesTo = -1;
    m_passes.clear();
    m_passesShown.clear();
    m_lookTimes.clear();
    m_lookElevation.clear();
    m_lookSunlight.clear();
}

const std::vector<ShadowSpan>& TrendOrbit::dayEclipses(std::int64_t day)
{
    if (const auto found = m_days.find(day); found != m_days.end())
        return found->second;
    if (m_days.size() >= kMaxDays)
        m_days.clear();
    std::vector<ShadowSpan>& spans = m_days[day];
    if (!m_predictor)
        return spans;

    const double from = static_cast<double>(day) * kDay;
    const auto count = static_cast<std::size_t>(kDay / kStep);
    std::vector<double> penumbra(count + 1), umbra(count + 1);
    for (std::size_t k = 0; k <= count; ++k) {
        const Margins m = MarginsAt(*m_predictor, from + static_cast<double>(k) * kStep);
        penumbra[k] = m.penumbra;
        umbra[k] = m.umbra;
    }
    const auto shadowed =
        Inside([this](double t) { return MarginsAt(*m_predictor, t).penumbra; }, penumbra, from, kStep);
    const auto dark = Inside([this](double t) { return MarginsAt(*m_predictor, t).umbra; }, umbra, from, kStep);

    // The penumbra around each stretch of umbra.
    auto u = dark.begin();
    for (const auto& [a, b] : shadowed) {
        double at = a;
        for (; u != dark.end() && u->first < b; ++u) {
            const double ua = std::max(u->first, a), ub = std::min(u->second, b);
            Append(spans, {at, ua, 1, 0});
            Append(spans, {ua, ub, 0, 1});
            at = std::max(at, ub);
        }
        Append(spans, {at, b, 1, 0});
    }
    return spans;
}

std::vector<ShadowSpan> TrendOrbit::eclipses(double from, double to)
{
    std::vector<ShadowSpan> spans;
    if (!m_predictor || !(to > from))
        return spans;
    const auto first = static_cast<std::int64_t>(std::floor(from / kDay));
    const auto last = static_cast<std::int64_t>(std::floor(to / kDay));
    for (std::int64_t day = first; day <= last; ++day) {
        for (ShadowSpan span : dayEclipses(day)) {
            span.from = std::max(span.from, from);
            span.to = std::min(span.to, to);
            Append(spans, span);
        }
    }
    return spans;
}

ShadowSpan TrendOrbit::bin(int level, std::int64_t index)
{
    const auto key = std::pair(level, index);
    if (const auto found = m_bins.find(key); found != m_bins.end())
        return found->second;
    if (m_bins.size() >= kMaxBins)
        m_bins.clear();
    const double width = std::ldexp(1.0, level);
    ShadowSpan span{static_cast<double>(index) * width, static_cast<double>(index + 1) * width};
    int penumbra = 0, umbra = 0;
    for (int j = 0; j < kBinSamples; ++j) {
        // A sample at a scattered place in each of its slots, so that a bin as
        // long as a few orbits does not fall in step with them.
        const double n = static_cast<double>(index) * kBinSamples + j;
        const double jitter = n * 0.6180339887498949 - std::floor(n * 0.6180339887498949);
        const Margins m = MarginsAt(*m_predictor, span.from + (j + jitter) * width / kBinSamples);
        if (m.umbra <= 0)
            ++umbra;
        else if (m.penumbra < 0)
            ++penumbra;
    }
    span.penumbra = static_cast<float>(penumbra) / kBinSamples;
    span.umbra = static_cast<float>(umbra) / kBinSamples;
    m_bins.emplace(key, span);
    return span;
}

const std::vector<ShadowSpan>& TrendOrbit::shadow(double from, double to, int columns)
{
    const ShadowKey key{from, to, columns};
    if (m_shadowKey == key)
        return m_shadow;
    m_shadowKey = key;
    m_shadow.clear();
    if (!m_predictor || !(to > from) || columns <= 0)
        return m_shadow;
    const double column = (to - from) / columns;
    if (column <= kExactColumn) {
        m_shadow = eclipses(from, to);
        return m_shadow;
    }
    // Bins of a power of two seconds, at most a column long, on fixed
    // instants: a pan reuses those it had.
    const int level = static_cast<int>(std::floor(std::log2(column)));
    const double width = std::ldexp(1.0, level);
    const auto first = static_cast<std::int64_t>(std::floor(from / width));
    const auto last = static_cast<std::int64_t>(std::floor(to / width));
    for (std::int64_t i = first; i <= last; ++i) {
        ShadowSpan span = bin(level, i);
        if (span.penumbra == 0 && span.umbra == 0)
            continue;
        span.from = std::max(span.from, from);
        span.to = std::min(span.to, to);
        Append(m_shadow, span);
    }
    return m_shadow;
}

const std::vector<orbit::Pass>& TrendOrbit::passes(double from, double to)
{
    m_passesShown.clear();
    if (!m_predictor || !m_observer || !(to > from) || to - from > kPassSpan)
        return m_passesShown;
    if (from < m_passesFrom || to > m_passesTo) {
        // Whole days, with room on both sides, so that small pans find them done.
        const double room = std::max(kDay, (to - from) / 2);
        m_passesFrom = std::floor((from - room) / kDay) * kDay;
        m_passesTo = std::ceil((to + room) / kDay) * kDay;
        m_passes = orbit::FindPasses(*m_predictor, *m_observer, m_passesFrom, m_passesTo, 0.0).passes;
    }
    for (const orbit::Pass& pass : m_passes) {
        if (pass.los >= from && pass.aos <= to)
            m_passesShown.push_back(pass);
    }
    return m_passesShown;
}

std::optional<TrendOrbit::Look> TrendOrbit::lookAt(double unixSeconds)
{
    if (!m_predictor)
        return std::nullopt;
    Look look;
    if (m_observer) {
        const orbit::Observation o = orbit::Observe(*m_predictor, *m_observer, unixSeconds);
        if (o.teme.error != orbit::Sgp4Error::None)
            return std::nullopt;
        look.elevation = o.look.elevation;
        look.sunlight = orbit::ShadowState(o.teme.r, o.sun);
        return look;
    }
    const orbit::Sgp4State s = m_predictor->at(unixSeconds);
    if (s.error != orbit::Sgp4Error::None)
        return std::nullopt;
    look.sunlight = orbit::ShadowState(s.r, orbit::SunPosition(unixSeconds));
    return look;
}

TrendOrbit::BeaconLooks TrendOrbit::beaconLooks(std::span<const std::int64_t> times)
{
    const bool same = times.size() == m_lookTimes.size() &&
                      (times.empty() || std::memcmp(times.data(), m_lookTimes.data(), times.size_bytes()) == 0);
    if (!same) {
        // Beacons come in at the end or in their place: the instants seen before keep their looks.
        std::vector<float> elevation(times.size());
        std::vector<std::int8_t> sunlight(times.size());
        std::size_t j = 0;
        for (std::size_t i = 0; i < times.size(); ++i) {
            while (j < m_lookTimes.size() && m_lookTimes[j] < times[i])
                ++j;
            if (j < m_lookTimes.size() && m_lookTimes[j] == times[i]) {
                elevation[i] = m_lookElevation[j];
                sunlight[i] = m_lookSunlight[j];
                continue;
            }
            const std::optional<Look> look = lookAt(static_cast<double>(times[i]));
            elevation[i] = look && look->elevation ? static_cast<float>(*look->elevation)
                                                   : std::numeric_limits<float>::quiet_NaN();
            sunlight[i] = look ? static_cast<std::int8_t>(look->sunlight) : std::int8_t{-1};
        }
        m_lookTimes.assign(times.begin(), times.end());
        m_lookElevation = std::move(elevation);
        m_lookSunlight = std::move(sunlight);
    }
    return {m_lookElevation, m_lookSunlight};
}

}  // namespace nixa
