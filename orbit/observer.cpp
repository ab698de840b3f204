#include "orbit/observer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "orbit/sgp4.h"

namespace nixa::orbit {
namespace {

constexpr double pi = std::numbers::pi;
constexpr double deg2rad = pi / 180.0;
constexpr double rad2deg = 180.0 / pi;
constexpr double kAstronomicalUnit = 149597870.7;  // km
constexpr double kSunRadius = 696000.0;            // km
constexpr double kUnixJulianDate = 2440587.5;

}  // namespace

Vec3 GeodeticToEcef(const Geodetic& site)
{
    const double lat = site.latitude * deg2rad;
    const double lon = site.longitude * deg2rad;
    const double sinLat = std::sin(lat);
    const double n = Wgs84::a / std::sqrt(1.0 - Wgs84::e2 * sinLat * sinLat);
    const double horizontal = (n + site.altitude) * std::cos(lat);
    return {horizontal * std::cos(lon), horizontal * std::sin(lon), (n * (1.0 - Wgs84::e2) + site.altitude) * sinLat};
}

Geodetic EcefToGeodetic(Vec3 r)
{
    const double p = std::hypot(r.x, r.y);
    Geodetic g;
    g.longitude = std::atan2(r.y, r.x) * rad2deg;
    double lat = std::atan2(r.z, p * (1.0 - Wgs84::e2));
    double n = Wgs84::a;
    for (int i = 0; i < 6; ++i) {
        const double sinLat = std::sin(lat);
        n = Wgs84::a / std::sqrt(1.0 - Wgs84::e2 * sinLat * sinLat);
        lat = std::atan2(r.z + n * Wgs84::e2 * sinLat, p);
    }
    const double sinLat = std::sin(lat);
    const double cosLat = std::cos(lat);
    n = Wgs84::a / std::sqrt(1.0 - Wgs84::e2 * sinLat * sinLat);
    // Near the poles the height is measured along z.
    g.altitude = std::abs(cosLat) > 1e-3 ? p / cosLat - n : std::abs(r.z) / std::abs(sinLat) - n * (1.0 - Wgs84::e2);
    g.latitude = lat * rad2deg;
    return g;
}

Observer MakeObserver(const Geodetic& site)
{
    Observer o;
    o.site = site;
    o.ecef = GeodeticToEcef(site);
    o.sinLat = std::sin(site.latitude * deg2rad);
    o.cosLat = std::cos(site.latitude * deg2rad);
    o.sinLon = std::sin(site.longitude * deg2rad);
    o.cosLon = std::cos(site.longitude * deg2rad);
    return o;
}

double GmstAt(double unixSeconds)
{
    return Gstime(kUnixJulianDate + unixSeconds / 86400.0);
}

EarthFixedState TemeToEarthFixed(Vec3 r, Vec3 v, double gmst)
{
    const double c = std::cos(gmst);
    const double s = std::sin(gmst);
    EarthFixedState e;
    e.r = {c * r.x + s * r.y, -s * r.x + c * r.y, r.z};
    const Vec3 vr{c * v.x + s * v.y, -s * v.x + c * v.y, v.z};
    // Less the Earth's rotation: v - ω × r.
    e.v = {vr.x + kEarthRotation * e.r.y, vr.y - kEarthRotation * e.r.x, vr.z};
    return e;
}

Look LookFrom(const Observer& o, const EarthFixedState& satellite)
{
    const Vec3 rho = satellite.r - o.ecef;
    const double east = -o.sinLon * rho.x + o.cosLon * rho.y;
    const double north = -o.sinLat * o.cosLon * rho.x - o.sinLat * o.sinLon * rho.y + o.cosLat * rho.z;
    const double up = o.cosLat * o.cosLon * rho.x + o.cosLat * o.sinLon * rho.y + o.sinLat * rho.z;
    Look look;
    look.range = Norm(rho);
    look.elevation = std::asin(std::clamp(up / look.range, -1.0, 1.0)) * rad2deg;
    look.azimuth = std::atan2(east, north) * rad2deg;
    if (look.azimuth < 0.0)
        look.azimuth += 360.0;
    look.rangeRate = Dot(rho, satellite.v) / look.range;
    return look;
}

double ElevationFrom(const Observer& o, Vec3 fixed)
{
    const Vec3 rho = fixed - o.ecef;
    const double up = o.cosLat * o.cosLon * rho.x + o.cosLat * o.sinLon * rho.y + o.sinLat * rho.z;
    return std::asin(std::clamp(up / Norm(rho), -1.0, 1.0)) * rad2deg;
}

double DopplerShift(double hz, double rangeRate) { return -hz * rangeRate / kSpeedOfLight; }

Vec3 SunPosition(double unixSeconds)
{
    const double n = unixSeconds / 86400.0 + kUnixJulianDate - 2451545.0;
    const double meanLongitude = std::fmod(280.460 + 0.9856474 * n, 360.0);
    const double g = std::fmod(357.528 + 0.9856003 * n, 360.0) * deg2rad;
    const double lambda = (meanLongitude + 1.915 * std::sin(g) + 0.020 * std::sin(2.0 * g)) * deg2rad;
    const double epsilon = (23.439 - 0.0000004 * n) * deg2rad;
    const double distance = (1.00014 - 0.01671 * std::cos(g) - 0.00014 * std::cos(2.0 * g)) * kAstronomicalUnit;
    return {distance * std::cos(lambda), distance * std::cos(epsilon) * std::sin(lambda),
            distance * std::sin(epsilon) * std::sin(lambda)};
}

std::string_view SunlightText(Sunlight state)
{
    switch (state) {
    case Sunlight::Sunlit: return "sunlit";
    case Sunlight::Penumbra: return "penumbra";
    case Sunlight::Umbra: return "umbra";
    }
    return "sunlit";
}

namespace {

// The apparent radii of the Sun and the Earth seen from the satellite, and the angle between their centres.
struct Discs {
    double sun, earth, apart;
};

Discs DiscsSeenFrom(Vec3 satellite, Vec3 sun)
{
    const Vec3 toSun = sun - satellite;
    const Vec3 toEarth = -1.0 * satellite;
    const double sunDistance = Norm(toSun);
    const double earthDistance = Norm(toEarth);
    return {std::asin(std::min(1.0, kSunRadius / sunDistance)), std::asin(std::min(1.0, Wgs84::a / earthDistance)),
            std::acos(std::clamp(Dot(toSun, toEarth) / (sunDistance * earthDistance), -1.0, 1.0))};
}

}  // namespace

Sunlight ShadowState(Vec3 satellite, Vec3 sun)
{
    const Discs d = DiscsSeenFrom(satellite, sun);
    if (d.apart >= d.sun + d.earth)
        return Sunlight::Sunlit;
    if (d.earth >= d.sun && d.apart <= d.earth - d.sun)
        return Sunlight::Umbra;
    return Sunlight::Penumbra;
}

double SunlitMargin(Vec3 satellite, Vec3 sun)
{
    const Discs d = DiscsSeenFrom(satellite, sun);
    return d.apart - (d.sun + d.earth);
}

double UmbraMargin(Vec3 satellite, Vec3 sun)
{
    const Discs d = DiscsSeenFrom(satellite, sun);
    return d.apart - (d.earth - d.sun);
}

}  // namespace nixa::orbit
