// A channel's series from the archive's summaries of stretches of time is the
// very series the receptions give, on both engines, for spans from a day to
// ten years, edges off the hour, a station and all stations; and it stays so
// while imports bring earlier receptions of beacons already stored.
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "archive/archive.h"
#include "archive/archive_time.h"
#include "archive/network_store.h"
#include "archive/series.h"
#include "archive/summaries.h"
#include "tests/support/fixtures.h"
#include "tests/support/postgres_server.h"

namespace nixa {
namespace {

using test::Bytes;
using test::KissFrame;
using test::operator+;

std::int64_t At(const char* text) { return *ParseTimeArgument(text); }

// Beacon n: its OBC time and every channel's byte follow from n.
Bytes BeaconNumber(int n)
{
    Bytes frame = test::Beacon({{22, static_cast<std::uint8_t>(n)}, {23, static_cast<std::uint8_t>(n >> 8)}, {24, static_cast<std::uint8_t>(n >> 16)}});
    for (int p = 26; p <= 36; ++p)
        frame[static_cast<std::size_t>(p - 1)] = static_cast<std::uint8_t>((n * (p - 19) + p * p) & 0xFF);
    return frame;
}

struct Heard {
    std::int64_t ms;
    int n;
};

Bytes Log(const std::vector<Heard>& heard)
{
    Bytes log;
    for (const Heard& h : heard)
        log = log + KissFrame(test::MillisecondFrame(static_cast<std::uint64_t>(h.ms))) + KissFrame(BeaconNumber(h.n));
    return log;
}

std::string Text(const ChannelSeries& s)
{
    std::string text = s.bucketed ? "buckets" : "points";
    for (const ChannelPoint& p : s.points)
        text += "\n" + std::to_string(p.ms) + " " + std::to_string(p.value);
    // Every figure in full: the two answers must be the same to the last bit.
    char line[256];
    for (const ChannelBucket& b : s.buckets) {
        std::snprintf(line, sizeof line, "\n%lld-%lld n=%lld %.17g %.17g %.17g %.17g %.17g", static_cast<long long>(b.start),
                      static_cast<long long>(b.end), static_cast<long long>(b.count), b.min, b.max, b.mean, b.first, b.last);
        text += line;
    }
    return text;
}

class ArchiveSeriesTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        if (GetParam() == "sqlite") {
            m_url = "sqlite:" + path("archive.sqlite");
        } else {
            std::string why;
            m_url = test::NewSharedDatabase("series", why);
            ASSERT_NE(m_url, "") << why;
        }
        open();
    }

    void open()
    {
        m_archive.reset();
        Result<std::unique_ptr<Archive>> opened = Archive::open(*ParseDatabaseUrl(m_url));
        ASSERT_TRUE(opened) << opened.error();
        m_archive = std::move(opened).value();
    }

    std::string path(const std::string& name) const { return m_folder.filePath(QString::fromStdString(name)).toStdString(); }

    void import(const std::string& name, const std::string& station, const std::vector<Heard>& heard)
    {
        test::WriteFile(path(name), Log(heard));
        const auto imported = m_archive->importLog(path(name), name, station, QTimeZone::utc());
        ASSERT_TRUE(imported) << imported.error();
    }

