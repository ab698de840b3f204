#include "orbit/passes.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

namespace nixa::orbit {
namespace {

constexpr double pi = std::numbers::pi;
constexpr double deg2rad = pi / 180.0;
constexpr double kTimeTolerance = 0.01;  // s: AOS and LOS

double MinutesSince(const ElementSet& set, double unixSeconds)
{
    return (unixSeconds / 86400.0 + kDays1950ToUnix - set.epoch) * 1440.0;
}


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
        m_maxRadius = std::max(m_maxRadius, apogee + 30.0);
        m_minRadius = m_minRadius == 0 ? perigee : std::min(m_minRadius, perigee);
        m_maxAngularRate = std::max(m_maxAngularRate, h / (perigee * perigee) * 1.1);
        const double slowest = h / (apogee * apogee) / 1.1;
        m_minAngularRate = m_minAngularRate == 0 ? slowest : std::min(m_minAngularRate, slowest);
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

std::optional<SkyPlace> SkyPlaceAt(Predictor& predictor, const Observer& observer, double unixSeconds)
{
    const Observation o = Observe(predictor, observer, unixSeconds);
    if (o.teme.error != Sgp4Error::None)
        return std::nullopt;
    return SkyPlace{o.look.azimuth, o.look.elevation, o.look.rangeRate, ShadowState(o.teme.r, o.sun)};
}

namespace {

// The satellite seen from the station at one instant, as the search needs it.
struct Sample {
    double time = 0;
    Vec3 r, v;   // TEME, km and km/s
    Vec3 fixed;  // Earth-fixed, km
    double elevation = -90, azimuth = 0;
    double gmst = 0;
};

class PassFinder {
public:
    PassFinder(Predictor& predictor, const Observer& observer, double minElevation)
        : m_predictor(predictor), m_observer(observer), m_min(minElevation)
    {
        m_stationRadius = Norm(observer.ecef);
        // The elevation over the centre's horizon differs from the ellipsoid's by
        // the vertical's tilt, at most 0.19°.
        m_geocentricMin = std::max(minElevation - 0.3, -89.0) * deg2rad;
    }

