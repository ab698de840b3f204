#include "orbit/passes.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace nixa::orbit {
namespace {

constexpr double pi = std::numbers::pi;
constexpr double deg2rad = pi / 180.0;
constexpr double kTimeTolerance = 0.01;  // s: AOS and LOS
constexpr double kStepInView = 20.0;     // s: between samples while the satellite may be up
constexpr double kMaxBack = 86400.0;     // s: how far back a pass under way at the start is followed

double MinutesSince(const ElementSet& set, double unixSeconds)
{
    return (unixSeconds / 86400.0 + kDays1950ToUnix - set.epoch) * 1440.0;
}

// Angle between two vectors, radians.
double Between(Vec3 a, Vec3 b) { return std::acos(std::clamp(Dot(a, b) / (Norm(a) * Norm(b)), -1.0, 1.0)); }

}  // namespace

Predictor::Predictor(std::vector<ElementSet> sets) : m_sets(std::move(sets))
{
    std::stable_sort(m_sets.begin(), m_sets.end(),
                     [](const ElementSet& a, const ElementSet& b) { return a.epoch < b.epoch; });
    for (const ElementSet& set : m_sets) {
        m_models.push_back(Sgp4Init(set));
        // Kepler's orbit of the mean elements, with room for the perturbations.
        const double n = set.meanMotion * 2.0 * pi / 86400.0;  // rad/s
        const double a = std::cbrt(Wgs72::mu / (n * n));
        const double e = std::clamp(set.eccentricity, 0.0, 0.999);
        const double perigee = std::max(a * (1.0 - e), Wgs72::radiusearthkm * 0.9);
        const double apogee = a * (1.0 + e);
        const double h = std::sqrt(Wgs72::mu * a * (1.0 - e * e));
        m_maxRadius = std::max(m_maxRadius, apogee * 1.05 + 100.0);
        m_maxTurnRate = std::max(m_maxTurnRate, (h / (perigee * perigee) + kEarthRotation) * 1.25);
    }
}

std::size_t Predictor::indexAt(double unixSeconds) const
{
    const double epoch = unixSeconds / 86400.0 + kDays1950ToUnix;
    const auto after = std::upper_bound(m_sets.begin(), m_sets.end(), epoch,
                                        [](double e, const ElementSet& set) { return e < set.epoch; });
    return after == m_sets.begin() ? 0 : static_cast<std::size_t>(after - m_sets.begin()) - 1;
}

const ElementSet& Predictor::setAt(double unixSeconds) const { return m_sets[indexAt(unixSeconds)]; }

Sgp4State Predictor::at(double unixSeconds)
{
    const std::size_t i = indexAt(unixSeconds);
    return Sgp4Propagate(m_models[i], MinutesSince(m_sets[i], unixSeconds));
}

Observation Observe(Predictor& predictor, const Observer& observer, double unixSeconds)
{
    Observation o;
    o.time = unixSeconds;
    o.teme = predictor.at(unixSeconds);
    if (o.teme.error != Sgp4Error::None)
        return o;
    o.fixed = TemeToEarthFixed(o.teme.r, o.teme.v, GmstAt(unixSeconds));
    o.look = LookFrom(observer, o.fixed);
    o.sun = SunPosition(unixSeconds);
    return o;
}

namespace {

class PassFinder {
public:
    PassFinder(Predictor& predictor, const Observer& observer, double minElevation)
        : m_predictor(predictor), m_observer(observer), m_min(minElevation)
    {
        // The widest cone around the station, seen from the Earth's centre, in
        // which the satellite can stand at the minimum elevation or above,
        // with a degree to spare for the ellipsoid's tilted horizon.
        const double rho = Norm(observer.ecef) - 30.0;
        const double e = std::max(minElevation - 1.0, -89.0) * deg2rad;
        m_cone = std::acos(std::min(1.0, rho * std::cos(e) / predictor.maxRadius())) - e + 1.0 * deg2rad;
    }

    PassList run(double from, double to)
    {
        PassList list;
        double t = from;
        Observation prev = observe(t, list);
        if (failed(list))
            return list;
        // A pass under way at the start: back to where it rose.
        if (above(prev)) {
            double back = t;
            Observation earlier = prev;
            while (above(earlier) && from - back < kMaxBack) {
                back -= kStepInView * 3;
                earlier = observe(back, list);
                if (failed(list))
                    return list;
            }
            if (!above(earlier)) {
                prev = earlier;
                t = back;
            }
        }
        while (t <= to) {
            const double off = Between(prev.fixed.r, m_observer.ecef) - m_cone;
            if (off > 0.0 && !above(prev)) {
                // Out of reach: skip as far as it cannot come back within.
                t += std::max(off / m_predictor.maxTurnRate(), 1.0);
                prev = observe(t, list);
                if (failed(list))
                    return list;
                continue;
            }
            // Within reach: sample until it rises, or leaves the cone.
            const double next = t + kStepInView;
            Observation cur = observe(next, list);
            if (failed(list))
                return list;
            if (!above(prev) && above(cur)) {
                if (!pass(prev, cur, to, list))
                    return list;
                t = list.passes.empty() ? next : std::max(next, list.passes.back().los + 1.0);
                prev = observe(t, list);
                if (failed(list))
                    return list;
                continue;
            }
            if (!above(prev) && !above(cur) && cur.look.elevation > prev.look.elevation &&
                cur.look.elevation > m_min - 1.0) {
                // A graze between samples: the elevation may rise above the minimum and fall again.
                const Observation after = observe(next + kStepInView, list);
                if (failed(list))
                    return list;
                if (cur.look.elevation > after.look.elevation) {
                    const double peak = highest(t, next + kStepInView);
                    const Observation top = observe(peak, list);
                    if (failed(list))
                        return list;
                    if (above(top)) {
                        if (!pass(prev, top, to, list))
                            return list;
                    }
                }
            }
            t = next;
            prev = cur;
        }
        return list;
    }

private:
    bool above(const Observation& o) const { return o.look.elevation >= m_min; }
    bool failed(const PassList& list) const { return list.error != Sgp4Error::None; }

