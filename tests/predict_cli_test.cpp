// nixa-predict run as a user runs it: the verification set's own output form,
// the lines of passes and ephemeris, and every way a command line goes wrong.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <regex>
#include <sstream>

#include "tests/support/fixtures.h"
#include "tests/support/program.h"

namespace nixa {
namespace {

const std::string kFixtures = NIXA_ORBIT_FIXTURES;
const std::string kVerificationSets = NIXA_SGP4_VER_TLE;

struct RunResult {
    int exit = -1;
    std::string out;
    std::string err;
};

class PredictTest : public ::testing::Test {
protected:
    RunResult run(const std::vector<std::string>& args)
    {
        test::Program program(NIXA_PREDICT_BIN, args, m_dir.path());
        program.wait();
        return {program.exitCode(), program.out(), program.err()};
    }
    std::string path(const std::string& name) const { return m_dir.filePath(QString::fromStdString(name)).toStdString(); }
    std::string config(const std::string& name, const std::string& text)
    {
        test::WriteFile(path(name), std::string_view(text));
        return path(name);
    }

    QTemporaryDir m_dir;
};

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> Fields(const std::string& line, char separator)
{
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, separator))
        fields.push_back(field);
    if (!line.empty() && line.back() == separator)
        fields.emplace_back();
    return fields;
}

TEST_F(PredictTest, HelpAndVersion)
{
    test::ExpectHelpAndVersion(NIXA_PREDICT_BIN, "nixa-predict 0.1\n",
                               "Usage: nixa-predict [--tle FILE] [--satellite NORAD] [--config FILE] passes\n");
}

TEST_F(PredictTest, MinutesAreWrittenAsTheVerificationOutputIs)
{
    const RunResult r = run({"--tle", kVerificationSets, "--satellite", "5", "ephemeris", "--minutes", "0:4320:360"});
    EXPECT_EQ(r.exit, 0) << r.err;
    // The three sets with wrong check digits are named and left out.
    EXPECT_NE(r.err.find("SGP4-VER.TLE:100: line 1: checksum 4 does not match the line's 2\n"), std::string::npos) << r.err;
    std::ifstream expectedFile(NIXA_SGP4_VER_OUT);
    std::string line;
    std::getline(expectedFile, line);
    ASSERT_EQ(line.rfind("5 xx", 0), 0u);
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 13u);
    for (const std::string& got : lines) {
        SCOPED_TRACE(got);
        EXPECT_TRUE(std::regex_match(got, std::regex("-?\\d+\\.\\d{8}( -?\\d+\\.\\d{8}){6}")));
        std::getline(expectedFile, line);
        std::istringstream want(line), have(got);
        for (int i = 0; i < 7; ++i) {
            double a = 0, b = 0;
            want >> a;
            have >> b;
            EXPECT_NEAR(b, a, 1.5e-8);
        }
    }
}

TEST_F(PredictTest, AnErrorEndsTheLinesWithOneMessage)
{
    const RunResult r = run({"--tle", kVerificationSets, "--satellite", "29141", "ephemeris", "--minutes", "400:460:20"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(Lines(r.out).size(), 2u);
    const auto errors = Lines(r.err);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), "nixa-predict: satellite decayed at minute 440.00000000");
}

TEST_F(PredictTest, EphemerisLinesFromTheStation)
{
    const std::string withDownlink = config("with.ini", "LATITUDE = 52.52\nLONGITUDE = 13.405\nALTITUDE = 34\n"
                                                        "DOWNLINK_HZ = 437500000\nNORAD_ID = 59001\n");
    const std::string without = config("without.ini", "LATITUDE = 33.8688S\nLONGITUDE = 151.2093\n");
    const std::regex time("2026-12-11T12:0[0-2]:[0-5]\\d\\.\\d{3}Z");
    for (const auto& [ini, doppler] : {std::pair{withDownlink, true}, {without, false}}) {
        SCOPED_TRACE(ini);
        const RunResult r = run({"--config", ini, "--tle", kFixtures + "/elements.tle", "--satellite", "59001", "ephemeris",
                                 "--from", "2026-12-11T12:00:00Z", "--to", "2026-12-11T12:02:00.5Z", "--step", "30"});
        EXPECT_EQ(r.exit, 0) << r.err;
        const auto lines = Lines(r.out);
        ASSERT_EQ(lines.size(), 5u);
        EXPECT_EQ(lines[1].substr(0, 24), "2026-12-11T12:00:30.000Z");
        for (const auto& line : lines) {
            SCOPED_TRACE(line);
            const auto fields = Fields(line, '\t');
            ASSERT_EQ(fields.size(), 10u);
            EXPECT_TRUE(std::regex_match(fields[0], time));
            EXPECT_EQ(fields[8].empty(), !doppler);
            EXPECT_TRUE(fields[9] == "sunlit" || fields[9] == "penumbra" || fields[9] == "umbra");
            const double altitude = std::stod(fields[3]);
            EXPECT_GT(altitude, 500.0);
            EXPECT_LT(altitude, 650.0);
        }
    }
}