    PassList run(double from, double to)
    {
        PassList list;
        double t = from;
        Sample prev = sample(t, list);
        if (failed(list))
            return list;
        // A pass under way at the start: back to where it rose.
        if (above(prev)) {
            double back = t;
            Sample earlier = prev;
            while (above(earlier) && from - back < kMaxBack) {
                back -= kStepInPass;
                earlier = sample(back, list);
                if (failed(list))
                    return list;
            }
            if (!above(earlier)) {
                prev = earlier;
                t = back;
            } else {
                // Never set in that day (a geostationary satellite): in view from the start.
                if (!pass(std::nullopt, prev, to, list))
                    return list;
                t = list.passes.back().los + 1.0;
                prev = sample(t, list);
                if (failed(list))
                    return list;
            }
        }
        while (t <= to) {
            const double step = above(prev) ? kStepNear : std::max(kStepNear, outOfView(prev));
            const double next = t + step;
            Sample cur = sample(next, list);
            if (failed(list))
                return list;
            if (!above(prev) && above(cur)) {
                if (!pass(prev, cur, to, list))
                    return list;
                t = std::max(next, list.passes.empty() ? next : list.passes.back().los + 1.0);
                prev = sample(t, list);
                if (failed(list))
                    return list;
                continue;
            }
            if (!above(prev) && !above(cur) && step <= kStepNear && cur.elevation > prev.elevation &&
                cur.elevation > m_min - 1.0) {
                // A graze between samples: the elevation may rise above the minimum and fall again.
                const Sample after = sample(next + kStepNear, list);
                if (failed(list))
                    return list;
                if (cur.elevation > after.elevation) {
                    double top = 0;
                    const double peak = highest(t, next + kStepNear, top);
                    if (top >= m_min) {
                        const Sample up = sample(peak, list);
                        if (failed(list) || !pass(prev, up, to, list))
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
    static constexpr double kStepNear = 20.0;     // s: between samples near the station's view
    static constexpr double kStepInPass = 120.0;  // s: between samples while in view
    static constexpr double kMaxBack = 86400.0;   // s: how far a pass under way is followed back or on

    bool above(const Sample& s) const { return s.elevation >= m_min; }
    static bool failed(const PassList& list) { return list.error != Sgp4Error::None; }

    // The widest angle from the station, seen from the Earth's centre, at which
    // a satellite now r km out can stand at the minimum elevation or above
    // before it has moved on.
    double cone(double r) const
    {
        const double bound = std::min(m_predictor.maxRadius(), r + m_predictor.radialSpread());
        const double e = m_geocentricMin;
        return std::acos(std::min(1.0, m_stationRadius * std::cos(e) / bound)) - e + 0.2 * deg2rad;
    }

    // How long the satellite certainly stays out of view: it moves on a great
    // circle, the station turns with the Earth beside it.
    double outOfView(const Sample& s) const
    {
        const double c = std::cos(s.gmst), sn = std::sin(s.gmst);
        const Vec3 e = m_observer.ecef;
        const Vec3 station{c * e.x - sn * e.y, sn * e.x + c * e.y, e.z};
        const Vec3 p = (1.0 / Norm(s.r)) * s.r;
        const Vec3 h = Cross(s.r, s.v);
        const Vec3 q = (1.0 / Norm(h)) * Cross(h, p);  // the direction the satellite moves in, at right angles to p
        const double a = Dot(station, p) / Norm(station);
        const double b = Dot(station, q) / Norm(station);
        // Along its circle the satellite's angle from the station is acos(R cos(θ − φ)):
        // nearest, the station's angle from the orbit's plane, at θ = φ.
        const double R = std::hypot(a, b);
        double phi = std::atan2(b, a);
        if (phi < 0.0)
            phi += 2.0 * pi;
        const double cone0 = cone(Norm(s.r)) + 0.3 * deg2rad;  // and the orbit's short wobbles
        // The station drifts off the plane with the Earth's turn and the node's.
        const double drift = (kEarthRotation + 2e-6) / m_predictor.minAngularRate();
        double theta = 0.0;
        for (int i = 0; i < 12; ++i) {
            const double threshold = cone0 + drift * theta;
            if (threshold >= pi || R < 1e-9)
                break;
            double next = theta;
            if (std::cos(threshold) > R) {
                // Not within reach on this circle until the station has drifted that far.
                next = theta + (std::acos(std::min(1.0, R)) - threshold) / drift + 1e-6;
            } else {
                const double half = std::acos(std::clamp(std::cos(threshold) / R, -1.0, 1.0));
                // The arc [φ − half, φ + half] repeats every turn: the first one not behind theta.
                double start = phi - half;
                const double turns = std::floor((theta - start) / (2.0 * pi));
                start += turns * 2.0 * pi;
                if (theta <= start + 2.0 * half)
                    next = std::max(theta, start);
                else
                    next = start + 2.0 * pi;
            }
            if (next <= theta + 1e-9)
                break;
            theta = next;
        }
        return std::min(theta / m_predictor.maxAngularRate(), kMaxBack);
    }

    Sample sample(double t, PassList& list)
    {
        Sample s;
        s.time = t;
        const Sgp4State state = m_predictor.at(t);
        if (state.error != Sgp4Error::None) {
            if (list.error == Sgp4Error::None) {
                list.error = state.error;
                list.errorTime = t;
            }
            return s;
        }
        s.gmst = GmstAt(t);
        const EarthFixedState fixed = TemeToEarthFixed(state.r, state.v, s.gmst);
        const Look look = LookFrom(m_observer, fixed);
        s.r = state.r;
        s.v = state.v;
        s.fixed = fixed.r;
        s.elevation = look.elevation;
        s.azimuth = look.azimuth;
        return s;
    }

    // Where the elevation crosses the minimum between a and b (one below, one
    // above), to 10 ms: the sample at the middle of the last bracket.
    Sample crossing(Sample a, Sample b, PassList& list)
    {
        double fa = a.elevation - m_min;
        double fb = b.elevation - m_min;
        int side = 0;
        while (std::abs(b.time - a.time) > kTimeTolerance) {
            // Regula falsi with the Illinois step, kept off the ends so the bracket shrinks.
            const double width = std::abs(b.time - a.time);
            double t = (a.time * fb - b.time * fa) / (fb - fa);
            const double lo = std::min(a.time, b.time), hi = std::max(a.time, b.time);
            t = std::clamp(t, lo + std::min(0.004, width * 0.25), hi - std::min(0.004, width * 0.25));
            const double fc = elevation(t) - m_min;
            if ((fc >= 0.0) == (fb >= 0.0)) {
                b.time = t;
                fb = fc;
                if (side == -1)
                    fa /= 2.0;
                side = -1;
            } else {
                a.time = t;
                fa = fc;
                if (side == 1)
                    fb /= 2.0;
                side = 1;
            }
        }
        return sample((a.time + b.time) / 2.0, list);
    }

    double elevation(double t)
    {
        const Sgp4State s = m_predictor.at(t);
        if (s.error != Sgp4Error::None)
            return -90.0;
        return ElevationFrom(m_observer, TemeToEarthFixed(s.r, s.v, GmstAt(t)).r);
    }

    // The instant of the highest elevation within [a, b] to 10 ms, and that
    // elevation: Brent's search, golden sections and parabolas.
    double highest(double a, double b, double& top, const Sample* start = nullptr)
    {
        const double golden = 0.3819660112501051;
        // From the highest sample when there is one: it lies near the top.
        const bool inside = start && start->time > a && start->time < b;
        double x = inside ? start->time : a + golden * (b - a), w = x, v = x;
        double fx = inside ? -start->elevation : -elevation(x), fw = fx, fv = fx;
        double d = 0, e = 0;
        for (int i = 0; i < 100; ++i) {
            const double m = (a + b) / 2.0;
            const double tol = kTimeTolerance / 3.0;
            if (std::abs(x - m) <= 2.0 * tol - (b - a) / 2.0)
                break;
            bool parabola = false;
            if (std::abs(e) > tol) {
                double r = (x - w) * (fx - fv);
                double q = (x - v) * (fx - fw);
                double p = (x - v) * q - (x - w) * r;
                q = 2.0 * (q - r);
                if (q > 0.0)
                    p = -p;
                q = std::abs(q);
                if (std::abs(p) < std::abs(0.5 * q * e) && p > q * (a - x) && p < q * (b - x)) {
                    e = d;
                    d = p / q;
                    const double u = x + d;
                    if (u - a < 2.0 * tol || b - u < 2.0 * tol)
                        d = x < m ? tol : -tol;
                    parabola = true;
                }
            }
            if (!parabola) {
                e = (x < m ? b : a) - x;
                d = golden * e;
            }
            const double u = std::abs(d) >= tol ? x + d : x + (d > 0 ? tol : -tol);
            const double fu = -elevation(u);
            if (fu <= fx) {
                (u < x ? b : a) = x;
                v = w, fv = fw;
                w = x, fw = fx;
                x = u, fx = fu;
            } else {
                (u < x ? a : b) = u;
                if (fu <= fw || w == x) {
                    v = w, fv = fw;
                    w = u, fw = fu;
                } else if (fu <= fv || v == x || v == w) {
                    v = u, fv = fu;
                }
            }
        }
        top = -fx;
        return x;
    }

    bool sunlit(const Sample& s) const { return SunlitMargin(s.r, SunPosition(s.time)) >= 0.0; }

    double margin(double t)
    {
        const Sgp4State s = m_predictor.at(t);
        return s.error == Sgp4Error::None ? SunlitMargin(s.r, SunPosition(t)) : 0.0;
    }

    // Where the satellite leaves or enters full sunlight between two samples, to 10 ms.
    double sunlitEdge(const Sample& from, const Sample& until)
    {
        double a = from.time, b = until.time;
        double fa = SunlitMargin(from.r, SunPosition(a));
        double fb = SunlitMargin(until.r, SunPosition(b));
        int side = 0;
        while (b - a > kTimeTolerance) {
            const double width = b - a;
            double t = (a * fb - b * fa) / (fb - fa);
            t = std::clamp(t, a + std::min(0.004, width * 0.25), b - std::min(0.004, width * 0.25));
            const double ft = margin(t);
            if ((ft >= 0.0) == (fb >= 0.0)) {
                b = t;
                fb = ft;
                if (side == -1)
                    fa /= 2.0;
                side = -1;
            } else {
                a = t;
                fa = ft;
                if (side == 1)
                    fb /= 2.0;
                side = 1;
            }
        }
        return (a + b) / 2.0;
    }

    // The pass rising between `below` and `up`; false once the propagator fails.
    bool pass(const std::optional<Sample>& below, const Sample& up, double to, PassList& list)
    {
        const Sample aos = below ? crossing(*below, up, list) : up;
        if (failed(list))
            return false;
        if (aos.time > to)
            return true;
        // Followed up and down in steps.
        std::vector<Sample> samples{aos};
        Sample last = up, best = up;
        Sample los;
        for (;;) {
            samples.push_back(last);
            const Sample next = sample(last.time + kStepInPass, list);
            if (failed(list))
                return false;
            if (next.elevation > best.elevation)
                best = next;
            // One that never sets (a geostationary satellite) ends a day after the window.
            if (next.time > to + kMaxBack) {
                los = sample(to + kMaxBack, list);
                break;
            }
            if (!above(next)) {
                los = crossing(last, next, list);
                if (failed(list))
                    return false;
                break;
            }
            last = next;
        }
        samples.push_back(los);

        Pass p;
        p.aos = aos.time;
        p.los = los.time;
        p.aosAzimuth = aos.azimuth;
        p.losAzimuth = los.azimuth;
        p.tca = highest(std::max(p.aos, best.time - kStepInPass), std::min(p.los, best.time + kStepInPass),
                        p.maxElevation, &best);

        // Sunlight: each change of state between samples found to 10 ms.
        double lit = 0.0;
        bool litBefore = sunlit(samples.front());
        for (std::size_t i = 1; i < samples.size(); ++i) {
            const bool litNow = sunlit(samples[i]);
            const double from = samples[i - 1].time, until = samples[i].time;
            if (litBefore == litNow) {
                if (litNow)
                    lit += until - from;
            } else {
                const double change = sunlitEdge(samples[i - 1], samples[i]);
                lit += litBefore ? change - from : until - change;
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
    double m_stationRadius = 0;
    double m_geocentricMin = 0;
};

}  // namespace

PassList FindPasses(Predictor& predictor, const Observer& observer, double from, double to, double minElevation)
{
    return PassFinder(predictor, observer, minElevation).run(from, to);
}

}  // namespace nixa::orbit