    Observation observe(double t, PassList& list)
    {
        Observation o = Observe(m_predictor, m_observer, t);
        if (o.teme.error != Sgp4Error::None && list.error == Sgp4Error::None) {
            list.error = o.teme.error;
            list.errorTime = t;
        }
        return o;
    }

    double elevation(double t)
    {
        const Sgp4State s = m_predictor.at(t);
        if (s.error != Sgp4Error::None)
            return -90.0;
        return LookFrom(m_observer, TemeToEarthFixed(s.r, s.v, GmstAt(t))).elevation;
    }

    // Where the elevation crosses the minimum between a (below) and b (above), or the other way.
    double crossing(double a, double fa, double b, double fb)
    {
        // Regula falsi with the Illinois step, ending on a bracket of 10 ms.
        int side = 0;
        while (std::abs(b - a) > kTimeTolerance) {
            double c = (a * fb - b * fa) / (fb - fa);
            // Keep the probe off the ends so the bracket always shrinks.
            const double margin = std::abs(b - a) * 0.05;
            c = std::clamp(c, std::min(a, b) + margin, std::max(a, b) - margin);
            const double fc = elevation(c) - m_min;
            if ((fc >= 0.0) == (fb >= 0.0)) {
                b = c;
                fb = fc;
                if (side == -1)
                    fa /= 2.0;
                side = -1;
            } else {
                a = c;
                fa = fc;
                if (side == 1)
                    fb /= 2.0;
                side = 1;
            }
        }
        return (a + b) / 2.0;
    }

    // The instant of the highest elevation within [a, b], by golden section to 10 ms.
    double highest(double a, double b)
    {
        const double g = (std::sqrt(5.0) - 1.0) / 2.0;
        double c = b - g * (b - a);
        double d = a + g * (b - a);
        double fc = elevation(c);
        double fd = elevation(d);
        while (b - a > kTimeTolerance) {
            if (fc > fd) {
                b = d;
                d = c;
                fd = fc;
                c = b - g * (b - a);
                fc = elevation(c);
            } else {
                a = c;
                c = d;
                fc = fd;
                d = a + g * (b - a);
                fd = elevation(d);
            }
        }
        return (a + b) / 2.0;
    }

    bool sunlit(double t)
    {
        const Sgp4State s = m_predictor.at(t);
        return s.error == Sgp4Error::None && ShadowState(s.r, SunPosition(t)) == Sunlight::Sunlit;
    }

    // The pass rising between `below` and `up`; false once the propagator fails.
    bool pass(const Observation& below, const Observation& up, double to, PassList& list)
    {
        Pass p;
        p.aos = crossing(below.time, below.look.elevation - m_min, up.time, up.look.elevation - m_min);
        if (p.aos > to)
            return true;
        // Follow it up and down in steps.
        std::vector<double> times{p.aos};
        Observation last = up;
        Observation best = up;
        double t = up.time;
        for (;;) {
            times.push_back(t);
            const Observation next = observe(t + kStepInView, list);
            if (failed(list))
                return false;
            if (next.look.elevation > best.look.elevation)
                best = next;
            // One that never sets (a geostationary satellite) ends a day after the window.
            if (next.time > to + kMaxBack) {
                p.los = next.time;
                break;
            }
            if (!above(next)) {
                p.los = crossing(t, last.look.elevation - m_min, next.time, next.look.elevation - m_min);
                break;
            }
            last = next;
            t = next.time;
        }
        times.push_back(p.los);
        p.tca = highest(std::max(p.aos, best.time - kStepInView), std::min(p.los, best.time + kStepInView));
        p.maxElevation = elevation(p.tca);
        p.aosAzimuth = Observe(m_predictor, m_observer, p.aos).look.azimuth;
        p.losAzimuth = Observe(m_predictor, m_observer, p.los).look.azimuth;

        // Sunlight: each change of state between samples found to 10 ms.
        double lit = 0.0;
        bool litBefore = sunlit(times.front());
        for (std::size_t i = 1; i < times.size(); ++i) {
            const bool litNow = sunlit(times[i]);
            double a = times[i - 1], b = times[i];
            if (litBefore == litNow) {
                if (litNow)
                    lit += b - a;
            } else {
                while (b - a > kTimeTolerance) {
                    const double mid = (a + b) / 2.0;
                    (sunlit(mid) == litBefore ? a : b) = mid;
                }
                lit += litBefore ? (a + b) / 2.0 - times[i - 1] : times[i] - (a + b) / 2.0;
            }
            litBefore = litNow;
        }
        const double length = p.los - p.aos;
        p.sunlitFraction = length > 0.0 ? std::clamp(lit / length, 0.0, 1.0) : (litBefore ? 1.0 : 0.0);
        list.passes.push_back(p);
        return true;
    }

    Predictor& m_predictor;
    const Observer& m_observer;
    double m_min;
    double m_cone = 0;
};

}  // namespace

PassList FindPasses(Predictor& predictor, const Observer& observer, double from, double to, double minElevation)
{
    return PassFinder(predictor, observer, minElevation).run(from, to);
}

}  // namespace nixa::orbit
