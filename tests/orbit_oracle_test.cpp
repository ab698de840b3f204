// Passes, look angles and eclipses against an independent reference:
// python3-ephem, run by tests/orbit/ephem_oracle.py, refraction off.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

#include <cmath>
#include <string>
#include <vector>

#include "orbit/element_sets.h"
#include "orbit/passes.h"

namespace nixa::orbit {
namespace {

struct Reference {
    std::vector<std::vector<double>> passes;  // aos, tca, los, max elevation
    std::vector<std::vector<double>> looks;   // t, az, el, range, range rate
    struct Change {
        double time;
        std::string from, to;
    };
    std::vector<Change> eclipses;
};

Reference RunOracle(const std::string& line1, const std::string& line2, const Geodetic& site, double from, double to,
                    double minElevation)
{
    QProcess oracle;
    const QStringList args{NIXA_EPHEM_ORACLE,
                           QString::fromStdString(line1),
                           QString::fromStdString(line2),
                           QString::number(site.latitude, 'f', 6),
                           QString::number(site.longitude, 'f', 6),
                           QString::number(site.altitude * 1000.0, 'f', 3),
                           QString::number(from, 'f', 3),
                           QString::number(to, 'f', 3),
                           QString::number(minElevation, 'f', 3)};
    oracle.start(NIXA_PYTHON3, args);
    Reference ref;
    if (!oracle.waitForFinished(120000) || oracle.exitCode() != 0) {
        ADD_FAILURE() << "the oracle failed (python3-ephem installed?): " << oracle.readAllStandardError().toStdString();
        return ref;
    }
    for (const QByteArray& line : oracle.readAllStandardOutput().split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        const auto numbers = [](const QJsonArray& array) {
            std::vector<double> values;
            for (const auto& v : array)
                values.push_back(v.toDouble());
            return values;
        };
        if (object.contains("pass"))
            ref.passes.push_back(numbers(object["pass"].toArray()));
        else if (object.contains("look"))
            ref.looks.push_back(numbers(object["look"].toArray()));
        else if (object.contains("eclipse")) {
            const QJsonArray e = object["eclipse"].toArray();
            ref.eclipses.push_back({e[0].toDouble(), e[1].toString().toStdString(), e[2].toString().toStdString()});
        }
    }
    return ref;
}

// Azimuths compared round the circle.
double AzimuthApart(double a, double b)
{
    const double d = std::fmod(std::abs(a - b), 360.0);
    return std::min(d, 360.0 - d);
}

struct Case {
    const char* what;
    std::string line1, line2;
    Geodetic site;
    double minElevation;
};

// CTest names the case by its orbit, not by its bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.what; }

class Oracle : public testing::TestWithParam<Case> {};

TEST_P(Oracle, PassesLooksAndEclipsesAgree)
{
    const Case& c = GetParam();
    const auto set = ParseTwoLineSet(c.line1, c.line2);
    ASSERT_TRUE(set.ok()) << set.error();
    const double from = EpochToUnixMs(set->epoch) / 1000.0;
    const double to = from + 86400.0;
    const Reference ref = RunOracle(c.line1, c.line2, c.site, from, to, c.minElevation);
    ASSERT_FALSE(ref.looks.empty());

    Predictor predictor({*set});
    const Observer observer = MakeObserver(c.site);

    // Passes: the same ones, AOS and LOS within 1 s, the highest elevation within 0.05°.
    const PassList found = FindPasses(predictor, observer, from, to, c.minElevation);
    EXPECT_EQ(found.error, Sgp4Error::None);
    std::vector<Pass> passes = found.passes;
    ASSERT_FALSE(ref.passes.empty());
    EXPECT_EQ(passes.size(), ref.passes.size());
    for (const auto& r : ref.passes) {
        SCOPED_TRACE("pass with AOS " + std::to_string(r[0]));
        const auto match = std::find_if(passes.begin(), passes.end(),
                                        [&](const Pass& p) { return std::abs(p.aos - r[0]) < 60.0; });
        ASSERT_NE(match, passes.end());
        EXPECT_NEAR(match->aos, r[0], 1.0);
        EXPECT_NEAR(match->los, r[2], 1.0);
        EXPECT_NEAR(match->tca, r[1], 5.0);
        EXPECT_NEAR(match->maxElevation, r[3], 0.05);
    }

    // Look angles every 5 minutes and at each TCA.
    for (const auto& r : ref.looks) {
        SCOPED_TRACE("look at " + std::to_string(r[0]));
        const Observation o = Observe(predictor, observer, r[0]);
        EXPECT_NEAR(o.look.elevation, r[2], 0.05);
        // Near the zenith the azimuth turns fast and says little.
        if (r[2] < 85.0) {
            EXPECT_LT(AzimuthApart(o.look.azimuth, r[1]), 0.05 / std::max(0.1, std::cos(r[2] * M_PI / 180.0)));
        }
        EXPECT_NEAR(o.look.range, r[3], 2.0);
        EXPECT_NEAR(o.look.rangeRate, r[4], 0.005);
    }

    // Eclipse entries and exits, within 10 s.
    std::vector<Reference::Change> mine;
    Sunlight state = ShadowState(predictor.at(from).r, SunPosition(from));
    const auto at = [&](double t) { return ShadowState(predictor.at(t).r, SunPosition(t)); };
    for (double t = from; t < to + 3600.0; t += 5.0) {
        const Sunlight next = at(t + 5.0);
        if (next == state)
            continue;
        double a = t, b = t + 5.0;
        while (b - a > 0.01)
            (at((a + b) / 2) == state ? a : b) = (a + b) / 2;
        mine.push_back({(a + b) / 2, std::string(SunlightText(state)), std::string(SunlightText(next))});
        state = next;
    }
    ASSERT_FALSE(ref.eclipses.empty());
    ASSERT_EQ(mine.size(), ref.eclipses.size());
    for (std::size_t i = 0; i < mine.size(); ++i) {
        SCOPED_TRACE("eclipse change " + std::to_string(i));
        EXPECT_EQ(mine[i].from, ref.eclipses[i].from);
        EXPECT_EQ(mine[i].to, ref.eclipses[i].to);
        EXPECT_NEAR(mine[i].time, ref.eclipses[i].time, 10.0);
    }

    // Each pass's time in full sunlight, by the reference's shadow changes.
    for (const Pass& p : passes) {
        SCOPED_TRACE("sunlight of the pass with AOS " + std::to_string(p.aos));
        bool lit = ref.eclipses.front().from == "sunlit";
        double last = from, sunlit = 0;
        for (const auto& change : ref.eclipses) {
            if (lit)
                sunlit += std::max(0.0, std::min(change.time, p.los) - std::max(last, p.aos));
            last = change.time;
            lit = change.to == "sunlit";
        }
        if (lit)
            sunlit += std::max(0.0, p.los - std::max(last, p.aos));
        EXPECT_NEAR(p.sunlitFraction, sunlit / (p.los - p.aos), 0.01);
    }
}

// A low orbit over Berlin, a sun-synchronous polar one over Boulder (1650 m up,
// passes from 10°), and the polar one over Ny-Ålesund, near the pole.
const std::string kIss1 = "1 25544U 98067A   26344.25000000  .00016717  00000-0  30270-3 0  9993";
const std::string kIss2 = "2 25544  51.6416 210.1234 0004567  80.1234 280.0123 15.49812345 12346";
const std::string kPolar1 = "1 59001U 24042B   26345.50000000  .00012345  00000-0  61234-3 0  9996";
const std::string kPolar2 = "2 59001  97.4512 123.4567 0012345 100.2000 260.0000 15.21000000 12348";

INSTANTIATE_TEST_SUITE_P(Orbits, Oracle,
                         testing::Values(Case{"LowOrbit", kIss1, kIss2, {52.52, 13.405, 0.034}, 0.0},
                                         Case{"PolarOrbit", kPolar1, kPolar2, {40.015, -105.27, 1.650}, 10.0},
                                         Case{"NearThePole", kPolar1, kPolar2, {78.923, 11.93, 0.05}, 0.0}),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace nixa::orbit