TEST_F(PredictTest, PassesFromTheElementFileOfConfIni)
{
    // TLE_FILE counts from conf.ini's folder.
    test::WriteFile(path("sets.tle"), test::ReadFile(kFixtures + "/elements.tle"));
    const std::string ini = config("station.ini", "LATITUDE = 78.923\nLONGITUDE = 11.93\nTLE_FILE = sets.tle\n");
    const RunResult r = run({"--config", ini, "--satellite", "59001", "passes", "--from", "2026-12-11T12:00:00Z",
                             "--days", "0.5", "--min-elevation", "10"});
    EXPECT_EQ(r.exit, 0) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_GE(lines.size(), 3u);
    const std::string t = "2026-12-1[12]T\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z";
    for (const auto& line : lines) {
        SCOPED_TRACE(line);
        EXPECT_TRUE(std::regex_match(line, std::regex(t + "\t" + t + "\t" + t +
                                                      "\t\\d+\\.\\d\\d\t\\d+\\.\\d\\d\t\\d+\\.\\d\\d\t[01]\\.\\d{3}")));
        const auto fields = Fields(line, '\t');
        EXPECT_LT(fields[0], fields[1]);
        EXPECT_LT(fields[1], fields[2]);
        EXPECT_GE(std::stod(fields[3]), 10.0);
    }
}

TEST_F(PredictTest, ASatelliteThatNeverSetsIsOnePassFromTheStart)
{
    // XM-3, geostationary at 85° west (from the published verification set).
    const std::string ini = config("station.ini", "LATITUDE = 30\nLONGITUDE = 85W\n");
    const RunResult r = run({"--config", ini, "--tle", kVerificationSets, "--satellite", "28626", "passes", "--from",
                             "2006-06-25T00:00:00Z", "--days", "1"});
    EXPECT_EQ(r.exit, 0) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 1u);
    const auto fields = Fields(lines[0], '\t');
    ASSERT_EQ(fields.size(), 7u);
    EXPECT_EQ(fields[0], "2006-06-25T00:00:00.000Z");
    // A day after the window.
    EXPECT_EQ(fields[2], "2006-06-27T00:00:00.000Z");
    EXPECT_NEAR(std::stod(fields[3]), 55.0, 0.2);
}

TEST_F(PredictTest, CommandLinesThatGoWrong)
{
    const std::string tle = kFixtures + "/elements.tle";
    const std::string station = config("station.ini", "LATITUDE = 52.52\nLONGITUDE = 13.405\n");
    const std::string badStation = config("bad.ini", "LATITUDE = 95\nLONGITUDE = 13.405\n");
    const std::string none = config("none.ini", "");
    const struct {
        const char* what;
        std::vector<std::string> args;
        int exit;
        std::string err;
    } cases[] = {
        {"no command", {"--tle", tle}, 2, "nixa-predict: name a command: passes or ephemeris\n"},
        {"unknown command", {"orbit"}, 2, "nixa-predict: unknown command 'orbit' (passes or ephemeris)\n"},
        {"minutes", {"ephemeris", "--minutes", "0:10"}, 2,
         "nixa-predict: --minutes '0:10' is not START:STOP:STEP with STOP not below START and STEP above 0\n"},
        {"no step", {"ephemeris", "--minutes", "0:10:0"}, 2,
         "nixa-predict: --minutes '0:10:0' is not START:STOP:STEP with STOP not below START and STEP above 0\n"},
        {"days", {"passes", "--days", "0"}, 2, "nixa-predict: --days '0' is not a number of days from above 0 to 3660\n"},
        {"elevation", {"passes", "--min-elevation", "95"}, 2,
         "nixa-predict: --min-elevation '95' is not degrees above -90 and below 90\n"},
        {"time", {"passes", "--from", "2026-02-30T00:00:00Z"}, 2,
         "nixa-predict: --from \"2026-02-30T00:00:00Z\" is not a UTC time like 2026-03-01T12:00:00Z\n"},
        {"backwards", {"ephemeris", "--from", "2026-03-02T00:00:00Z", "--to", "2026-03-01T00:00:00Z", "--step", "1"}, 2,
         "nixa-predict: --to is before --from\n"},
        {"half", {"ephemeris", "--from", "2026-03-01T00:00:00Z"}, 2,
         "nixa-predict: ephemeris needs --minutes START:STOP:STEP, or --from, --to and --step\n"},
        {"option of the other", {"passes", "--step", "1"}, 2, "nixa-predict: --step is not an option of passes\n"},
        {"no sets", {"--config", none, "passes"}, 2,
         "nixa-predict: no element sets: give --tle FILE, or TLE_FILE in conf.ini\n"},
        {"which satellite", {"--config", station, "--tle", tle, "passes"}, 2,
         "nixa-predict: " + tle + " holds element sets of 3 satellites: choose one with --satellite NORAD\n"},
        {"not there", {"--config", station, "--tle", tle, "--satellite", "7", "passes"}, 1,
         "nixa-predict: " + tle + " holds no usable element set of 7\n"},
        {"unreadable", {"--tle", path("missing.tle"), "passes"}, 1,
         "nixa-predict: " + path("missing.tle") + " could not be read: No such file or directory\n"},
        {"no station", {"--config", none, "--tle", tle, "--satellite", "25544", "passes"}, 2,
         "nixa-predict: the station is not placed: set LATITUDE and LONGITUDE (and ALTITUDE in metres) in conf.ini\n"},
        {"bad station", {"--config", badStation, "--tle", tle, "--satellite", "25544", "passes"}, 2,
         "nixa-predict: conf.ini: LATITUDE \"95\" is not degrees from -90 to 90, for example: LATITUDE = 52.5200 (or "
         "33.8688S)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult r = run(c.args);
        EXPECT_EQ(r.exit, c.exit);
        EXPECT_EQ(r.out, "");
        const std::string hint = "Try 'nixa-predict --help' for more information.\n";
        std::string err = r.err;
        if (err.size() > hint.size() && err.compare(err.size() - hint.size(), hint.size(), hint) == 0)
            err.resize(err.size() - hint.size());
        EXPECT_EQ(err, c.err);
    }
}

}  // namespace
}  // namespace nixa
