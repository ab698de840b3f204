// Element sets from two-line and OMM files: what is read, what is refused and
// how the refusal reads; the set in force; a decayed orbit's error; a network
// station's place from its locator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orbit/element_sets.h"
#include "orbit/locator.h"
#include "orbit/omm.h"
#include "orbit/sgp4.h"

namespace nixa::orbit {
namespace {

const std::string kFixtures = NIXA_ORBIT_FIXTURES;

// The first set of elements.tle, as its lines give it.
void ExpectNixa(const ElementSet& set)
{
    EXPECT_EQ(set.catalogNumber, 59001);
    EXPECT_EQ(set.designator, "2024-042B");
    EXPECT_NEAR(set.epoch, *ParseEpoch("2026-12-11T12:00:00Z"), 1e-9);
    EXPECT_DOUBLE_EQ(set.meanMotion, 15.21);
    EXPECT_DOUBLE_EQ(set.eccentricity, 0.0012345);
    EXPECT_DOUBLE_EQ(set.inclination, 97.4512);
    EXPECT_DOUBLE_EQ(set.raan, 123.4567);
    EXPECT_DOUBLE_EQ(set.argPerigee, 100.2);
    EXPECT_DOUBLE_EQ(set.meanAnomaly, 260.0);
    EXPECT_NEAR(set.bstar, 0.61234e-3, 1e-15);
    EXPECT_NEAR(set.meanMotionDot, 0.12345e-3, 1e-15);
    EXPECT_EQ(set.elementNumber, 999);
    EXPECT_EQ(set.revolution, 1234);
}

TEST(ElementSets, ReadsTwoLineFilesWithAndWithoutNamesAndAlpha5Numbers)
{
    const auto file = ReadElementFile(kFixtures + "/elements.tle");
    ASSERT_TRUE(file.ok()) << file.error();
    EXPECT_TRUE(file->refused.empty());
    ASSERT_EQ(file->sets.size(), 3u);
    EXPECT_EQ(file->sets[0].name, "NIXA");
    ExpectNixa(file->sets[0]);
    EXPECT_EQ(file->sets[1].name, "ISS (ZARYA)");
    EXPECT_EQ(file->sets[1].catalogNumber, 25544);
    EXPECT_EQ(file->sets[2].name, "");
    EXPECT_EQ(file->sets[2].catalogNumber, 100123);  // A0123
    EXPECT_NEAR(file->sets[2].epoch, *ParseEpoch("2026-12-12T18:00:00Z"), 1e-9);
}

TEST(ElementSets, ReadsOmmInEveryFormTheCataloguesServe)
{
    const struct {
        const char* file;
        ElementFormat format;
        const char* secondName;
    } forms[] = {
        {"nixa.kvn", ElementFormat::OmmKvn, "LATER"},
        {"nixa.xml", ElementFormat::OmmXml, "LATER"},
        {"nixa.json", ElementFormat::OmmJson, "LATER"},
        {"nixa.csv", ElementFormat::OmmCsv, "LATER, A"},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.file);
        const auto file = ReadElementFile(kFixtures + "/" + form.file);
        ASSERT_TRUE(file.ok()) << file.error();
        EXPECT_EQ(file->refused, std::vector<std::string>());
        ASSERT_EQ(file->sets.size(), 2u);
        EXPECT_EQ(file->sets[0].name, "NIXA");
        ExpectNixa(file->sets[0]);
        // Catalogue numbers past 99999, which two-line sets write in Alpha-5.
        EXPECT_EQ(file->sets[1].catalogNumber, 270001);
        EXPECT_EQ(file->sets[1].name, form.secondName);
        EXPECT_NEAR(file->sets[1].epoch, *ParseEpoch("2026-12-12T00:00:00Z"), 1e-9);
    }
}

std::string WithChecksum(std::string line)
{
    line[68] = char('0' + TwoLineChecksum(line));
    return line;
}

TEST(ElementSets, RefusesABadTwoLineSetNamingItsLine)
{
    const std::string good1 = "1 59001U 24042B   26345.50000000  .00012345  00000-0  61234-3 0  9996";
    const std::string good2 = "2 59001  97.4512 123.4567 0012345 100.2000 260.0000 15.21000000 12348";
    ASSERT_TRUE(ParseTwoLineSet(good1, good2).ok());
    const auto replaced = [](std::string line, std::size_t column, const std::string& text) {
        line.replace(column - 1, text.size(), text);
        return WithChecksum(line);
    };
    const struct {
        const char* what;
        std::string line1, line2;
        const char* message;
    } cases[] = {
        {"checksum", good1, good2.substr(0, 68) + "1", "line 2: checksum 1 does not match the line's 8"},
        {"short line", good1.substr(0, 60), good2, "line 1: 60 columns, not 69"},
        {"long line", good1 + "7", good2, "line 1: 70 columns, not 69"},
        {"line 2 first", good2, good1, "line 1: does not start with \"1 \""},
        {"other satellite", good1, replaced(good2, 3, "59002"), "line 2: catalogue number \"59002\" is not line 1's"},
        {"inclination", good1, replaced(good2, 9, "190.4512"),
         "line 2: inclination 190.4512 is not from 0 to 180 degrees"},
        {"no mean motion", good1, replaced(good2, 53, " 0.00000000"), "line 2: mean motion 0 rev/day is not above 0"},
        {"node", good1, replaced(good2, 18, "423.4567"),
         "line 2: right ascension of the node 423.4567 is not from 0 to 360 degrees"},
        {"letters", good1, replaced(good2, 44, "26O.0000"), "line 2: mean anomaly \"26O.0000\" is not a number"},
        {"epoch", replaced(good1, 21, "400.00000000"), good2,
         "line 1: epoch \"26400.00000000\" is not a year and day"},
        {"eccentricity", good1, replaced(good2, 27, "12 45  "), "line 2: eccentricity \"12 45  \" is not seven digits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto set = ParseTwoLineSet(c.line1, c.line2);
        ASSERT_FALSE(set.ok());
        EXPECT_EQ(set.error(), c.message);
    }

    // In a file the message names the file's line, and the good sets stay.
    const std::string text = "BAD\n" + good1 + "\n" + good2.substr(0, 68) + "1\n" + "ISS\n" + good1 + "\n" + good2 +
                             "\n" + "1 25544U 98067A\n";
    const ElementFile file = ParseTwoLineFile(text, "x.tle");
    EXPECT_EQ(file.sets.size(), 1u);
    EXPECT_EQ(file.refused, (std::vector<std::string>{"x.tle:3: line 2: checksum 1 does not match the line's 8",
                                                      "x.tle:8: line 2 of the set is missing"}));
}

TEST(ElementSets, RefusesABadOmmMessageNamingItsLine)
{
    const std::string kvn = "CCSDS_OMM_VERS = 2.0\n"
                            "EPOCH = 2026-12-11T12:00:00\nMEAN_MOTION = 15\nECCENTRICITY = 0.001\nINCLINATION = 51\n"
                            "RA_OF_ASC_NODE = 1\nARG_OF_PERICENTER = 2\nMEAN_ANOMALY = 3\nNORAD_CAT_ID = 1\n";
    ASSERT_EQ(ParseElementText(kvn, "k").sets.size(), 1u);
    const struct {
        const char* what;
        std::string text;
        const char* message;
    } cases[] = {
        {"missing", "CCSDS_OMM_VERS = 2.0\nEPOCH = 2026-12-11T12:00:00\n", "k:1: MEAN_MOTION is missing"},
        {"hyperbolic", kvn + "ECCENTRICITY = 1.2\n", "k:1: eccentricity 1.2 is not from 0 to below 1"},
        {"theory", kvn + "MEAN_ELEMENT_THEORY = SGP4-XP\n", "k:1: MEAN_ELEMENT_THEORY SGP4-XP is not SGP4"},
        {"epoch", kvn + "EPOCH = 2026-13-11T12:00:00\n",
         "k:1: EPOCH \"2026-13-11T12:00:00\" is not a UTC time like 2026-03-01T12:00:00Z"},
        {"second message", kvn + "CCSDS_OMM_VERS = 2.0\nMEAN_MOTION = x\n", "k:10: EPOCH is missing"},
        {"json", "[{\"EPOCH\": \"2026-12-11T12:00:00\"}, 3]", "k: set 1: MEAN_MOTION is missing"},
        {"csv", "NORAD_CAT_ID,EPOCH,MEAN_MOTION\n1,2026-12-11T12:00:00\n", "k:2: 2 fields, the header has 3"},
        {"xml", "<ndm><omm><EPOCH>2026-12-11T12:00:00</EPOCH></omm></ndm>", "k:1: MEAN_MOTION is missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ElementFile file = ParseElementText(c.text, "k");
        ASSERT_FALSE(file.refused.empty());
        EXPECT_EQ(file.refused.front(), c.message);
    }
    const auto missing = ReadElementFile(kFixtures + "/none.tle");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), kFixtures + "/none.tle could not be read: No such file or directory");
}

TEST(ElementSets, TheSetInForceIsTheLatestNotAfterTheInstantElseTheEarliest)
{
    std::vector<ElementSet> sets(3);
    sets[0].epoch = 100.0;
    sets[1].epoch = 300.0;
    sets[2].epoch = 200.0;
    sets[2].catalogNumber = 7;
    const struct {
        double at;
        long long catalog;
        double epoch;
    } cases[] = {{50, 0, 100}, {100, 0, 100}, {250, 0, 200}, {1000, 0, 300}, {250, 7, 200}, {50, 7, 200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at);
        const ElementSet* set = SetInForce(sets, c.catalog, c.at);
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(set->epoch, c.epoch);
    }
    EXPECT_EQ(SetInForce(sets, 8, 100), nullptr);
}

TEST(ElementSets, ADecayedOrbitIsNamed)
{
    // SL-14 DEB, two weeks before it came down (from the published verification set).
    const auto set = ParseTwoLineSet("1 29141U 85108AA  06170.26783845  .99999999  00000-0  13519-0 0   718",
                                     "2 29141  82.4288 273.4882 0015848 277.2124  83.9133 15.93343074  6828");
    ASSERT_TRUE(set.ok()) << set.error();
    Sgp4Model model = Sgp4Init(*set);
    EXPECT_EQ(Sgp4Propagate(model, 420.0).error, Sgp4Error::None);
    const Sgp4State down = Sgp4Propagate(model, 440.0);
    EXPECT_EQ(down.error, Sgp4Error::Decayed);
    EXPECT_EQ(Sgp4ErrorText(down.error), "satellite decayed");

    ElementSet hyperbolic = *set;
    hyperbolic.eccentricity = 1.5;
    EXPECT_EQ(Sgp4Init(hyperbolic).initError, Sgp4Error::MeanEccentricity);
}

// The centre of a locator's square, from its field to its extended square.
TEST(Locator, GivesTheCentreOfItsSquareAndRefusesAnythingElse)
{
    const struct {
        const char* text;
        double latitude, longitude;
    } places[] = {
        {"AA00", -89.5, -179.0},
        {"JO62", 52.5, 13.0},
        {"JO62qm", 52.5 + 1.0 / 48.0, 13.375},             // Berlin
        {"jo62QM", 52.5 + 1.0 / 48.0, 13.375},             // either case
        {"JO62qm34", 52.51875, 13.3625},
        {"RR99xx99", 89.99791666666667, 179.99583333333334},  // the last square of all
        {"FN31pr", 41.729166666666667, -72.708333333333333},
        {"QF56od", -33.854166666666667, 151.20833333333333},  // south and east
    };
    for (const auto& p : places) {
        SCOPED_TRACE(p.text);
        const Result<Geodetic> place = LocatorCentre(p.text);
        ASSERT_TRUE(place) << place.error();
        EXPECT_NEAR(place->latitude, p.latitude, 1e-9);
        EXPECT_NEAR(place->longitude, p.longitude, 1e-9);
        EXPECT_EQ(place->altitude, 0.0);
    }
    for (const char* bad : {"", "JO", "JO6", "JO62q", "JO62qm3", "JO62qm34ab", "JS62", "SA00", "J062", "JOA2", "JO62qy",
                            "JO62q1", "JO62qmx4", "JO 2", "JO62\xc3\xa4m"}) {
        SCOPED_TRACE(bad);
        const Result<Geodetic> place = LocatorCentre(bad);
        ASSERT_FALSE(place);
        EXPECT_EQ(place.error(), "\"" + std::string(bad) + "\" is not a locator of 4, 6 or 8 characters (JO62, JO62qm, JO62qm34)");
    }

    // A network observer: the locator after the callsign's last hyphen.
    const Result<Geodetic> observer = ObserverPlace("DL0ABC-7-JO62qm");
    ASSERT_TRUE(observer) << observer.error();
    EXPECT_NEAR(observer->longitude, 13.375, 1e-9);
    EXPECT_EQ(ObserverPlace("DL0ABC").error(), "\"DL0ABC\" names no locator");
    EXPECT_FALSE(ObserverPlace("DL0ABC-7"));
    EXPECT_FALSE(ObserverPlace("DL0ABC-"));
}

}  // namespace
}  // namespace nixa::orbit
