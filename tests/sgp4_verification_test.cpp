// The propagator against the published verification set: SGP4-VER.TLE and
// the reference program's output tcppver.out, as Debian's python3-sgp4 ships them.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "orbit/element_sets.h"
#include "orbit/sgp4.h"

namespace nixa::orbit {
namespace {

struct Case {
    std::string line1, line2;
    double start = 0, stop = 0, step = 0;
};

struct Expected {
    long long catalog = 0;
    std::vector<std::vector<double>> rows;  // minutes, x, y, z, xdot, ydot, zdot
};

std::string ReadAll(const char* path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<Case> ReadCases(const std::string& text)
{
    std::vector<Case> cases;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("1 ", 0) == 0) {
            cases.push_back({line, {}, 0, 0, 0});
        } else if (line.rfind("2 ", 0) == 0 && !cases.empty()) {
            cases.back().line2 = line.substr(0, 69);
            std::istringstream rest(line.substr(69));
            rest >> cases.back().start >> cases.back().stop >> cases.back().step;
        }
    }
    return cases;
}

std::vector<Expected> ReadExpected(const std::string& text)
{
    std::vector<Expected> all;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("xx") != std::string::npos) {
            all.push_back({std::stoll(line), {}});
            continue;
        }
        std::istringstream fields(line);
        std::vector<double> row;
        double value;
        while (row.size() < 7 && fields >> value)
            row.push_back(value);
        if (row.size() == 7 && !all.empty())
            all.back().rows.push_back(row);
    }
    return all;
}

// The reference program's loop: the epoch, then START, START+STEP ... up to STOP,
// ending at the first error.
std::vector<double> Times(const Case& c)
{
    std::vector<double> times{0.0};
    double t = c.start;
    if (std::fabs(t) > 1.0e-8)
        t -= c.step;
    while (t < c.stop) {
        t += c.step;
        if (t > c.stop)
            t = c.stop;
        times.push_back(t);
    }
    return times;
}

TEST(Sgp4Verification, ReproducesEveryPublishedCase)
{
    const std::string tle = ReadAll(NIXA_SGP4_VER_TLE);
    const std::string out = ReadAll(NIXA_SGP4_VER_OUT);
    ASSERT_FALSE(tle.empty()) << NIXA_SGP4_VER_TLE << " is missing: install python3-sgp4";
    ASSERT_FALSE(out.empty()) << NIXA_SGP4_VER_OUT << " is missing: install python3-sgp4";
    std::vector<Case> cases = ReadCases(tle);
    const std::vector<Expected> expected = ReadExpected(out);
    ASSERT_EQ(cases.size(), expected.size());
    ASSERT_EQ(cases.size(), 33u);

    // The sets that end in an error before STOP, and the error. The output does not
    // name the code: where the set's comment does not either, it is this propagator's.
    struct End {
        Sgp4Error error;
        // The error comes at the epoch: the reference then writes the state it
        // still held from the set before, which is not compared.
        bool atEpoch = false;
    };
    // By catalogue number and START: 20413 comes twice.
    const std::map<std::pair<long long, double>, End> ends = {
        {{22312, 54.2028672}, {Sgp4Error::MeanEccentricity}},  // decayed two days after its epoch
        {{28350, 0}, {Sgp4Error::MeanEccentricity}},           // perigee 127 km, decays within the day
        {{28872, 0}, {Sgp4Error::Decayed}},                    // sub-orbital, lost in 50 minutes
        {{29141, 0}, {Sgp4Error::Decayed}},                    // last stage of decay
        {{33333, 0}, {Sgp4Error::SemiLatusRectum}},            // "check error code 4"
        {{33334, 0}, {Sgp4Error::PerturbedEccentricity, true}},
        {{20413, 1844000}, {Sgp4Error::Decayed}},  // five years on, the high orbit has come down
    };

    std::size_t rowsChecked = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        Case& c = cases[i];
        SCOPED_TRACE(c.line1);
        // These three carry wrong check digits on purpose.
        const long long catalog = std::stoll(c.line1.substr(2, 5));
        if (catalog >= 33333 && catalog <= 33335) {
            c.line1[68] = char('0' + TwoLineChecksum(c.line1));
            c.line2[68] = char('0' + TwoLineChecksum(c.line2));
        }
        const auto set = ParseTwoLineSet(c.line1, c.line2);
        ASSERT_TRUE(set.ok()) << set.error();
        ASSERT_EQ(set->catalogNumber, expected[i].catalog);

        Sgp4Model model = Sgp4Init(*set);
        const std::vector<double> times = Times(c);
        const auto& rows = expected[i].rows;
        ASSERT_LE(rows.size(), times.size());
        const auto end = ends.find({catalog, c.start});
        if (end != ends.end() && end->second.atEpoch) {
            EXPECT_EQ(Sgp4Propagate(model, 0.0).error, end->second.error);
            EXPECT_EQ(rows.size(), 1u);
            continue;
        }
        for (std::size_t k = 0; k < rows.size(); ++k) {
            const auto& row = rows[k];
            SCOPED_TRACE("minute " + std::to_string(row[0]));
            ASSERT_NEAR(times[k], row[0], 1e-6);
            const Sgp4State s = Sgp4Propagate(model, row[0]);
            ASSERT_EQ(s.error, Sgp4Error::None) << Sgp4ErrorText(s.error);
            // 1 mm and 0.01 mm/s.
            EXPECT_NEAR(s.r.x, row[1], 1e-6);
            EXPECT_NEAR(s.r.y, row[2], 1e-6);
            EXPECT_NEAR(s.r.z, row[3], 1e-6);
            EXPECT_NEAR(s.v.x, row[4], 1e-8);
            EXPECT_NEAR(s.v.y, row[5], 1e-8);
            EXPECT_NEAR(s.v.z, row[6], 1e-8);
            ++rowsChecked;
        }
        if (rows.size() < times.size()) {
            const Sgp4State s = Sgp4Propagate(model, times[rows.size()]);
            EXPECT_NE(end, ends.end()) << "the reference stops at minute " << times[rows.size()] << ", here "
                                       << Sgp4ErrorText(s.error);
            if (end != ends.end()) {
                EXPECT_EQ(s.error, end->second.error)
                    << "at minute " << times[rows.size()] << ": " << Sgp4ErrorText(s.error);
            }
        } else {
            EXPECT_EQ(end, ends.end()) << "the reference goes on to STOP";
        }
    }
    EXPECT_GT(rowsChecked, 600u);
}

}  // namespace
}  // namespace nixa::orbit