    // Every span of the table, with and without a station: from the summaries as from the receptions.
    void expectSameSeries()
    {
        struct Span {
            const char* from;
            const char* to;
            int buckets;
        };
        const Span spans[] = {
            {"2019-03-14T00:00:00Z", "2019-03-15T00:00:00Z", 2000},       // a day: narrower than ten minutes, the receptions
            {"2019-03-14T00:00:00Z", "2019-03-15T00:00:00Z", 7},          // a day in hours
            {"2019-03-14T05:17:23.500Z", "2019-03-15T05:17:23Z", 50},     // a day off the hour, in ten minutes
            {"2019-03-14T05:17:23.500Z", "2019-03-21T05:17:23Z", 50},     // a week off the hour
            {"2020-02-01T00:00:00Z", "2020-03-01T00:00:00Z", 100},        // a month in hours
            {"2020-02-01T00:00:00Z", "2020-03-01T00:00:00Z", 10},         // a month in days
            {"2018-01-01T00:00:00Z", "2019-01-01T00:00:00Z", 2000},       // a year in hours
            {"2015-01-01T00:00:00Z", "2025-01-01T00:00:00Z", 2000},       // ten years in days
            {"2015-01-01T00:00:00Z", "2025-01-01T00:00:00Z", 1},          // ten years in one
            {"2016-07-03T13:45:10.250Z", "2023-11-20T02:03:04.001Z", 997},  // off the hour and the day both ends
            {"2016-07-03T13:45:10.250Z", "2016-07-03T14:45:10.249Z", 1},  // an hour less a millisecond
            {"2017-06-01T09:30:00Z", "2017-06-01T11:30:00Z", 10000},     // points
        };
        for (const Span& span : spans) {
            for (const std::optional<std::string>& station : {std::optional<std::string>(), std::optional<std::string>("BETA"),
                                                               std::optional<std::string>("NOBODY")}) {
                // Channels of each scaling: a byte as it is, a negative offset, a plain factor.
                for (const int channel : {0, 2, 5}) {
                    SCOPED_TRACE(std::string(span.from) + " " + span.to + " /" + std::to_string(span.buckets) + " " +
                                 station.value_or("all") + " channel " + std::to_string(channel));
                    const Result<ChannelSeries> summed = ReadChannelSeries(*m_archive, channel, At(span.from), At(span.to), span.buckets, station);
                    const Result<ChannelSeries> raw = ReadChannelSeries(*m_archive, channel, At(span.from), At(span.to), span.buckets, station, true);
                    ASSERT_TRUE(summed) << summed.error();
                    ASSERT_TRUE(raw) << raw.error();
                    ASSERT_EQ(Text(*summed), Text(*raw));
                    EXPECT_LE(summed->buckets.size(), static_cast<std::size_t>(span.buckets));
                }
            }
        }
    }

    QTemporaryDir m_folder;
    std::string m_url;
    std::unique_ptr<Archive> m_archive;
};

TEST_P(ArchiveSeriesTest, SummariesGiveTheSeriesOfTheReceptionsThroughEveryImport)
{
    // Passes of three stations over ten years; BETA hears some of ALPHA's
    // beacons, a few earlier than ALPHA did, so that their first reception
    // moves to another hour or day; beacons at the turn of an hour, and
    // several in one millisecond.
    std::mt19937 random(37);
    std::vector<Heard> alpha1, alpha2, beta, gamma;
    int n = 1;
    const std::int64_t start = At("2015-01-01T00:00:00Z");
    for (int pass = 0; pass < 400; ++pass) {
        std::int64_t t = start + static_cast<std::int64_t>(random() % (3652ull * 24)) * kHourMs - 120000 + random() % 60000;
        for (int i = 0; i < 8; ++i, t += 10000 + random() % 20000) {
            const Heard h{t, n++};
            (pass % 2 ? alpha2 : alpha1).push_back(h);
            if (i % 3 == 0)
                beta.push_back({h.ms + (i % 2 ? 2000 : -(static_cast<std::int64_t>(random() % 600000))), h.n});
            if (i == 4)
                gamma.push_back({h.ms, n++});  // heard in the same millisecond as ALPHA's beacon
        }
    }
    for (auto* log : {&alpha1, &alpha2, &beta, &gamma})
        std::sort(log->begin(), log->end(), [](const Heard& a, const Heard& b) { return a.ms < b.ms; });

    import("alpha1.kss", "ALPHA", alpha1);
    import("gamma.kss", "GAMMA", gamma);
    expectSameSeries();
    import("alpha2.kss", "ALPHA", alpha2);
    import("beta.kss", "BETA", beta);
    expectSameSeries();

    // The network's frames go through the same keeping; the store ends before the archive closes,
    // as its statements must.
    {
        NetworkStore network(*m_archive, "https://db.example", 12345, "ALPHA", "ALPHA");
        std::vector<NetworkReception> frames;
        for (std::size_t i = 0; i < alpha1.size(); i += 5) {
            const Bytes frame = BeaconNumber(alpha1[i].n);
            frames.push_back({QByteArray(reinterpret_cast<const char*>(frame.data()) + 1, static_cast<qsizetype>(frame.size()) - 1),
                              alpha1[i].ms - 300000, "DL0ABC-JO62qm", 7, "network", 99});
        }
        NetworkCounts counts;
        const Result<> stored = network.store(frames, nullptr, counts);
        ASSERT_TRUE(stored) << stored.error();
        EXPECT_EQ(counts.beacons.known, static_cast<std::int64_t>(frames.size()));
        expectSameSeries();
    }

    // An archive from before the summaries gets them built when it is opened for writing.
    m_archive.reset();
    {
        const DatabaseUrl url = *ParseDatabaseUrl(m_url);
        QSqlDatabase db = QSqlDatabase::addDatabase(GetParam() == "sqlite" ? "QSQLITE" : "QPSQL", "older");
        db.setDatabaseName(QString::fromStdString(GetParam() == "sqlite" ? url.path : url.database));
        db.setHostName(QString::fromStdString(url.host));
        db.setPort(url.port);
        db.setUserName(QString::fromStdString(url.user));
        db.setPassword(QString::fromStdString(url.password));
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        EXPECT_TRUE(query.exec("DROP TABLE summaries"));
        EXPECT_TRUE(query.exec("UPDATE schema_version SET version = 7"));
    }
    QSqlDatabase::removeDatabase("older");
    open();
    ASSERT_TRUE(m_archive->hasSummaries());
    expectSameSeries();
}

