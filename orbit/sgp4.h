#pragma once

#include <string_view>

#include "orbit/elements.h"
#include "orbit/vector.h"

// SGP4 and SDP4 as "Revisiting Spacetrack Report #3" (Vallado, Crawford,
// Hujsak, Kelso, 2006) states them, in its improved mode, with the WGS-72
// constants. Names follow the paper, so each step can be read against it.
namespace nixa::orbit {

// The paper's error codes, 1 to 6.
enum class Sgp4Error {
    None = 0,
    MeanEccentricity = 1,       // mean eccentricity not in [0, 1)
    MeanMotion = 2,             // mean motion not above zero
    PerturbedEccentricity = 3,  // perturbed eccentricity not in [0, 1]
    SemiLatusRectum = 4,        // semi-latus rectum below zero
    SubOrbital = 5,             // epoch elements below the surface: never raised in the improved mode
    Decayed = 6,                // the satellite has decayed (radius below one earth radius)
};

// "satellite decayed", as the error is named in messages.
std::string_view Sgp4ErrorText(Sgp4Error error);

// WGS-72, the constants the published element sets are fitted with.
struct Wgs72 {
    static constexpr double mu = 398600.8;              // km³/s²
    static constexpr double radiusearthkm = 6378.135;   // km
    static constexpr double j2 = 0.001082616;
    static constexpr double j3 = -0.00000253881;
    static constexpr double j4 = -0.00000165597;
    static constexpr double j3oj2 = j3 / j2;
};

// Everything sgp4init works out once per element set, named as the paper names it.
struct Sgp4Model {
    // The element set in the propagator's units (radians, radians/minute).
    double epoch = 0;  // days since 1949 December 31 0h UTC
    double bstar = 0, ecco = 0, argpo = 0, inclo = 0, mo = 0, no_kozai = 0, nodeo = 0;
    double no_unkozai = 0;

    Sgp4Error initError = Sgp4Error::None;
    char method = 'n';  // 'n' near earth, 'd' deep space
    int isimp = 0;

    // Near earth.
    double aycof = 0, con41 = 0, cc1 = 0, cc4 = 0, cc5 = 0, d2 = 0, d3 = 0, d4 = 0, delmo = 0, eta = 0;
    double argpdot = 0, omgcof = 0, sinmao = 0, t2cof = 0, t3cof = 0, t4cof = 0, t5cof = 0;
    double x1mth2 = 0, x7thm1 = 0, mdot = 0, nodedot = 0, xlcof = 0, xmcof = 0, nodecf = 0;

    // Deep space.
    int irez = 0;
    double d2201 = 0, d2211 = 0, d3210 = 0, d3222 = 0, d4410 = 0, d4422 = 0, d5220 = 0, d5232 = 0;
    double d5421 = 0, d5433 = 0, dedt = 0, del1 = 0, del2 = 0, del3 = 0, didt = 0, dmdt = 0, dnodt = 0;
    double domdt = 0, e3 = 0, ee2 = 0, peo = 0, pgho = 0, pho = 0, pinco = 0, plo = 0, se2 = 0, se3 = 0;
    double sgh2 = 0, sgh3 = 0, sgh4 = 0, sh2 = 0, sh3 = 0, si2 = 0, si3 = 0, sl2 = 0, sl3 = 0, sl4 = 0;
    double gsto = 0, xfact = 0, xgh2 = 0, xgh3 = 0, xgh4 = 0, xh2 = 0, xh3 = 0, xi2 = 0, xi3 = 0;
    double xl2 = 0, xl3 = 0, xl4 = 0, xlamo = 0, zmol = 0, zmos = 0;

    // The resonance integrator's state: it steps on from where the last call left it.
    double atime = 0, xli = 0, xni = 0;
};

// A state in the TEME frame of the element set's epoch.
struct Sgp4State {
    Vec3 r;  // km
    Vec3 v;  // km/s
    Sgp4Error error = Sgp4Error::None;
};

// sgp4init: the model of an element set. Its initError tells whether the set
// can be propagated at all (mean motion or eccentricity out of range).
Sgp4Model Sgp4Init(const ElementSet& set);

// sgp4: the state tsince minutes from the epoch. The model keeps the
// resonance integrator's state between calls, so one model serves one thread.
Sgp4State Sgp4Propagate(Sgp4Model& model, double tsince);

// Greenwich mean sidereal time (IAU 1982) in radians at a UT1 Julian date.
double Gstime(double jdut1);

}  // namespace nixa::orbit
