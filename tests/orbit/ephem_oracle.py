#!/usr/bin/env python3
"""An independent reference for nixa-predict's passes, look angles and eclipses.

    ephem_oracle.py LINE1 LINE2 LAT LON ALT_M FROM TO MIN_EL

FROM and TO are UTC seconds since 1970. Prints JSON lines:
  {"pass": [aos, tca, los, max_el]}          every pass with AOS from FROM to TO
  {"look": [t, az, el, range_km, rate_km_s]} every 5 minutes and at each TCA
  {"eclipse": [t, "sunlit", "penumbra"]}     every change of the shadow state, to an hour past TO

The positions are python3-ephem's, refraction off (pressure 0). Two traps of
ephem 4.1 are stepped round: next_pass ignores the observer's horizon, so
passes are found here by scanning the elevation; its eclipsed flag takes the
Sun at 0h UTC of the day, so the shadow is worked out here from the Sun at the
instant, by the same conical model the program uses.
"""
import json
import math
import sys

import ephem

UNIX_EPOCH = 25567.5  # ephem counts days from 1899-12-31 12:00 UT
SUN_RADIUS = 696000.0
EARTH_RADIUS = 6378.137
AU = 149597870.7
# WGS-66, which ephem measures the satellite's height from.
WGS66_A = 6378.145
WGS66_F = 1 / 298.25

line1, line2 = sys.argv[1], sys.argv[2]
lat, lon, alt_m = (float(v) for v in sys.argv[3:6])
start, stop, min_el = (float(v) for v in sys.argv[6:9])

sat = ephem.readtle("SAT", line1, line2)
obs = ephem.Observer()
obs.lat = math.radians(lat)
obs.lon = math.radians(lon)
obs.elevation = alt_m
obs.pressure = 0  # no refraction
sun = ephem.Sun()


def at(t):
    obs.date = ephem.Date(t / 86400.0 + UNIX_EPOCH)
    sat.compute(obs)
    return sat


def elevation(t):
    return math.degrees(at(t).alt)


def shadow(t):
    s = at(t)
    # The satellite, Earth-fixed, from its geocentric latitude and height.
    phi, lam = float(s.sublat), float(s.sublong)
    e2 = WGS66_F * (2 - WGS66_F)
    b = WGS66_A * (1 - WGS66_F)
    r = b / math.sqrt(1 - e2 * math.cos(phi) ** 2) + s.elevation / 1000.0
    sat_xyz = (r * math.cos(phi) * math.cos(lam), r * math.cos(phi) * math.sin(lam), r * math.sin(phi))
    # The Sun at this instant, Earth-fixed by Greenwich's apparent sidereal time.
    sun.compute(obs)
    gast = float(obs.sidereal_time()) - float(obs.lon)
    ra, dec, d = float(sun.g_ra) - gast, float(sun.g_dec), sun.earth_distance * AU
    sun_xyz = (d * math.cos(dec) * math.cos(ra), d * math.cos(dec) * math.sin(ra), d * math.sin(dec))
    to_sun = [a - b for a, b in zip(sun_xyz, sat_xyz)]
    to_earth = [-a for a in sat_xyz]
    ds = math.sqrt(sum(v * v for v in to_sun))
    de = math.sqrt(sum(v * v for v in to_earth))
    sun_r = math.asin(min(1.0, SUN_RADIUS / ds))
    earth_r = math.asin(min(1.0, EARTH_RADIUS / de))
    cos_apart = sum(a * b for a, b in zip(to_sun, to_earth)) / (ds * de)
    apart = math.acos(max(-1.0, min(1.0, cos_apart)))
    if apart >= sun_r + earth_r:
        return "sunlit"
    if earth_r >= sun_r and apart <= earth_r - sun_r:
        return "umbra"
    return "penumbra"


def bisect(a, b, same_as_a, tol=0.001):
    while b - a > tol:
        m = (a + b) / 2
        if same_as_a(m):
            a = m
        else:
            b = m
    return (a + b) / 2


def emit(kind, value):
    print(json.dumps({kind: value}))


STEP = 5.0
t = start
prev_el = elevation(t)
rise = None
while t < stop + 86400:
    nxt = t + STEP
    el = elevation(nxt)
    if prev_el < min_el <= el:
        rise = bisect(t, nxt, lambda m: elevation(m) < min_el)
    elif rise is not None and prev_el >= min_el > el:
        fall = bisect(t, nxt, lambda m: elevation(m) >= min_el)
        # The highest point by golden section.
        a, b = rise, fall
        g = (math.sqrt(5) - 1) / 2
        while b - a > 0.001:
            c, d = b - g * (b - a), a + g * (b - a)
            if elevation(c) > elevation(d):
                b = d
            else:
                a = c
        tca = (a + b) / 2
        if rise <= stop:
            emit("pass", [rise, tca, fall, elevation(tca)])
            s = at(tca)
            emit("look", [tca, math.degrees(s.az), math.degrees(s.alt), s.range / 1000.0, s.range_velocity / 1000.0])
        rise = None
    elif rise is None and el < min_el and t >= stop:
        break
    t, prev_el = nxt, el

t = start
while t <= stop:
    s = at(t)
    emit("look", [t, math.degrees(s.az), math.degrees(s.alt), s.range / 1000.0, s.range_velocity / 1000.0])
    t += 300.0

t = start
state = shadow(t)
while t < stop + 3600:
    nxt = t + STEP
    now = shadow(nxt)
    if now != state:
        was = state
        emit("eclipse", [bisect(t, nxt, lambda m: shadow(m) == was), was, now])
        state = now
    t = nxt
