#pragma once

#include <string_view>

#include "orbit/vector.h"

// The station on the WGS-84 ellipsoid, the Earth's rotation, look angles,
// Doppler, the Sun and the Earth's shadow.
namespace nixa::orbit {

struct Wgs84 {
    static constexpr double a = 6378.137;  // equatorial radius, km
    static constexpr double f = 1.0 / 298.257223563;
    static constexpr double e2 = f * (2.0 - f);
};

// The Earth's rotation rate, rad/s.
inline constexpr double kEarthRotation = 7.292115146706979e-5;
inline constexpr double kSpeedOfLight = 299792.458;  // km/s

struct Geodetic {
    double latitude = 0;   // degrees north
    double longitude = 0;  // degrees east
    double altitude = 0;   // km above the ellipsoid
};

// A station, with what every look from it reuses.
struct Observer {
    Geodetic site;
    Vec3 ecef;  // km
    double sinLat = 0, cosLat = 1, sinLon = 0, cosLon = 1;
};

Observer MakeObserver(const Geodetic& site);
Vec3 GeodeticToEcef(const Geodetic& site);
// Iterated to well below a millimetre.
Geodetic EcefToGeodetic(Vec3 r);

// Greenwich mean sidereal time at a UTC instant (seconds since 1970; UT1 is
// taken as UTC, less than a second apart), radians.
double GmstAt(double unixSeconds);

struct EarthFixedState {
    Vec3 r;  // km
    Vec3 v;  // km/s, relative to the rotating Earth
};

// From the true equator, mean equinox frame to the Earth-fixed one by the
// sidereal angle; polar motion is left out.
EarthFixedState TemeToEarthFixed(Vec3 r, Vec3 v, double gmst);

struct Look {
    double azimuth = 0;    // degrees from north through east, 0 to 360
    double elevation = 0;  // degrees above the ellipsoid's horizon
    double range = 0;      // km
    double rangeRate = 0;  // km/s, positive receding
};

Look LookFrom(const Observer& observer, const EarthFixedState& satellite);
// The elevation alone (degrees), of an Earth-fixed position: what a search for AOS needs.
double ElevationFrom(const Observer& observer, Vec3 fixed);

// The shift of a downlink at frequency hz seen at the range rate (km/s).
double DopplerShift(double hz, double rangeRate);

// The Sun's position in the TEME frame (close to the true equator of date)
// at a UTC instant, km, by the Astronomical Almanac's low-precision formulae
// (good to 0.01 degree from 1950 to 2050).
Vec3 SunPosition(double unixSeconds);

enum class Sunlight { Sunlit, Penumbra, Umbra };
std::string_view SunlightText(Sunlight state);

// The satellite against the Earth's conical shadow, the Sun and the Earth as
// spheres seen from the satellite.
Sunlight ShadowState(Vec3 satellite, Vec3 sun);

// How far the satellite is out of the shadow, as the angle (radians) by which
// the Sun's disc clears the Earth's seen from it: below zero in the penumbra
// or the umbra. It changes smoothly, so the edge can be found by interpolation.
double SunlitMargin(Vec3 satellite, Vec3 sun);
// The same for the umbra: the angle by which the Earth's disc falls short of
// covering the Sun's, below zero in the umbra.
double UmbraMargin(Vec3 satellite, Vec3 sun);

}  // namespace nixa::orbit
