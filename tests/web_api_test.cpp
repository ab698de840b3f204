// nixa-archive serve as a client meets it: the real program on a temporary
// archive, asked over HTTP and WebSocket, kindly and not.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "archive/archive.h"
#include "archive/archive_time.h"
#include "archive/passes.h"
#include "orbit/element_sets.h"
#include "orbit/passes.h"
#include "tests/support/fixtures.h"
#include "tests/support/postgres_server.h"
#include "tests/support/program.h"
#include "web/serve_settings.h"
#include "web/web_server.h"

namespace nixa {
namespace {

// The server under AddressSanitizer keeps redzones and a quarantine of freed
// memory, so what it may grow by is wider there.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kGrowthScale = 8;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Multiplies every memory-growth bound below: 8 when the compiler reports AddressSanitizer through
// either check, 1 otherwise.
constexpr long kGrowthScale = 8;
#else
constexpr long kGrowthScale = 1;
#endif
#else
constexpr long kGrowthScale = 1;
#endif

using test::Bytes;
using test::KissFrame;
using test::operator+;

// A beacon told apart by its number, in its first two channels.
Bytes BeaconNumber(int n)
{
    // Bytes 22 and 26 carry n and byte 27 carries 3*n, so n=4 gives 4, 4 and 12. The casts keep
    // only the low 8 bits of each.
    return test::Beacon({{22, static_cast<std::uint8_t>(n)}, {26, static_cast<std::uint8_t>(n)}, {27, static_cast<std::uint8_t>(3 * n)}});
}

// Builds a KISS log in which each beacon is preceded by its own timestamp frame, in the order
// given; the time strings go to TimestampFrame as written.
Bytes Pass(const std::vector<std::pair<std::string, int>>& beacons)
{
    Bytes log;
    for (const auto& [time, n] : beacons)
        log = log + KissFrame(test::TimestampFrame(time)) + KissFrame(BeaconNumber(n));
    return log;
}

// One GET's outcome. status is the reply's HTTP status attribute converted to int, which is 0 when
// no HTTP answer arrived.
struct Answer {
    int status = 0;
    QByteArray body;
    QNetworkReply* headers = nullptr;  // valid until the next request
    // Parses body afresh on each call. A body that is not a JSON object gives an empty error(),
    // which the bad-request table expects for its 200 rows.
    QJsonDocument json() const { return QJsonDocument::fromJson(body); }
    QString error() const { return json().object().value(QStringLiteral("error")).toString(); }
};

// The program serving an archive, and a client of it.
class Server {
public:
    // Runs the program as --db url serve plus args. The real address is taken from the "serving
    // the archive on" line the program writes to stderr.
    Server(const QString& folder, const std::string& url, const std::vector<std::string>& args = {},
           const std::vector<std::string>& env = {"LC_ALL=C"})
    {
        std::vector<std::string> all{"--db", url, "serve"};
        all.insert(all.end(), args.begin(), args.end());
        // Given args replace the default listen address rather than add to it, so callers passing
        // args must pass their own --listen; port 0 lets the system pick a free port.
        if (args.empty()) {
            all.push_back("--listen");
            all.push_back("127.0.0.1:0");
        }
        m_program = std::make_unique<test::Program>(NIXA_ARCHIVE_BIN, all, folder, test::Output::File, env);
        // Static, so the pattern is compiled once for all servers. The capture keeps the URL up to
        // its trailing slash, which url() relies on.
        static const QRegularExpression kServing(QStringLiteral("serving the archive on (http://\\S+/)"));
        // Polls stderr until the serving line appears or the program exits. If it exits first the
        // match is empty, m_base stays empty and running() reports false.
        test::SpinUntil([&] {
            m_match = kServing.match(QString::fromStdString(m_program->err()));
            return m_match.hasMatch() || m_program->finished();
        });
        m_base = m_match.captured(1);
    }

    bool running() const { return !m_base.isEmpty(); }
    test::Program& program() { return *m_program; }
    QUrl url(const QString& path) const { return QUrl(m_base + path.mid(1)); }

    // Sends a foreign Origin header on every request, so every API test also checks the answer to
    // a cross-site request. Authorization is sent only when non-empty.
    Answer get(const QString& path, const QByteArray& authorization = {})
    {
        QNetworkRequest request(url(path));
        if (!authorization.isEmpty())
            request.setRawHeader("Authorization", authorization);
        request.setRawHeader("Origin", "http://elsewhere.example");
        // Deletes the previous reply before making the next, which is why an earlier Answer's
        // headers must not be used after another get.
        delete m_reply;
        m_reply = m_net.get(request);
        // Runs the event loop until the reply finishes. A timeout is recorded as a failure naming
        // the path, but the answer is still built from the unfinished reply.
        EXPECT_TRUE(test::SpinUntil([&] { return m_reply->isFinished(); })) << path.toStdString();
        return {m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), m_reply->readAll(), m_reply};
    }

    // Only the most recent reply is still alive here, because get deletes each earlier one.
    ~Server() { delete m_reply; }

private:
    std::unique_ptr<test::Program> m_program;
    // A member so the SpinUntil lambda can store each poll's match where the constructor reads it
    // afterwards.
    QRegularExpressionMatch m_match;
    QString m_base;
    QNetworkAccessManager m_net;
    // The most recent reply, or null before the first get.
    QNetworkReply* m_reply = nullptr;
};

// Two stations over a day; ALPHA and BETA share beacons 2 and 3, BETA heard 3 first.
class WebApiTest : public ::testing::TestWithParam<std::string> {
protected:
    // The parameter picks the engine. sqlite gets a file in the temporary folder; otherwise the
    // shared PostgreSQL helper makes a fresh database, and an empty URL fails with its reason. The
    // archive is opened directly and filled before the server starts.
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        if (GetParam() == "sqlite") {
            m_url = "sqlite:" + path("archive.sqlite");
        } else {
            std::string why;
            m_url = test::NewSharedDatabase("web", why);
            ASSERT_NE(m_url, "") << why;
        }
        Result<std::unique_ptr<Archive>> opened = Archive::open(*ParseDatabaseUrl(m_url));
        ASSERT_TRUE(opened) << opened.error();
        m_archive = std::move(opened).value();
        // ALPHA hears beacons 1 to 3 within a minute and beacon 4 two hours later. BETA hears 2
        // one second after ALPHA, 3 one second before ALPHA, and 5 alone.
        importLog("alpha.kss", "ALPHA",
                  Pass({{"2017-05-29 11:00:00", 1}, {"2017-05-29 11:00:30", 2}, {"2017-05-29 11:01:00", 3}, {"2017-05-29 13:00:00", 4}}));
        importLog("beta.kss", "BETA", Pass({{"2017-05-29 11:00:31", 2}, {"2017-05-29 11:00:59", 3}, {"2017-05-29 11:02:00", 5}}));
        // Started only after both imports, so every test begins with the seven receptions of both
        // logs already in the archive.
        m_server = std::make_unique<Server>(m_folder.path(), m_url);
        ASSERT_TRUE(m_server->running()) << m_server->program().err();
    }

    // Absolute path of name inside the fixture's temporary folder, which is removed with the
    // fixture.
    std::string path(const std::string& name) const { return m_folder.filePath(QString::fromStdString(name)).toStdString(); }

