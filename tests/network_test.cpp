// The community telemetry database's client against a stand-in server: both
// paging forms, throttling, failing pages, repeats, and every kind of bad answer.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <memory>
#include <set>

#include "network/frame_csv.h"
#include "network/network_token.h"
#include "network/telemetry_fetch.h"
#include "network/telemetry_page.h"
#include "tests/support/fixtures.h"
#include "tests/support/kiss_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/telemetry_server.h"

namespace nixa {
namespace {

using test::TelemetryServer;

constexpr char kToken[] = "0123456789abcdef0123456789abcdef01234567";
// 2026-12-13T04:33:36.120Z
constexpr std::int64_t kT0 = 1797136416120;

// A frame of the given length whose bytes say which it is.
QByteArray FrameBytes(int n, int length = 81)
{
    QByteArray bytes(length, '\0');
    bytes[0] = static_cast<char>(n & 0xFF);
    bytes[1] = static_cast<char>(n >> 8);
    return bytes;
}

TelemetryServer::Frame Frame(int n, int length = 81)
{
    TelemetryServer::Frame f;
    f.ms = kT0 + std::int64_t{n} * 10'000;
    f.hex = TelemetryServer::Hex(FrameBytes(n, length));
    f.observationId = 1000 + n;
    return f;
}

// What one fetch gave, run to its end.
struct Fetched {
    std::vector<TelemetryFrame> frames;
    std::vector<QUrl> nexts;
    QStringList notices;
    std::optional<Result<>> result;
    int pages = 0;
    std::map<QString, int> skipped;
};

Fetched Fetch(const TelemetryServer& server, QUrl url = {}, FetchLimits limits = {}, QByteArray token = kToken,
          std::function<Result<>(TelemetryPage&, const QUrl&)> alsoOnPage = {})
{
    const QUrl base(server.baseUrl());
    if (url.isEmpty())
        url = TelemetryListUrl({base, 12345, std::nullopt, std::nullopt});
    Fetched run;
    TelemetryFetch fetch(base, token, limits);
    fetch.start(
        url,
        [&](TelemetryPage& page, const QUrl& next) {
            for (TelemetryFrame& f : page.frames)
                run.frames.push_back(std::move(f));
            run.nexts.push_back(next);
            return alsoOnPage ? alsoOnPage(page, next) : Result<>{};
        },
        [&](const QString& line) { run.notices << line; }, [&](const Result<>& result) { run.result = result; });
    EXPECT_TRUE(test::SpinUntil([&] { return run.result.has_value(); }, 60'000));
    run.pages = fetch.pages();
    run.skipped = fetch.skipped();
    return run;
}

TEST(TelemetryTime, ReadsTheFormsTheDatabaseWrites)
{
    const std::int64_t second = 1797136416000;  // 2026-12-13T04:33:36Z
    struct Case {
        const char* text;
        std::optional<std::int64_t> ms;
        bool zoneless = false;
    } cases[] = {
        {"2026-12-13T04:33:36Z", second},
        {"2026-12-13T04:33:36.120Z", second + 120},
        {"2026-12-13T04:33:36.120456Z", second + 120},  // microseconds: the milliseconds kept
        {"2026-12-13T04:33:36.5+00:00", second + 500},
        {"2026-12-13T04:33:36+0000", second},
        {"2026-12-13T06:33:36+02:00", second},  // another offset, converted
        {"2026-12-13T03:03:36-01:30", second},
        {"2026-12-13 04:33:36", second, true},  // no zone: UTC, and said
        {"2026-12-13T04:33:36.120", second + 120, true},
        {"2026-12-13T04:33:36Zulu", std::nullopt},
        {"2026-12-13T04:33", std::nullopt},
        {"2026-02-30T04:33:36Z", std::nullopt},
        {"2026-12-13T04:33:36+25:00", std::nullopt},
        {"yesterday", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        bool zoneless = false;
        EXPECT_EQ(ParseTelemetryTime(c.text, &zoneless), c.ms);
        if (c.ms) {
            EXPECT_EQ(zoneless, c.zoneless);
        }
    }
    EXPECT_EQ(TelemetryTimeText(second), "2026-12-13T04:33:36Z");
    EXPECT_EQ(TelemetryTimeText(second + 120), "2026-12-13T04:33:36.120Z");
}

TEST(TelemetryPage, ReadsBothFormsAndSkipsBrokenResults)
{
    const QByteArray good = R"({"frame":"a0B1","timestamp":"2026-12-13T04:33:36Z","observer":"DL0ABC-JO62qm","station_id":7,)"
                            R"("app_source":"network","observation_id":99,"norad_cat_id":12345})";
    Result<TelemetryPage> object = ParseTelemetryPage(
        R"({"next":"https://db.example.org/api/telemetry/?cursor=abc","previous":null,"results":[)" + good +
            R"(,{"timestamp":"2026-12-13T04:33:36Z"},{"frame":"ABC","timestamp":"2026-12-13T04:33:36Z"},)"
            R"({"frame":"zz","timestamp":"2026-12-13T04:33:36Z"},{"frame":"AB"},{"frame":"AB","timestamp":"noon"},7,)"
            R"({"frame":"AB","timestamp":"2026-12-13 04:33:36","station_id":null,"observation_id":null}]})",
        {});
    ASSERT_TRUE(object) << object.error();
    EXPECT_EQ(object->next, "https://db.example.org/api/telemetry/?cursor=abc");
    ASSERT_EQ(object->frames.size(), 2u);
    const TelemetryFrame& f = object->frames[0];
    EXPECT_EQ(f.frame, QByteArray::fromHex("a0b1"));
    EXPECT_EQ(f.timestampMs, 1797136416000);
    EXPECT_EQ(f.observer, "DL0ABC-JO62qm");
    EXPECT_EQ(f.stationId, 7);
    EXPECT_EQ(f.appSource, "network");
    EXPECT_EQ(f.observationId, 99);
    EXPECT_EQ(f.noradCatId, 12345);
    EXPECT_EQ(object->frames[1].stationId, std::nullopt);
    EXPECT_EQ(object->frames[1].observationId, std::nullopt);
    EXPECT_EQ(object->zoneless, 1);
    const std::map<QString, int> skipped{{skipped::kNoFrame, 1}, {skipped::kOddHex, 1}, {skipped::kNotHex, 1},
                                         {skipped::kNoTime, 1}, {skipped::kBadTime, 1}, {skipped::kNotObject, 1}};
    EXPECT_EQ(object->skipped, skipped);

    Result<TelemetryPage> list = ParseTelemetryPage("[" + good + "]", R"(<https://db.example.org/api/telemetry/?cursor=x,y>; rel="next", <https://db.example.org/p>; rel="prev")");
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ(list->frames.size(), 1u);
    EXPECT_EQ(list->next, "https://db.example.org/api/telemetry/?cursor=x,y");
    Result<TelemetryPage> last = ParseTelemetryPage("[]", R"(<https://db.example.org/p>; rel="prev")");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->next, "");

    struct Bad {
        QByteArray body;
        const char* error;
    } bad[] = {
        {"<html><body>Bad Gateway</body></html>", "the page is not JSON (illegal value): \"<html><body>Bad Gateway</body></html>\""},
        {"", "the page is empty, not JSON"},
        {R"({"detail":"Not found."})", "the page is JSON but no telemetry list (no \"results\"): \"{\"detail\":\"Not found.\"}\""},
        {R"({"next":7,"results":[]})", "the page's \"next\" is neither a URL nor null"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.body.toStdString());
        Result<TelemetryPage> page = ParseTelemetryPage(b.body, {});
        ASSERT_FALSE(page);
        EXPECT_EQ(page.error(), b.error);
    }
}

// Pages off the usual shape read the same as any JSON reader reads them, or fail as not JSON.
TEST(TelemetryPage, ReadsAnyJsonSpellingAlike)
{
    const QByteArray frame = R"("frame":"A0B1","timestamp":"2026-12-13T04:33:36Z")";
    struct Case {
        const char* name;
        QByteArray body;
        const char* observer;  // of the one frame taken; nullptr: the page fails as not JSON
        std::optional<std::int64_t> stationId = 7;
        const char* next = "";
    } cases[] = {
        {"escapes", "[{" + frame + R"(,"observer":"DL0ABC\/Jx","station_id":7}])", "DL0ABC/Jx"},
        {"UTF-8", "[{" + frame + ",\"observer\":\"J\\u00fcrgen \xC3\xBC\",\"station_id\":7}]", "J\u00fcrgen \u00fc"},
        {"numbers as text and text as numbers", "[{" + frame + R"(,"observer":12,"station_id":"7"}])", "12"},
        {"nested and odd fields", "[{" + frame + R"(,"decoded":{"a":[1,-2.5e3,{"b":null}],"c":"\"x\""},"version":1.2,"observer":"X","station_id":7,"t":true}])",
         "X"},
        {"blanks everywhere", " \r\n{ \"results\" : [ { " + frame + R"( , "observer" : "X" , "station_id" : 7 } ] , "next" : "/p?cursor=2" } )", "X", 7, "/p?cursor=2"},
        {"a key twice", "[{" + frame + R"(,"observer":"A","observer":"B","station_id":7}])", "B"},
        {"a large station number", "[{" + frame + R"(,"observer":"X","station_id":12345678901234567}])", "X", 12345678901234568},
        {"cut short", "[{" + frame + R"(,"observer":"X")", nullptr},
        {"a comma too many", "[{" + frame + "},]", nullptr},
        {"text after the page", "[{" + frame + "}] x", nullptr},
        {"a control byte in a string", "[{" + frame + ",\"observer\":\"a\tb\",\"station_id\":7}]", "a\tb"},
        {"a leading zero", "[{" + frame + R"(,"station_id":07}])", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result<TelemetryPage> page = ParseTelemetryPage(c.body, {});
        if (!c.observer) {
            ASSERT_FALSE(page);
            EXPECT_TRUE(page.error().starts_with("the page is not JSON (")) << page.error();
            continue;
        }
        ASSERT_TRUE(page) << page.error();
        ASSERT_EQ(page->frames.size(), 1u);
        EXPECT_EQ(page->frames[0].frame, QByteArray::fromHex("a0b1"));
        EXPECT_EQ(page->frames[0].observer, QString::fromUtf8(c.observer));
        EXPECT_EQ(page->frames[0].stationId, c.stationId);
        EXPECT_EQ(page->next, c.next);
    }
}

TEST(TelemetryPage, NextLinkReadsTheRelationsALinkHeaderMayList)
{
    struct Case {
        const char* header;
        const char* next;
    } cases[] = {
        {R"(<https://a/1>; rel="next")", "https://a/1"},
        {R"(<https://a/0>; rel="prev", <https://a/2>; rel="next")", "https://a/2"},
        {R"(<https://a/3>; rel=next)", "https://a/3"},
        {R"(<https://a/4>; title="x"; rel="last next")", "https://a/4"},
        {R"(<https://a/5>; rel="nextish")", ""},
        {R"(<https://a/6)", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        EXPECT_EQ(NextLink(c.header), c.next);
    }
}

TEST(TelemetryBase, TheTokenTravelsEncryptedOrStaysOnThisMachine)
{
    struct Case {
        const char* url;
        const char* error;
    } cases[] = {
        {"https://db.satnogs.org", ""},
        {"http://127.0.0.1:8000", ""},
        {"http://localhost", ""},
        {"http://db.example.org", "http://db.example.org would carry the token unencrypted across the network; use https"},
        {"ftp://db.example.org", "ftp://db.example.org is not an http or https address"},
        {"https://user:secret@db.example.org", ""},
        {"db.satnogs.org", "db.satnogs.org is not an http or https address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(CheckTelemetryBase(QUrl(c.url)).error(), c.error);
    }
    EXPECT_EQ(TelemetryListUrl({QUrl("https://db.example.org/mirror"), 12345, 1797136416000, 1797136416120}).toString(),
              "https://db.example.org/mirror/api/telemetry/?satellite=12345&start=2026-12-13T04:33:36Z&end=2026-12-13T04:33:36.120Z");
}

class TelemetryFetchTest : public testing::TestWithParam<TelemetryServer::Paging> {
protected:
    void SetUp() override { m_server.paging = GetParam(); }
    TelemetryServer m_server;
};

// A year's worth in miniature: pages of ten, a throttle and a failing page
// part-way, new frames arriving while paging (so frames repeat), frames of
// other lengths and another satellite's frames that the query leaves out.
TEST_P(TelemetryFetchTest, FollowsEveryPageThroughThrottlesFailuresAndRepeats)
{
    m_server.pageSize = 10;
    for (int n = 0; n < 45; ++n)
        m_server.frames.push_back(Frame(n, n % 9 == 0 ? 40 : 81));
    TelemetryServer::Frame other = Frame(999);
    other.norad = 54321;
    m_server.frames.push_back(other);
    m_server.intercept = [](int n, const TelemetryServer::Request&) -> std::optional<TelemetryServer::Answer> {
        if (n == 2)
            return TelemetryServer::Answer{429, {}, R"({"detail":"Request was throttled. Expected available in 1 seconds."})"};
        if (n == 4)
            return TelemetryServer::Answer{500, {}, "<h1>Server Error (500)</h1>"};
        return std::nullopt;
    };
    // Three newer frames arrive after the second page: the third repeats three of the second's.
    m_server.afterPage = [this](int page) {
        if (page == 2)
            for (int n = 100; n < 103; ++n)
                m_server.frames.push_back(Frame(n));
    };

    const Fetched run = Fetch(m_server);
    ASSERT_TRUE(run.result && run.result->ok()) << run.result->error();
    EXPECT_EQ(run.pages, 5);
    EXPECT_EQ(run.frames.size(), 48u);  // 45, and three repeated
    std::set<std::int64_t> expected, distinct;
    for (int n = 0; n < 45; ++n)
        expected.insert(Frame(n).ms);
    for (const TelemetryFrame& f : run.frames)
        distinct.insert(f.timestampMs);
    EXPECT_EQ(distinct, expected);
    EXPECT_EQ(run.frames.front().timestampMs, Frame(44).ms);  // newest first
    EXPECT_EQ(run.frames[0].frame, FrameBytes(44));
    EXPECT_EQ(run.frames[0].observer, "DL0ABC-JO62qm");
    EXPECT_EQ(run.frames[0].observationId, 1044);
    EXPECT_EQ(run.frames.back().frame.size(), 40);  // frame 0: another length, handed on as it is
    EXPECT_TRUE(run.nexts.back().isEmpty());
    EXPECT_EQ(run.notices, QStringList({"127.0.0.1 throttles the requests (HTTP 429): waiting 1 s as asked",
                                        "127.0.0.1: HTTP 500 Internal Server Error; retrying in 1 s (attempt 2 of 8)"}));
    // Every request carried the token, and only the token's header names it.
    ASSERT_EQ(m_server.requests.size(), 7u);
    for (const TelemetryServer::Request& r : m_server.requests) {
        EXPECT_EQ(r.authorization, QByteArray("Token ") + kToken);
        EXPECT_FALSE(r.target.contains(kToken));
    }
    EXPECT_TRUE(m_server.requests[0].target.startsWith("/api/telemetry/?satellite=12345"));
}

// An interrupted run goes on from the next page it stored, and fetches nothing before it.
TEST_P(TelemetryFetchTest, GoesOnFromAStoredNextPage)
{
    m_server.pageSize = 10;
    for (int n = 0; n < 25; ++n)
        m_server.frames.push_back(Frame(n));
    const Fetched first = Fetch(m_server, {}, {}, kToken, [](TelemetryPage&, const QUrl&) { return Result<>(Fail("disk full")); });
    ASSERT_TRUE(first.result);
    EXPECT_EQ(first.result->error(), "disk full");
    ASSERT_EQ(first.nexts.size(), 1u);
    const Fetched rest = Fetch(m_server, first.nexts[0]);
    ASSERT_TRUE(rest.result && rest.result->ok()) << rest.result->error();
    EXPECT_EQ(rest.frames.size(), 15u);
    EXPECT_EQ(rest.frames.front().timestampMs, Frame(14).ms);
    // The first page once; the second, asked for ahead while the first was
    // refused, perhaps twice (the dropped request may or may not have reached
    // the server); the last once.
    std::map<QByteArray, int> asked;
    for (const TelemetryServer::Request& r : m_server.requests)
        ++asked[r.target];
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[m_server.requests.front().target], 1);
    EXPECT_EQ(asked[m_server.requests.back().target], 1);
    EXPECT_LE(m_server.requests.size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(BothPagings, TelemetryFetchTest,
                         testing::Values(TelemetryServer::Paging::Cursor, TelemetryServer::Paging::Link),
                         [](const auto& info) { return info.param == TelemetryServer::Paging::Cursor ? "Cursor" : "Link"; });

// Each fault gives one clear line, hands on nothing of the faulty page, and never shows the token.
TEST(TelemetryFetchFaults, EachStopsWithOneClearLine)
{
    TelemetryServer server;
    server.pageSize = 5;
    for (int n = 0; n < 8; ++n)
        server.frames.push_back(Frame(n));
    const std::string base = server.base();
    const std::string first = base + "/api/telemetry/?satellite=12345";
    struct Case {
        const char* name;
        std::function<std::optional<TelemetryServer::Answer>(int n)> answer;
        std::string error;  // "BASE" stands for the server's address
        int pages = 0;
        FetchLimits limits = {};
    };
    FetchLimits quick;
    quick.timeoutMs = 300;
    quick.maxAttempts = 2;
    FetchLimits small;
    small.maxBodyBytes = 1024 * 1024;
    const Case cases[] = {
        {"token refused",
         [](int) { return TelemetryServer::Answer{401, {}, R"({"detail":"Invalid token."})"}; },
         "127.0.0.1 refused the token (HTTP 401 Unauthorized): check NETWORK_TOKEN in conf.ini or the environment's NIXA_NETWORK_TOKEN"},
        {"forbidden",
         [](int) { return TelemetryServer::Answer{403, {}, {}}; },
         "127.0.0.1 refused the token (HTTP 403 Forbidden): check NETWORK_TOKEN in conf.ini or the environment's NIXA_NETWORK_TOKEN"},
        {"wrong address", [](int) { return TelemetryServer::Answer{404, {}, R"({"detail":"Not found."})"}; },
         "BASE/api/telemetry/?satellite=12345: HTTP 404 Not Found: {\"detail\":\"Not found.\"}"},
        {"next on another host",
         [](int n) -> std::optional<TelemetryServer::Answer> {
             if (n == 2)
                 return TelemetryServer::Answer{200, {}, R"({"next":"https://elsewhere.example/api/telemetry/?cursor=x","results":[]})"};
             return std::nullopt;
         },
         "BASE/api/telemetry/?satellite=12345&cursor=bz01: the next page is on elsewhere.example, not on 127.0.0.1: refused "
         "(paging stays on the database's host, which alone gets the token)",
         1},
        {"redirect loop",
         [base](int) { return TelemetryServer::Answer{302, QByteArray::fromStdString("Location: " + base + "/api/telemetry/?satellite=12345\r\n"), {}}; },
         "BASE/api/telemetry/?satellite=12345 redirects in a loop (more than 5 redirects); check --url"},
        {"redirect elsewhere",
         [](int) { return TelemetryServer::Answer{302, "Location: http://127.0.0.2:9/api/telemetry/\r\n", {}}; },
         "BASE/api/telemetry/?satellite=12345 redirects to another host or scheme: not followed, the token stays with 127.0.0.1"},
        {"a gigabyte announced",
         [](int) { return TelemetryServer::Answer{200, "Content-Length: 1073741824\r\n", "["}; },
         "BASE/api/telemetry/?satellite=12345: the page is larger than 1 MiB; refused", 0, small},
        {"a gigabyte without a length",
         [](int) {
             TelemetryServer::Answer a;
             a.streamBytes = std::int64_t{1} << 30;
             return a;
         },
         "BASE/api/telemetry/?satellite=12345: the page is larger than 1 MiB; refused", 0, small},
        {"never answers",
         [](int) {
             TelemetryServer::Answer a;
             a.silent = true;
             return a;
         },
         "BASE/api/telemetry/?satellite=12345: no page after 2 attempts: no answer within 0.3 s", 0, quick},
        {"not JSON",
         [](int) { return TelemetryServer::Answer{200, {}, "<html>maintenance</html>"}; },
         "BASE/api/telemetry/?satellite=12345: the page is not JSON (illegal value): \"<html>maintenance</html>\""},
        {"throttled for a day",
         [](int) { return TelemetryServer::Answer{429, "Retry-After: 86400\r\n", R"({"detail":"Request was throttled."})"}; },
         "127.0.0.1 throttles the requests for 86400 s (HTTP 429), longer than 3600 s; run again later to go on"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.requests.clear();
        server.intercept = [&c](int n, const TelemetryServer::Request&) { return c.answer(n); };
        const Fetched run = Fetch(server, QUrl(QString::fromStdString(first)), c.limits);
        ASSERT_TRUE(run.result);
        EXPECT_EQ(run.result->error(), test::Replaced(c.error, "BASE", base));
        EXPECT_EQ(run.pages, c.pages);
        EXPECT_EQ(run.frames.size(), static_cast<std::size_t>(5 * c.pages));
        EXPECT_EQ(run.result->error().find(kToken), std::string::npos);
        for (const QString& notice : run.notices)
            EXPECT_FALSE(notice.contains(kToken));
    }
}

TEST(TelemetryFetchFaults, SkippedResultsAndZonelessTimesAreSaidOnceAndCounted)
{
    TelemetryServer server;
    server.pageSize = 4;
    for (int n = 0; n < 12; ++n) {
        TelemetryServer::Frame f = Frame(n);
        if (n % 4 == 1)
            f.json = R"({"timestamp":"2026-12-13T04:33:36Z","observer":"X"})";
        if (n % 4 == 2)
            f.hex = "ABC";
        if (n % 4 == 3)
            f.timestamp = "2026-12-13 04:33:36";
        server.frames.push_back(f);
    }
    const Fetched run = Fetch(server);
    ASSERT_TRUE(run.result && run.result->ok()) << run.result->error();
    EXPECT_EQ(run.frames.size(), 6u);
    EXPECT_EQ(run.skipped, (std::map<QString, int>{{skipped::kNoFrame, 3}, {skipped::kOddHex, 3}}));
    EXPECT_EQ(run.notices, QStringList({"127.0.0.1: results with a frame of odd length skipped (page 1; further ones are counted)",
                                        "127.0.0.1: results without a frame skipped (page 1; further ones are counted)",
                                        "127.0.0.1: timestamps without a zone are taken as UTC (first on page 1)"}));
}

TEST(FrameCsv, ReadsTheExportLineByLine)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("day-12345.csv").toStdString();
    const std::string hex(162, 'A');
    test::WriteFile(path, "2017-04-01 04:17:58|" + hex + "\r\n" +  // as mailed: CR LF
                              "2017-04-01T04:18:08Z|" + std::string(162, 'b') + "\n" +
                              "\n" +
                              "2017-04-01 04:18:18," + hex + "\n" +  // no "|"
                              "2017-04-01 04:18|" + hex + "\n" +
                              "2017-04-01 04:18:28|" + hex.substr(1) + "\n" +
                              "2017-04-01 04:18:38|\n" +
                              "2017-04-01 04:18:48|" + std::string(FrameCsvReader::kMaxLineLength, 'A') + "\n" +
                              "2017-04-01 04:18:58|GG\n" +
                              "2017-04-01 04:19:08|" + hex);  // no line end at the end
    std::vector<TelemetryFrame> frames;
    int batches = 0;
    FrameCsvReader reader(
        [&](std::vector<TelemetryFrame>& batch) {
            ++batches;
            frames.insert(frames.end(), batch.begin(), batch.end());
            return Result<>{};
        },
        2);
    ASSERT_TRUE(ReadFrameCsv(path, reader).ok());
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(batches, 2);
    EXPECT_EQ(frames[0].timestampMs, ParseTelemetryTime("2017-04-01T04:17:58Z"));
    EXPECT_EQ(frames[0].frame, QByteArray(81, '\xAA'));
    EXPECT_EQ(frames[1].frame, QByteArray(81, '\xBB'));
    EXPECT_EQ(frames[2].timestampMs, ParseTelemetryTime("2017-04-01T04:19:08Z"));
    EXPECT_EQ(reader.lines(), 10);
    EXPECT_EQ(SkippedLines(reader.skipped()),
              "1 line too long (first: line 8); 1 line whose time is not \"yyyy-mm-dd hh:mm:ss\" (first: line 5); "
              "1 line with a frame of odd length (first: line 6); 1 line with a frame that is not hexadecimal (first: line 9); "
              "1 line without a \"|\" (first: line 4); 1 line without a frame (first: line 7)");

    EXPECT_EQ(ReadFrameCsv(dir.filePath("missing.csv").toStdString(), reader).error(),
              dir.filePath("missing.csv").toStdString() + " could not be read: No such file or directory");
}

TEST(NetworkToken, TheEnvironmentWinsAndTheTokenIsNeverShown)
{
    {
        test::ScopedEnv env(kNetworkTokenVariable, "fromenv");
        EXPECT_EQ(*NetworkToken(std::string("fromconf")), "fromenv");
    }
    test::ScopedEnv env(kNetworkTokenVariable, nullptr);
    EXPECT_EQ(*NetworkToken(std::string("fromconf")), "fromconf");
    EXPECT_EQ(NetworkToken(std::nullopt).error(),
              "no API token: set NETWORK_TOKEN in conf.ini or NIXA_NETWORK_TOKEN in the environment (the token is on the "
              "database's page of your account)");
    EXPECT_EQ(NetworkToken(std::string("secret\r\nX-Evil: 1")).error(),
              "conf.ini's NETWORK_TOKEN holds a blank or a character a token has not; it was not sent");
}

}  // namespace
}  // namespace nixa
