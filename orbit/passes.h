#pragma once

#include <optional>
#include <vector>

#include "orbit/elements.h"
#include "orbit/observer.h"
#include "orbit/sgp4.h"

namespace nixa::orbit {

// One satellite through time: each instant propagated with the element set
// in force then (the latest epoch not after it, else the earliest).
class Predictor {
public:
    // Sets of one satellite, in any order; at least one.
    explicit Predictor(std::vector<ElementSet> sets);

    // The state in TEME at a UTC instant (seconds since 1970).
    Sgp4State at(double unixSeconds);
    const ElementSet& setAt(double unixSeconds) const;
    // The set in force's place in sets().
    std::size_t indexAt(double unixSeconds) const;
    const std::vector<ElementSet>& sets() const { return m_sets; }

    // Bounds that hold over every set: the largest distance from the Earth's
    // centre (km), and the fastest and slowest the satellite moves along its
    // orbit, as an angle at the centre (rad/s).
    double maxRadius() const { return m_maxRadius; }
    double maxAngularRate() const { return m_maxAngularRate; }
    double minAngularRate() const { return m_minAngularRate; }
    // How far the distance from the centre can move over the orbit.
    double radialSpread() const { return m_maxRadius - m_minRadius; }

private:
    std::vector<ElementSet> m_sets;  // by epoch
    std::vector<Sgp4Model> m_models;
    double m_maxRadius = 0;
    double m_minRadius = 0;
    double m_maxAngularRate = 0;
    double m_minAngularRate = 0;
};

// Everything known of the satellite at one instant, seen from a station.
struct Observation {
    double time = 0;  // UTC seconds since 1970
    Sgp4State teme;
    EarthFixedState fixed;
    Look look;
    Vec3 sun;  // TEME, km
};

Observation Observe(Predictor& predictor, const Observer& observer, double unixSeconds);

// Where the satellite stood for a station at one instant, and in what light:
// what is kept with each reception. Nothing when the orbit cannot be
// propagated to that instant.
struct SkyPlace {
    double azimuth = 0, elevation = 0;  // degrees
    double rangeRate = 0;               // km/s, positive receding
    Sunlight sunlight = Sunlight::Sunlit;
};
std::optional<SkyPlace> SkyPlaceAt(Predictor& predictor, const Observer& observer, double unixSeconds);

struct Pass {
    double aos = 0, tca = 0, los = 0;  // UTC seconds since 1970
    double maxElevation = 0;           // degrees
    double aosAzimuth = 0, losAzimuth = 0;
    double sunlitFraction = 0;  // of AOS to LOS in full sunlight
};

struct PassList {
    std::vector<Pass> passes;
    // A propagation error ends the search: the error and its instant.
    Sgp4Error error = Sgp4Error::None;
    double errorTime = 0;
};

// The passes with AOS from `from` to `to` (a pass under way at `from` starts
// where its elevation crossed the minimum, looked for up to a day back; one
// in view all that day starts at `from`, and one that does not set ends a
// day after `to`).
// AOS and LOS are where the elevation crosses minElevation, found to 10 ms; TCA is
// the highest elevation's instant. A pass that starts and ends between two
// samples 20 s apart, never a degree above the minimum, may be missed.
PassList FindPasses(Predictor& predictor, const Observer& observer, double from, double to, double minElevation);

}  // namespace nixa::orbit