    // Writes the log into the folder and imports it through the test's own Archive handle in UTC,
    // not through the served program. The server only learns of the import from the database,
    // which the live-feed test relies on.
    void importLog(const std::string& name, const std::string& station, const Bytes& log)
    {
        test::WriteFile(path(name), log);
        const Result<ImportCounts> imported = m_archive->importLog(path(name), path(name), station, QTimeZone::utc());
        ASSERT_TRUE(imported) << imported.error();
    }

    // "number@time" of each line of a JSON Lines answer.
    static std::vector<std::string> Lines(const QByteArray& body)
    {
        std::vector<std::string> rows;
        for (const QByteArray& line : body.split('\n')) {
            // Skips the empty piece after the final newline of JSON Lines.
            if (line.isEmpty())
                continue;
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            // Each row becomes n:value@time, with the first value in std::to_string's six-decimal
            // form; for example, n 2 with value 2.5 gives "2:2.500000@…". Missing fields turn into
            // 0 or an empty string rather than failing.
            rows.push_back(std::to_string(o.value("n").toInt()) + ":" + std::to_string(o.value("values")[0].toDouble()) + "@" +
                           o.value("rx_time_utc").toString().toStdString());
        }
        return rows;
    }

    QTemporaryDir m_folder;
    std::string m_url;
    std::unique_ptr<Archive> m_archive;
    std::unique_ptr<Server> m_server;
};

// Pins the exact JSON of stations and passes: ordered by station, keys in alphabetical order. It
// also pins two security headers, and that the foreign Origin sent by get receives no
// Access-Control-Allow-Origin.
TEST_P(WebApiTest, StationsLatestAndPassesAnswerFromTheArchive)
{
    Answer a = m_server->get("/api/v1/stations");
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.body, R"([{"first":"2017-05-29T11:00:00.000Z","last":"2017-05-29T13:00:00.000Z","name":"ALPHA","nextPass":null,"receptions":4},)"
                      R"({"first":"2017-05-29T11:00:31.000Z","last":"2017-05-29T11:02:00.000Z","name":"BETA","nextPass":null,"receptions":3}])");
    // Only the first 19 characters, the default-src directive, are pinned, so the rest of the
    // policy can change without breaking this.
    EXPECT_EQ(a.headers->rawHeader("Content-Security-Policy").left(19), "default-src 'self';");
    EXPECT_EQ(a.headers->rawHeader("X-Content-Type-Options"), "nosniff");
    EXPECT_FALSE(a.headers->hasRawHeader("Access-Control-Allow-Origin"));

    // The expected value is read back from the answer itself. This checks only that the single
    // object's n is 1 and its time is the newest reception, ALPHA's at 13:00.
    a = m_server->get("/api/v1/latest");
    EXPECT_EQ(Lines(a.body), (std::vector<std::string>{"1:" + std::to_string(QJsonDocument::fromJson(a.body)["values"][0].toDouble()) +
                                                       "@2017-05-29T13:00:00Z"}));
    a = m_server->get("/api/v1/latest?station=BETA");
    EXPECT_EQ(QJsonDocument::fromJson(a.body)["rx_time_utc"].toString(), "2017-05-29T11:02:00Z");
    // An unknown station is not an error: 200 with the JSON literal null.
    a = m_server->get("/api/v1/latest?station=NOBODY");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "null");

    // to may be a bare date while from has milliseconds. ALPHA's receptions form two passes, 11:00
    // to 11:01 and 13:00 alone; BETA's three form one.
    a = m_server->get("/api/v1/passes?from=2017-05-29T00:00:00.000Z&to=2017-05-30");
    EXPECT_EQ(a.body, R"([{"beacons":3,"first":"2017-05-29T11:00:00.000Z","last":"2017-05-29T11:01:00.000Z","red":0,"station":"ALPHA"},)"
                      R"({"beacons":1,"first":"2017-05-29T13:00:00.000Z","last":"2017-05-29T13:00:00.000Z","red":0,"station":"ALPHA"},)"
                      R"({"beacons":3,"first":"2017-05-29T11:00:31.000Z","last":"2017-05-29T11:02:00.000Z","red":0,"station":"BETA"}])");
    // Without from and to, the station filter alone yields BETA's single pass.
    a = m_server->get("/api/v1/passes?station=BETA");
    EXPECT_EQ(QJsonDocument::fromJson(a.body).array().size(), 1);
}

// With element sets and a placed station, each station's next pass as orbit
// predicts it; a station without a place, or an archive without sets, none.
TEST_P(WebApiTest, StationsTellTheNextPassOnceElementsAndPlaceAreKnown)
{
    // Latitude and longitude in degrees plus a height. Only ALPHA is placed, so BETA must keep a
    // null nextPass even after sets arrive.
    constexpr orbit::Geodetic kBerlin{52.52, 13.405, 0.034};
    ASSERT_TRUE(m_archive->placeStation("ALPHA", kBerlin));
    // Fetches /stations anew on each call and maps nextPass by name. An absent name read through
    // operator[] gives a default QJsonValue, which is null.
    const auto nextPasses = [&] {
        std::map<QString, QJsonValue> next;
        for (const QJsonValue& station : m_server->get("/api/v1/stations").json().array())
            next[station["name"].toString()] = station["nextPass"];
        return next;
    };
    EXPECT_TRUE(nextPasses()["ALPHA"].isNull());  // no element sets yet

    // One set in force over the receptions, one from half a day ago for now.
    orbit::ElementSet iss;
    // Picks catalog number 25544 from the fixture file. If several sets carry it the last wins; if
    // none does, the assert below stops the test.
    for (const orbit::ElementSet& set : orbit::ParseTwoLineFile(test::ReadFile(std::string(NIXA_ORBIT_FIXTURES) + "/elements.tle"), "elements.tle").sets)
        if (set.catalogNumber == 25544)
            iss = set;
    ASSERT_EQ(iss.catalogNumber, 25544);
    std::vector<orbit::ElementSet> sets{iss, iss};
    // 1496016000000 ms is midnight of 2017-05-29 UTC, the start used further down, and 3 h more
    // (10 800 000 ms) gives this epoch.
    sets[0].epoch = orbit::UnixMsToEpoch(1496026800000.0);  // 2017-05-29 03:00
    sets[1].epoch = orbit::UnixMsToEpoch(static_cast<double>(QDateTime::currentMSecsSinceEpoch() - 12 * 3600 * 1000));
    ASSERT_TRUE(m_archive->importElementSets(sets));

    // The server sees the new sets within a second or so.
    std::int64_t askedMs = 0;
    std::map<QString, QJsonValue> next;
    // Records the request time just before each poll, so the prediction below starts from the
    // moment of the answer that first showed a pass.
    ASSERT_TRUE(test::SpinUntil([&] {
        askedMs = QDateTime::currentMSecsSinceEpoch();
        next = nextPasses();
        return !next["ALPHA"].isNull();
    }));
    EXPECT_TRUE(next["BETA"].isNull());
    // The same sets, the same observer and a two-day window from askedMs reproduce the server's
    // prediction. The first pass whose LOS is after askedMs is expected, even if it had already
    // begun.
    orbit::Predictor predictor(sets);
    const double from = static_cast<double>(askedMs) / 1000.0;
    const orbit::PassList predicted = orbit::FindPasses(predictor, orbit::MakeObserver(kBerlin), from, from + 2 * 86400.0, 0.0);
    const auto expected = std::find_if(predicted.passes.begin(), predicted.passes.end(), [&](const orbit::Pass& p) { return p.los > from; });
    ASSERT_NE(expected, predicted.passes.end());
    const QJsonObject pass = next["ALPHA"].toObject();
    // Turns the ISO strings with milliseconds back into Unix ms, compared with the predictor's
    // seconds times 1000 to within 50 ms.
    const auto ms = [](const QJsonValue& v) { return QDateTime::fromString(v.toString(), Qt::ISODateWithMs).toMSecsSinceEpoch(); };
    // A pass under way is still the next one, until its LOS.
    EXPECT_GT(ms(pass["los"]), askedMs);
    EXPECT_NEAR(static_cast<double>(ms(pass["aos"])), expected->aos * 1000.0, 50.0);
    EXPECT_NEAR(static_cast<double>(ms(pass["los"])), expected->los * 1000.0, 50.0);
    EXPECT_NEAR(pass["maxElevation"].toDouble(), expected->maxElevation, 0.01);

    // Predicted passes carry their highest elevation, as nixa-archive passes finds them.
    const Answer a = m_server->get("/api/v1/passes?station=ALPHA&from=2017-05-29&to=2017-05-30");
    ASSERT_EQ(a.status, 200);
    const Result<std::vector<PassSummary>> found = FindPasses(*m_archive, {1496016000000, 1496102400000}, std::string("ALPHA"), {});
    ASSERT_TRUE(found) << found.error();
    const QJsonArray answered = a.json().array();
    ASSERT_EQ(answered.size(), static_cast<qsizetype>(found->size()));
    int withElevation = 0;
    // Compares position by position, so the server's pass order must match FindPasses. The key
    // must be present exactly where the reference has an elevation.
    for (qsizetype i = 0; i < answered.size(); ++i) {
        const std::optional<double> elevation = (*found)[static_cast<std::size_t>(i)].maxElevation;
        EXPECT_EQ(answered[i].toObject().contains("maxElevation"), elevation.has_value()) << i;
        if (elevation) {
            EXPECT_DOUBLE_EQ(answered[i]["maxElevation"].toDouble(), *elevation);
            ++withElevation;
        }
    }
    // Keeps the loop from passing vacuously when no pass had an elevation at all.
    EXPECT_GT(withElevation, 0);
}

