#pragma once

#include <string>

namespace nixa::orbit {

// Days from 1949 December 31 0h UTC to 1970 January 1 0h UTC: the element
// sets' day count against Unix time.
inline constexpr double kDays1950ToUnix = 7306.0;

// One mean element set, as the catalogues publish it (two-line or OMM), in
// the units they use.
struct ElementSet {
    std::string name;             // the name line or OBJECT_NAME; may be empty
    long long catalogNumber = 0;  // NORAD catalogue number
    std::string designator;       // international designator as OMM writes it (1998-067A); may be empty
    char classification = 'U';
    // The epoch in UTC days since 1949 December 31 0h, as the propagator counts time.
    double epoch = 0;
    double meanMotionDot = 0;   // rev/day², the first derivative divided by two
    double meanMotionDdot = 0;  // rev/day³, the second derivative divided by six
    double bstar = 0;           // 1/earth radii
    double inclination = 0;     // degrees
    double raan = 0;            // right ascension of the ascending node, degrees
    double eccentricity = 0;
    double argPerigee = 0;   // degrees
    double meanAnomaly = 0;  // degrees
    double meanMotion = 0;   // rev/day
    long long revolution = 0;
    int elementNumber = 0;
};

// UTC milliseconds since 1970 of an element set epoch, and back.
inline double EpochToUnixMs(double epoch) { return (epoch - kDays1950ToUnix) * 86400000.0; }
inline double UnixMsToEpoch(double ms) { return ms / 86400000.0 + kDays1950ToUnix; }

}  // namespace nixa::orbit