TEST_P(ArchiveSeriesTest, BeaconsOfOneInstantKeepTheirOrderWhenTheyComeInSeparateImports)
{
    // BETA hears a newer beacon, then in a later import an older one in the
    // same millisecond: the older is still the first of its stretches.
    const std::int64_t t = At("2019-03-14T06:20:00Z");
    import("alpha.kss", "ALPHA", {{t - 1000, 1}});
    import("beta1.kss", "BETA", {{t, 2}});
    import("beta2.kss", "BETA", {{t, 1}});
    expectSameSeries();
}

TEST_P(ArchiveSeriesTest, ImportsAfterAnHoursLastReceptionAreMergedIntoItsStoredSummaries)
{
    // Each import comes after what the hour holds: its stored hour, and the
    // ten minutes its last reception is in, are read back and merged.
    const std::int64_t t = At("2019-03-14T06:20:00Z");
    import("alpha1.kss", "ALPHA", {{t, 1}, {t + 1000, 2}});
    import("beta1.kss", "BETA", {{t + 2000, 3}});
    import("alpha2.kss", "ALPHA", {{t + 5000, 4}});
    import("beta2.kss", "BETA", {{t + 700000, 5}});
    import("beta3.kss", "BETA", {{t + 710000, 6}, {t + 3600000, 7}});
    expectSameSeries();
}

TEST(SeriesGrid, BucketsAreWholeTenMinutesHoursOrDaysOnceTheyAreThatWideAndNeverMoreThanAsked)
{
    struct Case {
        const char* from;
        const char* to;
        std::int64_t buckets;
        const char* origin;
        std::int64_t width;
    };
    const Case cases[] = {
        {"2017-05-29T11:00:00Z", "2017-05-29T12:00:00Z", 1000, "2017-05-29T11:00:00Z", 3600},    // even shares under ten minutes
        {"2017-05-29T11:25:00Z", "2017-05-29T13:25:00Z", 3, "2017-05-29T11:20:00Z", 5 * kTenMinutesMs},  // 40 minutes: from the ten minutes
        {"2017-05-29T11:20:00Z", "2017-05-29T13:20:00Z", 2, "2017-05-29T11:00:00Z", 2 * kHourMs},  // from the hour: one an hour would be three
        {"2017-05-29T11:20:00Z", "2017-05-29T15:20:00Z", 3, "2017-05-29T11:00:00Z", 2 * kHourMs},
        {"2017-05-29T11:20:00Z", "2017-06-29T11:20:00Z", 31, "2017-05-29T00:00:00Z", 2 * kDayMs},  // days from midnight
        {"2015-01-01T00:00:00Z", "2025-01-01T00:00:00Z", 2000, "2015-01-01T00:00:00Z", 2 * kDayMs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " " + c.to);
        const SeriesGrid grid = SeriesGridOf(At(c.from), At(c.to), c.buckets);
        EXPECT_EQ(grid.origin, At(c.origin));
        EXPECT_EQ(grid.width, c.width);
        EXPECT_LE((At(c.to) - grid.origin + grid.width - 1) / grid.width, c.buckets);
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, ArchiveSeriesTest, ::testing::Values("sqlite", "postgresql"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace nixa