TEST_P(WebApiTest, BeaconsArePagedByAfterInTheFormOfTheExport)
{
    // Each beacon once, at its first reception: 3 at BETA's 11:00:59.
    const Answer all = m_server->get("/api/v1/beacons");
    ASSERT_EQ(all.status, 200);
    EXPECT_EQ(all.headers->header(QNetworkRequest::ContentTypeHeader).toString(), "application/x-ndjson");
    const std::vector<std::string> lines = Lines(all.body);
    // Seven receptions collapse to five lines, since beacons 2 and 3 were heard by both stations.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[2].substr(lines[2].find('@')), "@2017-05-29T11:00:59Z");

    // The same bytes as nixa-archive export --json.
    test::Program exported(NIXA_ARCHIVE_BIN, {"--db", m_url, "export", "--json"}, m_folder.path());
    ASSERT_TRUE(exported.wait());
    EXPECT_EQ(all.body.toStdString(), exported.out());

    // With limit=2, after=2 resumes at the third line and after=4 leaves only the fifth; after=5
    // leaves nothing and gives an empty body.
    const Answer first = m_server->get("/api/v1/beacons?limit=2");
    const Answer next = m_server->get("/api/v1/beacons?limit=2&after=2");
    const Answer last = m_server->get("/api/v1/beacons?limit=2&after=4");
    EXPECT_EQ(Lines(first.body), (std::vector<std::string>{lines[0], lines[1]}));
    EXPECT_EQ(Lines(next.body), (std::vector<std::string>{lines[2], lines[3]}));
    EXPECT_EQ(Lines(last.body), (std::vector<std::string>{lines[4]}));
    EXPECT_EQ(m_server->get("/api/v1/beacons?after=5").body, "");

    // With a station, that station's receptions and times.
    const std::vector<std::string> beta = Lines(m_server->get("/api/v1/beacons?station=BETA&from=2017-05-29T11:00:40Z").body);
    ASSERT_EQ(beta.size(), 2u);
    EXPECT_EQ(beta[0].substr(beta[0].find('@')), "@2017-05-29T11:00:59Z");
    EXPECT_EQ(beta[1].substr(beta[1].find('@')), "@2017-05-29T11:02:00Z");
}

TEST_P(WebApiTest, SeriesGivesThePointsWhileTheyFitAndBucketsThatAgreeWithThem)
{
    // to lies 1 ms after the 13:00 reception, so that reception is inside the range whether or not
    // the bound itself counts.
    const QString range = QStringLiteral("&from=2017-05-29T11:00:00Z&to=2017-05-29T13:00:00.001Z");
    // Five points fit within buckets=5, so the raw points come back and there is no buckets key.
    const QJsonObject raw = m_server->get("/api/v1/series?channel=1&buckets=5" + range).json().object();
    const QJsonArray points = raw.value("points").toArray();
    ASSERT_EQ(points.size(), 5);
    EXPECT_FALSE(raw.contains("buckets"));
    EXPECT_EQ(points[0]["time"].toString(), "2017-05-29T11:00:00.000Z");
    EXPECT_EQ(points[4]["time"].toString(), "2017-05-29T13:00:00.000Z");
    // The values the beacons answer gives for the same channel.
    const QByteArrayList lines = m_server->get("/api/v1/beacons").body.split('\n');
    // Series channel 1 is the second entry of each beacon's values array, and the beacons lines
    // come in the same time order as the points.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(points[i]["value"].toDouble(), QJsonDocument::fromJson(lines[i])["values"][1].toDouble()) << i;

    // Two buckets of an hour: 11:00-12:00 holds four beacons, 12:00-13:00 none (left out), 13:00 one.
    const QJsonObject binned = m_server->get("/api/v1/series?channel=1&buckets=3" + range).json().object();
    // Only non-empty buckets are returned, each with count, min, max, mean, first and last of its
    // points. The last bucket's end is the query's to.
    const QJsonArray buckets = binned.value("buckets").toArray();
    ASSERT_EQ(buckets.size(), 2);
    const QJsonObject b = buckets[0].toObject();
    EXPECT_EQ(b["start"].toString(), "2017-05-29T11:00:00.000Z");
    EXPECT_EQ(b["count"].toInt(), 4);
    // Reference statistics over the first four points, the 11:00 bucket's members. mean allows
    // rounding differences through EXPECT_DOUBLE_EQ; the others must match exactly.
    double min = 1e300, max = -1e300, sum = 0;
    for (int i = 0; i < 4; ++i) {
        const double v = points[i]["value"].toDouble();
        min = std::min(min, v);
        max = std::max(max, v);
        sum += v;
    }
    EXPECT_EQ(b["min"].toDouble(), min);
    EXPECT_EQ(b["max"].toDouble(), max);
    EXPECT_DOUBLE_EQ(b["mean"].toDouble(), sum / 4);
    EXPECT_EQ(b["first"].toDouble(), points[0]["value"].toDouble());
    EXPECT_EQ(b["last"].toDouble(), points[3]["value"].toDouble());
    EXPECT_EQ(buckets[1]["count"].toInt(), 1);
    EXPECT_EQ(buckets[1]["end"].toString(), "2017-05-29T13:00:00.001Z");

    // Ten thousand years in the most buckets allowed: an answer, not a hang.
    const Answer huge = m_server->get("/api/v1/series?channel=10&buckets=10000&from=0001-01-01&to=9999-12-31");
    EXPECT_EQ(huge.status, 200);
    EXPECT_EQ(huge.json()["points"].toArray().size(), 5);
}

TEST_P(WebApiTest, BadRequestsAreTold)
{
    // Each row is a path, the expected status and the exact error text. An empty error means the
    // body carries no error string, as on the 200 rows. The quoted SQL-like station is treated as
    // an ordinary unknown name.
    const struct {
        const char* path;
        int status;
        const char* error;
    } rows[] = {
        {"/api/v1/series?channel=-1&from=2017-01-01&to=2018-01-01", 400, "channel takes a whole number from 0 to 10, not '-1'"},
        {"/api/v1/series?channel=11&from=2017-01-01&to=2018-01-01", 400, "channel takes a whole number from 0 to 10, not '11'"},
        {"/api/v1/series?from=2017-01-01&to=2018-01-01", 400, "channel is needed (0 to 10)"},
        {"/api/v1/series?channel=1&from=2017-01-01", 400, "from and to are needed"},
        {"/api/v1/series?channel=1&from=2017-01-01&to=2018-01-01&buckets=-5", 400,
         "buckets takes a whole number from 1 to 10000, not '-5'"},
        {"/api/v1/series?channel=1&from=2017-01-01&to=2018-01-01&buckets=0", 400,
         "buckets takes a whole number from 1 to 10000, not '0'"},
        {"/api/v1/series?channel=1&from=2017-01-01&to=2018-01-01&buckets=10001", 400,
         "buckets takes a whole number from 1 to 10000, not '10001'"},
        {"/api/v1/series?channel=1&from=2017-01-01&to=2018-01-01&buckets=99999999999999999999", 400,
         "buckets takes a whole number from 1 to 10000, not '99999999999999999999'"},
        {"/api/v1/beacons?from=2018-01-01&to=2017-01-01", 400, "from must be before to"},
        {"/api/v1/beacons?from=99999-01-01", 400, "from takes an ISO 8601 time (2017-05-29T11:00:00.000Z), not '99999-01-01'"},
        {"/api/v1/beacons?from=0001-01-01&to=9999-12-31&limit=10000", 200, ""},
        {"/api/v1/passes?from=0001-01-01&to=9999-12-31", 200, ""},
        {"/api/v1/beacons?from=yesterday", 400, "from takes an ISO 8601 time (2017-05-29T11:00:00.000Z), not 'yesterday'"},
        {"/api/v1/beacons?limit=0", 400, "limit takes a whole number from 1 to 10000, not '0'"},
        {"/api/v1/beacons?after=-1", 400, "after takes a whole number from 0 to 2147473647, not '-1'"},
        {"/api/v1/beacons?limit=1&limit=2", 400, "parameter 'limit' given twice"},
        {"/api/v1/stations?x=1", 400, "unknown parameter 'x'"},
        {"/api/v1/latest?station=", 400, "station takes a station's name of 1 to 256 bytes"},
        {"/api/v1/beacons?station=%27%3B%20DROP%20TABLE%20beacons%3B--", 200, ""},
        {"/api/v2/stations", 404, "no such path"},
        {"/nothing.html", 404, "no such path"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        const Answer a = m_server->get(QString::fromLatin1(row.path));
        EXPECT_EQ(a.status, row.status);
        EXPECT_EQ(a.error().toStdString(), row.error);
    }
    // After all the refused requests the server still answers normally with both stations.
    EXPECT_EQ(m_server->get("/api/v1/stations").json().array().size(), 2);
}

// Bytes straight to the socket, where a browser or Qt would tidy the path
// first: the answer's head.
QByteArray RawHead(const QUrl& server, const QByteArray& request, int waitMs = 5000)
{
    // A plain socket, so the request target reaches the server byte for byte. Reads until the
    // blank line ending the head, until the socket leaves the connected state, or until waitMs
    // passes, and returns what lies before the blank line.
    QTcpSocket socket;
    socket.connectToHost(server.host(), static_cast<quint16>(server.port()));
    // Returns a marker rather than an empty head, so a failed connection shows plainly in the
    // status comparison.
    if (!socket.waitForConnected(waitMs))
        return "no connection";
    socket.write(request);
    QByteArray answer;
    test::SpinUntil([&] {
        answer += socket.readAll();
        return answer.contains("\r\n\r\n") || socket.state() != QAbstractSocket::ConnectedState;
    }, waitMs);
    return answer.left(answer.indexOf("\r\n\r\n"));
}

// Its status line.
std::string RawExchange(const QUrl& server, const QByteArray& request, int waitMs = 5000)
{
    const QByteArray head = RawHead(server, request, waitMs);
    // The head's first line, for example "HTTP/1.1 404 Not Found".
    return head.left(head.indexOf("\r\n")).toStdString();
}

// A header's value in an answer's head.
QByteArray HeaderOf(const QByteArray& head, const QByteArray& name)
{
    // Case-insensitive match on "name:" at the start of a line. Splitting on \n leaves the \r on
    // each line, and trimmed() removes it from the value.
    for (const QByteArray& line : head.split('\n')) {
        if (line.toLower().startsWith(name.toLower() + ':'))
            return line.mid(name.size() + 1).trimmed();
    }
    return {};
}

TEST_P(WebApiTest, PathsOutsideThePagesAndOtherMethodsAreRefused)
{
    const QUrl base = m_server->url("/");
    // Traversal targets in plain, percent-encoded, double-encoded, backslash, NUL-suffixed and
    // absolute-URL shapes, plus paths naming the pages' own folder. Every one must give 404.
    for (const char* target : {"/../../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd", "/..%2f..%2fetc%2fpasswd", "//etc/passwd",
                               "/pages/index.html", "/:/web/pages/index.html", "/..\\..\\etc\\passwd", "/%5c..%5c..%5cetc%5cpasswd",
                               "/%252e%252e/%252e%252e/etc/passwd", "/%2E%2E%2F%2E%2E%2Fetc%2Fpasswd", "/.%2e/index.html",
                               "/index.html%00.png", "http://x/../../etc/passwd"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(RawExchange(base, "GET " + QByteArray(target) + " HTTP/1.1\r\nHost: x\r\n\r\n"), "HTTP/1.1 404 Not Found");
    }
    // The root itself is served, showing that the 404s above come from their targets and not from
    // a failing server.
    EXPECT_EQ(RawExchange(base, "GET / HTTP/1.1\r\nHost: x\r\n\r\n"), "HTTP/1.1 200 OK");
    // Other methods on an API path give 405: here POST with an empty body and DELETE.
    EXPECT_EQ(RawExchange(base, "POST /api/v1/stations HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"), "HTTP/1.1 405 Method Not Allowed");
    EXPECT_EQ(RawExchange(base, "DELETE /api/v1/stations HTTP/1.1\r\nHost: x\r\n\r\n"), "HTTP/1.1 405 Method Not Allowed");
}

TEST_P(WebApiTest, AReaderThatNeverReadsDoesNotStopTheOthers)
{
    // Ask for the largest answers again and again without reading one.
    QTcpSocket slow;
    slow.connectToHost(m_server->url("/").host(), static_cast<quint16>(m_server->url("/").port()));
    ASSERT_TRUE(slow.waitForConnected(5000));
    // A one-byte read buffer keeps this client from taking in the answers, so the server's writes
    // to it back up.
    slow.setReadBufferSize(1);
    const QByteArray ask = "GET /api/v1/beacons?limit=10000 HTTP/1.1\r\nHost: x\r\n\r\n";
    QByteArray asks;
    // 20000 pipelined requests for up to 10000 beacons each, written in one go.
    for (int i = 0; i < 20000; ++i)
        asks += ask;
    slow.write(asks);
    // Other clients must be answered while the slow one still has requests queued.
    const Answer a = m_server->get("/api/v1/stations");
    EXPECT_EQ(a.status, 200);
    EXPECT_TRUE(m_server->get("/api/v1/latest").json().isObject());
    // A second later the server must still answer, so the stuck connection did not take over
    // afterwards either.
    test::Spin(1000);
    EXPECT_EQ(m_server->get("/api/v1/stations").status, 200);
}

TEST_P(WebApiTest, ANewReceptionReachesALiveClientWithinASecondOrSo)
{
    QWebSocket live;
    QStringList messages;
    QObject::connect(&live, &QWebSocket::textMessageReceived, [&](const QString& m) { messages << m; });
    QUrl url = m_server->url("/api/v1/live");
    url.setScheme(QStringLiteral("ws"));
    live.open(url);
    ASSERT_TRUE(test::SpinUntil([&] { return live.state() == QAbstractSocket::ConnectedState; }));
    test::Spin(1200);  // the server has looked at least once since
    // Receptions already in the archive are not replayed to a newly connected client.
    EXPECT_TRUE(messages.isEmpty());
    // Imported through the test's own archive handle, so the server learns of it only through the
    // database.
    importLog("gamma.kss", "GAMMA", Pass({{"2017-05-30 08:00:00", 9}}));
    QElapsedTimer sinceCommit;
    sinceCommit.start();
    // The timer starts right after the import has returned, so it measures from the commit; the
    // first message may take up to 3 s.
    ASSERT_TRUE(test::SpinUntil([&] { return !messages.isEmpty(); }, 3000));
    // PostgreSQL tells the server at the commit; SQLite is looked at once a second.
    if (GetParam() == "postgresql") {
        EXPECT_LT(sinceCommit.elapsed(), 1000);
        // On PostgreSQL the server's stderr must not mention looking once a second, the way SQLite
        // is noticed.
        EXPECT_EQ(m_server->program().err().find("once a second"), std::string::npos) << m_server->program().err();
    }
    const QJsonObject m = QJsonDocument::fromJson(messages.front().toUtf8()).object();
    EXPECT_EQ(m["station"].toString(), "GAMMA");
    EXPECT_EQ(m["beacon"]["rx_time_utc"].toString(), "2017-05-30T08:00:00Z");
    // Exactly one message for the one new reception.
    EXPECT_EQ(messages.size(), 1);

    // Another site's page may not follow the feed through a visitor's browser.
    QWebSocket foreign;
    // The same URL with a foreign Origin header: the handshake must end in the error signal, and
    // connected must never fire.
    QNetworkRequest request(url);
    request.setRawHeader("Origin", "http://elsewhere.example");
    bool refused = false, connected = false;
    QObject::connect(&foreign, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), [&] { refused = true; });
    QObject::connect(&foreign, &QWebSocket::connected, [&] { connected = true; });
    foreign.open(request);
    EXPECT_TRUE(test::SpinUntil([&] { return refused; }, 5000));
    EXPECT_FALSE(connected);
}

TEST_P(WebApiTest, DownloadsAreTheExportsFormsAndChannelsCarryTheirUnits)
{
    const QJsonArray channels = m_server->get("/api/v1/channels").json().array();
    // Eleven channels, 0 to 10, the same range the series errors name.
    ASSERT_EQ(channels.size(), 11);
    // The compact form pins the key order, that channel 1 is one-decimal in volts, and that its
    // limits are null.
    EXPECT_EQ(QJsonDocument(channels[1].toObject()).toJson(QJsonDocument::Compact),
              R"({"channel":1,"form":"one-decimal","limits":null,"name":"Batt Voltage","unit":"V"})");
    EXPECT_EQ(channels[9]["form"].toString(), "hex");

    // Each query is paired with export arguments that must produce the same bytes: json is
    // compared with export's stdout, csv with the file export writes with --times. The 2020 row
    // lies after every reception, so both outputs carry no receptions.
    const struct {
        const char* query;
        std::vector<std::string> exportArgs;
    } rows[] = {
        {"format=json", {"--json"}},
        {"format=json&from=2017-05-29T11:00:30Z&station=BETA", {"--json", "--from", "2017-05-29T11:00:30Z", "--station", "BETA"}},
        {"format=csv&from=2017-05-29&to=2017-05-29T12:00:00Z", {"--csv", "want.csv", "--times", "--from", "2017-05-29", "--to", "2017-05-29T12:00:00Z"}},
        {"format=csv&from=2020-01-01", {"--csv", "want.csv", "--times", "--from", "2020-01-01"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.query);
        // Removes the previous row's want.csv first, so an export that writes nothing cannot match
        // an old file.
        QFile::remove(m_folder.filePath("want.csv"));
        std::vector<std::string> args{"--db", m_url, "export"};
        args.insert(args.end(), row.exportArgs.begin(), row.exportArgs.end());
        // LC_ALL=C, as for the served program, keeps both sides in the same locale.
        test::Program exported(NIXA_ARCHIVE_BIN, args, m_folder.path(), test::Output::File, {"LC_ALL=C"});
        ASSERT_TRUE(exported.wait());
        const bool csv = row.exportArgs[0] == "--csv";
        const std::string want = csv ? test::ReadFile(path("want.csv")) : exported.out();
        const Answer a = m_server->get("/api/v1/download?" + QString::fromLatin1(row.query));
        ASSERT_EQ(a.status, 200);
        EXPECT_EQ(a.body.toStdString(), want);
        EXPECT_TRUE(a.headers->rawHeader("Content-Disposition").startsWith("attachment; filename=\"nixa-beacons"));
    }
    // An unknown format names both accepted forms in its error.
    EXPECT_EQ(m_server->get("/api/v1/download?format=tlm").error(),
              "format takes csv (as export --csv --times writes it) or json (as export --json prints it)");
}

// Runs every WebApiTest once per engine, with the engine as the name suffix, for example
// Engines/WebApiTest.BadRequestsAreTold/sqlite.
INSTANTIATE_TEST_SUITE_P(Engines, WebApiTest, ::testing::Values("sqlite", "postgresql"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

TEST(WebServe, ListenAddressesAndTokens)
{
    const struct {
        const char* listen;
        const char* configToken;
        const char* environmentToken;
        const char* expected;  // "address port token", or the message
    } rows[] = {
        {nullptr, nullptr, nullptr, "127.0.0.1 8631 -"},
        {"localhost:80", nullptr, nullptr, "127.0.0.1 80 -"},
        {"[::1]:8631", nullptr, nullptr, "::1 8631 -"},
        {"0.0.0.0:8631", "from-conf", nullptr, "0.0.0.0 8631 from-conf"},
        // The environment's token wins over conf.ini's.
        {"0.0.0.0:8631", "from-conf", "from-env", "0.0.0.0 8631 from-env"},
        {"0.0.0.0:8631", "", "", "serve: listening on 0.0.0.0 opens the archive beyond this machine and needs a token: set SERVE_TOKEN in "
                                 "conf.ini or NIXA_SERVE_TOKEN"},
        {"station.example:8631", nullptr, nullptr, "--listen: HOST must be an IP address or localhost, not 'station.example'"},
        {"127.0.0.1:65536", nullptr, nullptr, "--listen: the port must be a number from 0 to 65535, not '65536'"},
        {"127.0.0.1:-1", nullptr, nullptr, "--listen: the port must be a number from 0 to 65535, not '-1'"},
        {"8631", nullptr, nullptr, "--listen takes HOST:PORT, not '8631'"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.listen ? row.listen : "(default)");
        const auto listen = row.listen ? std::optional<std::string>(row.listen) : std::nullopt;
        const auto config = row.configToken ? std::optional<std::string>(row.configToken) : std::nullopt;
        const Result<ServeSettings> s = ReadServeSettings(listen, config, row.environmentToken);
        // Folds success and failure into one string, so each row is a single comparison; "-"
        // stands for no token.
        EXPECT_EQ(s ? s->address.toString().toStdString() + " " + std::to_string(s->port) + " " + s->token.value_or("-") : s.error(),
                  row.expected);
    }
    // The header must be exactly "Bearer " plus the token. A different, shorter or longer token, a
    // lower-case scheme, another scheme, a bare token and an empty header all fail.
    EXPECT_TRUE(BearerMatches("Bearer abc", "abc"));
    for (const char* wrong : {"Bearer abd", "Bearer ab", "Bearer abcd", "bearer abc", "Basic abc", "abc", ""}) {
        SCOPED_TRACE(wrong);
        EXPECT_FALSE(BearerMatches(wrong, "abc"));
    }
}

TEST(WebServe, BeyondLoopbackATokenIsNeededAndChecked)
{
    QTemporaryDir folder;
    const std::string url = "sqlite:" + folder.filePath("archive.sqlite").toStdString();
    test::WriteFile(folder.filePath("pass.kss").toStdString(), Pass({{"2017-05-29 11:00:00", 1}}));
    test::Program made(NIXA_ARCHIVE_BIN, {"--db", url, "--station", "S1", "import", "pass.kss"}, folder.path());
    ASSERT_TRUE(made.wait());

    // Listening on all interfaces with no token configured must fail at start with exit code 2 and
    // the usage hint.
    test::Program refused(NIXA_ARCHIVE_BIN, {"--db", url, "serve", "--listen", "0.0.0.0:0"}, folder.path());
    ASSERT_TRUE(refused.wait());
    EXPECT_EQ(refused.exitCode(), 2);
    EXPECT_EQ(refused.err(),
              "nixa-archive: serve: listening on 0.0.0.0 opens the archive beyond this machine and needs a token: set SERVE_TOKEN in "
              "conf.ini or NIXA_SERVE_TOKEN\nTry 'nixa-archive --help' for more information.\n");

    // Here the token comes only from the environment.
    Server server(folder.path(), url, {"--listen", "0.0.0.0:0"}, {"LC_ALL=C", "NIXA_SERVE_TOKEN=s3cret-token"});
    ASSERT_TRUE(server.running()) << server.program().err();
    // Without an Authorization header even the API gives 401, and a token differing in its last
    // character is refused for the pages too.
    EXPECT_EQ(server.get("/api/v1/stations").status, 401);
    EXPECT_EQ(server.get("/", "Bearer s3cret-tokex").status, 401);
    EXPECT_EQ(server.get("/api/v1/stations", "Bearer s3cret-token").status, 200);
    EXPECT_EQ(server.get("/", "Bearer s3cret-token").status, 200);
    // The live feed asks for the token too.
    for (const QByteArray& authorization : {QByteArray(), QByteArray("Bearer s3cret-token")}) {
        SCOPED_TRACE(authorization.toStdString());
        QUrl live = server.url("/api/v1/live");
        live.setScheme(QStringLiteral("ws"));
        QNetworkRequest request(live);
        if (!authorization.isEmpty())
            request.setRawHeader("Authorization", authorization);
        // Once without and once with the token: the WebSocket handshake must fail without it and
        // succeed with it.
        QWebSocket socket;
        bool refused = false, connected = false;
        QObject::connect(&socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), [&] { refused = true; });
        QObject::connect(&socket, &QWebSocket::connected, [&] { connected = true; });
        socket.open(request);
        EXPECT_TRUE(test::SpinUntil([&] { return refused || connected; }, 5000));
        EXPECT_EQ(connected, !authorization.isEmpty());
    }

    // A browser logs in once; the cookie holds a digest, not the token.
    const QUrl base = server.url("/");
    // Posts the token as a form body over a raw socket, so Origin can be left out or set to a
    // foreign site. Content-Length is computed from the body.
    const auto login = [&](const QByteArray& token, const QByteArray& origin = {}) {
        const QByteArray body = "token=" + token;
        return RawHead(base, "POST /api/v1/login HTTP/1.1\r\nHost: " + base.authority().toLatin1() +
                                 (origin.isEmpty() ? QByteArray() : "\r\nOrigin: " + origin) +
                                 "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                 QByteArray::number(body.size()) + "\r\n\r\n" + body);
    };
    const auto getWith = [&](const QByteArray& target, const QByteArray& cookie) {
        return RawHead(base, "GET " + target + " HTTP/1.1\r\nHost: x\r\n" + (cookie.isEmpty() ? QByteArray() : "Cookie: " + cookie + "\r\n") + "\r\n");
    };
    // Without credentials the root redirects to the login page with 303, the login page itself is
    // open, and other files such as trend.js give 401.
    const QByteArray redirect = getWith("/", {});
    EXPECT_TRUE(redirect.startsWith("HTTP/1.1 303")) << redirect.toStdString();
    EXPECT_EQ(HeaderOf(redirect, "Location"), "/login.html");
    EXPECT_TRUE(getWith("/login.html", {}).startsWith("HTTP/1.1 200"));
    EXPECT_TRUE(getWith("/trend.js", {}).startsWith("HTTP/1.1 401"));
    EXPECT_TRUE(login("s3cret-tokex").startsWith("HTTP/1.1 401"));
    EXPECT_TRUE(login("s3cret-token", "http://elsewhere.example").startsWith("HTTP/1.1 403"));
    const QByteArray welcome = login("s3cret-token");
    ASSERT_TRUE(welcome.startsWith("HTTP/1.1 200")) << welcome.toStdString();
    const QByteArray setCookie = HeaderOf(welcome, "Set-Cookie");
    // The cookie lasts 31536000 s, which is 365 days, and is HttpOnly and SameSite=Strict; its
    // value must not contain the token.
    EXPECT_TRUE(setCookie.endsWith("; Path=/; Max-Age=31536000; HttpOnly; SameSite=Strict")) << setCookie.toStdString();
    EXPECT_FALSE(setCookie.contains("s3cret"));
    // The name=value part before the first ';', sent back alone or among other cookies.
    const QByteArray cookie = setCookie.left(setCookie.indexOf(';'));
    EXPECT_TRUE(getWith("/api/v1/stations", "theme=dark; " + cookie).startsWith("HTTP/1.1 200"));
    EXPECT_TRUE(getWith("/", cookie).startsWith("HTTP/1.1 200"));
    // Changing the cookie's last character must be refused.
    EXPECT_TRUE(getWith("/api/v1/stations", cookie.left(cookie.size() - 1) + "x").startsWith("HTTP/1.1 401"));
    // Guessing is cut short: after ten wrong tokens in a minute even the right one waits.
    for (int i = 0; i < 9; ++i)
        login("guess");
    // The earlier mistyped token and these nine make ten wrong tokens, so the correct one is now
    // answered with 429.
    EXPECT_TRUE(login("s3cret-token").startsWith("HTTP/1.1 429"));
    // Nothing the server wrote to stderr during all this may contain the token.
    EXPECT_EQ(server.program().err().find("s3cret"), std::string::npos);

    // No archive is made where there is none.
    test::Program none(NIXA_ARCHIVE_BIN, {"--db", "sqlite:" + folder.filePath("none.sqlite").toStdString(), "serve"}, folder.path());
    ASSERT_TRUE(none.wait());
    // Serving a SQLite file that does not exist exits with 1 and leaves no file behind.
    EXPECT_EQ(none.exitCode(), 1);
    EXPECT_FALSE(QFileInfo::exists(folder.filePath("none.sqlite")));
}

TEST(WebServe, ThePasswordOfTheArchiveNeverShows)
{
    test::PostgresServer& postgres = test::SharedPostgres();
    ASSERT_EQ(postgres.error(), "");
    QTemporaryDir folder;
    // A wrong password: the failure is told without it.
    std::string url = postgres.url("postgres");
    // Keeps the shared server's host, port and database after the '@' but puts in an unknown user
    // with a password that must not appear in the program's error output.
    url = "postgresql://nobody:Hunter2Secret@" + url.substr(url.find('@') + 1);
    test::Program failed(NIXA_ARCHIVE_BIN, {"--db", url, "serve", "--listen", "127.0.0.1:0"}, folder.path());
    ASSERT_TRUE(failed.wait());
    EXPECT_NE(failed.exitCode(), 0);
    EXPECT_EQ(failed.err().find("Hunter2Secret"), std::string::npos) << failed.err();
}

// The server's resident memory, in KiB.
long ResidentKiB(pid_t pid)
{
    // Reads VmRSS from the Linux /proc status file, whose line reads like "VmRSS:   12345 kB", so
    // the first word after the label is the KiB count. Returns -1 if the file cannot be opened or
    // has no such line.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').front().toLong();
    }
    return -1;
}

// A plain connected socket: thousands of them cost the test no event loop. Sends time out, so a
// server that stops reading cannot hold the test.
int Connect(const QUrl& server)
{
    // Only the URL's port is used; the address is always 127.0.0.1. Returns -1 when either the
    // socket or connect fails.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<quint16>(server.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A 5 s send timeout: once the server stops reading and the kernel buffers fill, send gives up
    // instead of blocking forever.
    const timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool Send(int fd, const QByteArray& bytes)
{
    // MSG_NOSIGNAL turns a write to a closed connection into an error rather than SIGPIPE. Only a
    // complete send counts as true, so a partial or timed-out write is false.
    return ::send(fd, bytes.constData(), static_cast<std::size_t>(bytes.size()), MSG_NOSIGNAL) == bytes.size();
}

// Whether the server has closed the connection (whatever it answered first).
bool ClosedByServer(int fd)
{
    char buffer[4096];
    for (;;) {
        // Drains whatever the server sent, without blocking. 0 means an orderly close and any
        // error other than would-block means a reset; would-block means still open with nothing
        // pending.
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
            return true;
        if (n < 0)
            return false;
    }
}

// Closes every descriptor it holds when it goes out of scope, including when a failed ASSERT
// returns early.
struct Sockets {
    std::vector<int> fds;
    ~Sockets()
    {
        for (int fd : fds)
            ::close(fd);
    }
};

// Clients that mean harm, or behave as if they did, against a server on a small SQLite archive.
class HostileClientsTest : public ::testing::Test {
protected:
    // The archive holds one reception, imported by the program itself, and is then served on a
    // free loopback port.
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        const std::string url = "sqlite:" + m_folder.filePath("archive.sqlite").toStdString();
        test::WriteFile(m_folder.filePath("pass.kss").toStdString(), Pass({{"2017-05-29 11:00:00", 1}}));
        test::Program made(NIXA_ARCHIVE_BIN, {"--db", url, "--station", "S1", "import", "pass.kss"}, m_folder.path());
        ASSERT_TRUE(made.wait());
        m_server = std::make_unique<Server>(m_folder.path(), url);
        ASSERT_TRUE(m_server->running()) << m_server->program().err();
    }

    // One ordinary request on a fresh connection, giving its status line.
    std::string ask() { return RawExchange(m_server->url("/"), "GET /api/v1/stations HTTP/1.1\r\nHost: x\r\n\r\n"); }
    // The served program's resident KiB, read from /proc by its pid.
    long resident() { return ResidentKiB(m_server->program().pid()); }

    QTemporaryDir m_folder;
    std::unique_ptr<Server> m_server;
};

TEST_F(HostileClientsTest, TenThousandOpenConnectionsDoNotLockOutAClient)
{
    constexpr int kConnections = 10000;
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    // Raises the soft open-file limit to 10100 when the hard limit allows, and skips otherwise.
    // The 100 extra leave room for the test's other descriptors.
    if (files.rlim_cur < kConnections + 100) {
        if (files.rlim_max < kConnections + 100)
            GTEST_SKIP() << "this process may open only " << files.rlim_max << " files";
        files.rlim_cur = kConnections + 100;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
    }
    // Measured before the connections are opened, so the growth checked below is what they cost
    // the server.
    const long before = resident();
    Sockets open;
    for (int i = 0; i < kConnections; ++i) {
        const int fd = Connect(m_server->url("/"));
        ASSERT_GE(fd, 0) << "connection " << i << ": " << std::strerror(errno);
        open.fds.push_back(fd);
        // Silent, half a request, or kept open after a request (never read).
        if (i % 3 == 1)
            Send(fd, "GET /api/v1/stations HTTP/1.1\r\n");
        else if (i % 3 == 2)
            Send(fd, "GET /api/v1/stations HTTP/1.1\r\nHost: x\r\n\r\n");
    }
    EXPECT_EQ(ask(), "HTTP/1.1 200 OK");
    // Bounds are in KiB: 64*1024 KiB is 64 MiB, or 512 MiB when kGrowthScale is 8.
    EXPECT_LT(resident() - before, kGrowthScale * 64 * 1024) << "KiB grown";
    int closed = 0;
    for (int fd : open.fds)
        closed += ClosedByServer(fd);
    // The server may keep at most WebServer::kMaxConnections of them, so every connection beyond
    // that count must have been closed.
    EXPECT_GE(closed, kConnections - WebServer::kMaxConnections);
    EXPECT_EQ(ask(), "HTTP/1.1 200 OK");
}

TEST_F(HostileClientsTest, HeadsDribbledByManyDoNotLockOutAClient)
{
    // More dribblers than the server holds, each adding a header line to its second request now and then
    // and never ending its head.
    constexpr int kDribblers = WebServer::kMaxConnections + 100;
    Sockets dribblers;
    for (int i = 0; i < kDribblers; ++i) {
        const int fd = Connect(m_server->url("/"));
        ASSERT_GE(fd, 0);
        dribblers.fds.push_back(fd);
        Send(fd, "GET /api/v1/stations HTTP/1.1\r\nHost: x\r\n\r\nGET / HTTP/1.1\r\n");
    }
    // Three rounds, 200 ms apart, each adding one header line per dribbler. After each round an
    // ordinary client must still get 200.
    for (int round = 0; round < 3; ++round) {
        for (int fd : dribblers.fds)
            Send(fd, "X-" + QByteArray::number(round) + ": 1\r\n");
        EXPECT_EQ(ask(), "HTTP/1.1 200 OK") << "round " << round;
        test::Spin(200);
    }
    int closed = 0;
    for (int fd : dribblers.fds)
        closed += ClosedByServer(fd);
    EXPECT_GE(closed, kDribblers - WebServer::kMaxConnections);
}

TEST_F(HostileClientsTest, OversizedHeadsAndBodiesAreRefused)
{
    const QUrl base = m_server->url("/");
    // The 20 KiB head is complete and the 200 KiB one never ends, yet both get 431. A declared
    // gigabyte body and any chunked body get 413, while a 5-byte body on a GET is accepted.
    const struct {
        const char* what;
        QByteArray request;
        const char* status;
    } rows[] = {
        {"a 20 KiB head", "GET / HTTP/1.1\r\nHost: x\r\nX: " + QByteArray(20 * 1024, 'a') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"a head that never ends", "GET / HTTP/1.1\r\nHost: x\r\nX: " + QByteArray(200 * 1024, 'a'),
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"a gigabyte announced", "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000000\r\n\r\n", "HTTP/1.1 413 Content Too Large"},
        {"a chunked body", "GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", "HTTP/1.1 413 Content Too Large"},
        {"a small body", "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", "HTTP/1.1 200 OK"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(RawExchange(base, row.request), row.status);
    }

    // A body streamed after a first request answered: the connection is ended, not the body kept.
    const long before = resident();
    const int fd = Connect(base);
    ASSERT_GE(fd, 0);
    Sockets held{{fd}};
    ASSERT_TRUE(Send(fd, "GET /api/v1/stations HTTP/1.1\r\nHost: x\r\n\r\n"));
    // Waits until at least one byte of the first answer is readable, peeking so nothing is
    // consumed.
    ASSERT_TRUE(test::SpinUntil([&] {
        char c;
        return ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 1;
    }));
    ASSERT_TRUE(Send(fd, "GET /api/v1/stations HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000000\r\n\r\n"));
    const QByteArray megabyte(1 << 20, 'x');
    int sent = 0;
    while (sent < 256 && Send(fd, megabyte))
        ++sent;
    EXPECT_LT(sent, 256);
    EXPECT_LT(resident() - before, kGrowthScale * 16 * 1024) << "KiB grown";
    EXPECT_EQ(ask(), "HTTP/1.1 200 OK");
}

TEST_F(HostileClientsTest, ALiveClientThatNeverReadsIsLetGoAndTheOthersGetEverything)
{
    // A WebSocket by hand on a small receive buffer, so the server's backlog for it shows soon.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    Sockets held{{fd}};
    // Set before connect, so the small receive window is in force from the handshake on.
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const QUrl base = m_server->url("/");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<quint16>(base.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // A hand-written upgrade request. Only the 101 status of the answer is checked, and the socket
    // is never read again.
    ASSERT_TRUE(Send(fd, "GET /api/v1/live HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"));
    char handshake[512] = {};
    ASSERT_GT(::recv(fd, handshake, sizeof handshake - 1, 0), 0);
    ASSERT_EQ(std::string(handshake).substr(0, 12), "HTTP/1.1 101");

    QWebSocket reader;
    int messages = 0;
    QObject::connect(&reader, &QWebSocket::textMessageReceived, [&] { ++messages; });
    QUrl live = m_server->url("/api/v1/live");
    live.setScheme(QStringLiteral("ws"));
    reader.open(live);
    ASSERT_TRUE(test::SpinUntil([&] { return reader.state() == QAbstractSocket::ConnectedState; }));
    test::Spin(1200);  // the server has looked at the archive since

    // Receptions one second apart from 2017-06-01 00:00, each beacon carrying n's low and high
    // bytes so that all differ; n=300 gives bytes 44 and 1.
    constexpr int kReceptions = 20000;
    Bytes log;
    for (int n = 0; n < kReceptions; ++n) {
        const QByteArray time = QDateTime(QDate(2017, 6, 1), QTime(0, 0)).addSecs(n).toString("yyyy-MM-dd HH:mm:ss").toLatin1();
        const auto byte = [n](int shift) { return static_cast<std::uint8_t>(n >> shift); };
        for (const Bytes& frame : {KissFrame(test::TimestampFrame(time.toStdString())),
                                   KissFrame(test::Beacon({{22, byte(0)}, {23, byte(8)}, {26, byte(0)}, {27, byte(8)}}))})
            log.insert(log.end(), frame.begin(), frame.end());
    }
    test::WriteFile(m_folder.filePath("many.kss").toStdString(), log);
    const long before = resident();
    test::Program imported(NIXA_ARCHIVE_BIN, {"--db", "sqlite:" + m_folder.filePath("archive.sqlite").toStdString(), "--station", "S2",
                                              "import", "many.kss"},
                           m_folder.path());
    ASSERT_TRUE(imported.wait());
    ASSERT_EQ(imported.exitCode(), 0) << imported.err();

    // The reading client must get every one of the 20000 messages within 60 s.
    EXPECT_TRUE(test::SpinUntil([&] { return messages == kReceptions; }, 60000)) << messages;
    // The raw socket that never reads must be closed by the server, and growth must stay under 32
    // MiB times kGrowthScale.
    EXPECT_TRUE(test::SpinUntil([&] { return ClosedByServer(fd); }, 5000));
    EXPECT_LT(resident() - before, kGrowthScale * 32 * 1024) << "KiB grown";
    // The reader is still connected, so letting go of the slow client did not drop the others.
    EXPECT_EQ(reader.state(), QAbstractSocket::ConnectedState);
}

}  // namespace
}  // namespace nixa
