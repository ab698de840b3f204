#include "web/api.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QLocale>
#include <QTemporaryDir>
#include <QTimeZone>

#include <charconv>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "archive/archive_export.h"
#include "archive/archive_time.h"
#include "archive/passes.h"
#include "archive/series.h"
#include "decoder/beacon_decoder.h"
#include "decoder/beacon_layout.h"
#include "decoder/result.h"
#include "export/timed_lines.h"

namespace nixa {

namespace {

const QByteArray kJson = QByteArrayLiteral("application/json");
const QByteArray kJsonLines = QByteArrayLiteral("application/x-ndjson");

constexpr int kDefaultBeacons = 1000;
constexpr int kDefaultBuckets = 1000;
constexpr std::size_t kMaxStationBytes = 256;

using Params = std::map<QString, QString>;

// The query's parameters by name; an unknown or repeated one is refused, so a
// typing error is not silently ignored.
Result<Params> ReadParams(const QUrlQuery& query, std::initializer_list<const char*> known)
{
    Params params;
    for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded)) {
        bool isKnown = false;
        for (const char* k : known)
            isKnown |= name == QLatin1String(k);
        if (!isKnown)
            return Fail("unknown parameter '" + name.left(64).toStdString() + "'");
        if (!params.emplace(name, value).second)
            return Fail("parameter '" + name.toStdString() + "' given twice");
    }
    return params;
}

std::optional<QString> Param(const Params& params, const char* name)
{
    const auto it = params.find(QLatin1String(name));
    if (it == params.end())
        return std::nullopt;
    return it->second;
}

Result<std::optional<std::int64_t>> TimeParam(const Params& params, const char* name)
{
    const std::optional<QString> text = Param(params, name);
    if (!text)
        return std::optional<std::int64_t>();
    const std::optional<std::int64_t> ms = ParseTimeArgument(text->toStdString());
    if (!ms)
        return Fail(std::string(name) + " takes an ISO 8601 time (2017-05-29T11:00:00.000Z), not '" + text->left(64).toStdString() + "'");
    return ms;
}

Result<std::optional<std::int64_t>> IntegerParam(const Params& params, const char* name, std::int64_t min, std::int64_t max)
{
    const std::optional<QString> text = Param(params, name);
    if (!text)
        return std::optional<std::int64_t>();
    const std::string digits = text->toStdString();
    std::int64_t value = 0;
    const auto [end, code] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || code != std::errc() || end != digits.data() + digits.size() || value < min || value > max)
        return Fail(std::string(name) + " takes a whole number from " + std::to_string(min) + " to " + std::to_string(max) + ", not '" +
                    text->left(64).toStdString() + "'");
    return std::optional<std::int64_t>(value);
}

Result<std::optional<std::string>> StationParam(const Params& params)
{
    const std::optional<QString> text = Param(params, "station");
    if (!text)
        return std::optional<std::string>();
    std::string name = text->toStdString();
    if (name.empty() || name.size() > kMaxStationBytes)
        return Fail("station takes a station's name of 1 to " + std::to_string(kMaxStationBytes) + " bytes");
    return std::optional<std::string>(std::move(name));
}

// from and to, with from before to when both are given.
Result<TimeRange> RangeParams(const Params& params)
{
    const auto from = TimeParam(params, "from");
    if (!from)
        return from.failure();
    const auto to = TimeParam(params, "to");
    if (!to)
        return to.failure();
    if (*from && *to && **from >= **to)
        return Fail("from must be before to");
    return TimeRange{*from, *to};
}

QString Instant(std::int64_t ms) { return QString::fromStdString(InstantText(ms)); }

QJsonValue OptionalInstant(const std::optional<std::int64_t>& ms) { return ms ? QJsonValue(Instant(*ms)) : QJsonValue(); }

WebReply Json(const QJsonDocument& document) { return {200, kJson, document.toJson(QJsonDocument::Compact)}; }

}  // namespace

void AppendArchivedJsonLine(std::string& out, int n, const ArchivedBeacon& beacon)
{
    // As nixa-archive export --json writes it: the instant the import stored.
    BeaconFrame frame;
    DecodeBeacon(frame, RawBeacon{reinterpret_cast<const std::uint8_t*>(beacon.frame.data()), beacon.rxText, std::nullopt});
    AppendJsonLine(out, n, frame, beacon.rxMs, nullptr, beacon.sky ? &*beacon.sky : nullptr);
}

WebApi::WebApi(Archive& archive, LimitTable limits) : m_archive(archive), m_limits(limits) {}

WebReply WebApi::error(int status, const std::string& message)
{
    return {status, kJson, QJsonDocument(QJsonObject{{QStringLiteral("error"), QString::fromStdString(message)}}).toJson(QJsonDocument::Compact)};
}

WebReply WebApi::unavailable(const std::string& why)
{
    // The driver's text stays in the server's log; no URL or password is in it.
    std::fprintf(stderr, "nixa-archive: serve: %s\n", why.c_str());
    return error(503, "the archive could not be read");
}

WebReply WebApi::answer(const QString& path, const QUrlQuery& query)
{
    using Handler = WebReply (WebApi::*)(const QUrlQuery&);
    static const std::pair<QLatin1String, Handler> kRoutes[] = {
        {QLatin1String("/api/v1/stations"), &WebApi::stations},
        {QLatin1String("/api/v1/latest"), &WebApi::latest},
        {QLatin1String("/api/v1/beacons"), &WebApi::beacons},
        {QLatin1String("/api/v1/series"), &WebApi::series},
        {QLatin1String("/api/v1/passes"), &WebApi::passes},
        {QLatin1String("/api/v1/channels"), &WebApi::channels},
        {QLatin1String("/api/v1/download"), &WebApi::download},
    };
    for (const auto& [route, handler] : kRoutes) {
        if (path == route)
            return (this->*handler)(query);
    }
    return error(404, "no such path");
}

WebReply WebApi::stations(const QUrlQuery& query)
{
    if (const auto params = ReadParams(query, {}); !params)
        return error(400, params.error());
    const Result<std::vector<StationSummary>> list = m_archive.stations();
    if (!list)
        return unavailable(list.error());
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    QJsonArray array;
    for (const StationSummary& s : *list) {
        const std::optional<UpcomingPass> next = m_nextPass ? m_nextPass(s.name, now) : std::nullopt;
        array.append(QJsonObject{{QStringLiteral("name"), QString::fromStdString(s.name)},
                                 {QStringLiteral("first"), OptionalInstant(s.first)},
                                 {QStringLiteral("last"), OptionalInstant(s.last)},
                                 {QStringLiteral("receptions"), static_cast<qint64>(s.receptions)},
                                 {QStringLiteral("nextPass"), next ? QJsonValue(QJsonObject{{QStringLiteral("aos"), Instant(next->aosMs)},
                                                                                            {QStringLiteral("los"), Instant(next->losMs)},
                                                                                            {QStringLiteral("maxElevation"), next->maxElevationDeg}})
                                                                   : QJsonValue()}});
    }
    return Json(QJsonDocument(array));
}

WebReply WebApi::latest(const QUrlQuery& query)
{
    const auto params = ReadParams(query, {"station"});
    if (!params)
        return error(400, params.error());
    const auto station = StationParam(*params);
    if (!station)
        return error(400, station.error());
    std::string body;
    const Result<> read = m_archive.exportBeacons({}, *station, [&](const ArchivedBeacon& beacon) { AppendArchivedJsonLine(body, 1, beacon); },
                                                  BeaconPage{0, 1, true});
    if (!read)
        return unavailable(read.error());
    if (body.empty())
        body = "null";
    else
        body.pop_back();  // the line's end
    return {200, kJson, QByteArray::fromStdString(body)};
}

WebReply WebApi::beacons(const QUrlQuery& query)
{
    const auto params = ReadParams(query, {"from", "to", "station", "limit", "after"});
    if (!params)
        return error(400, params.error());
    const auto range = RangeParams(*params);
    if (!range)
        return error(400, range.error());
    const auto station = StationParam(*params);
    if (!station)
        return error(400, station.error());
    const auto limit = IntegerParam(*params, "limit", 1, kMaxAnswerRows);
    if (!limit)
        return error(400, limit.error());
    const auto after = IntegerParam(*params, "after", 0, std::numeric_limits<int>::max() - kMaxAnswerRows);
    if (!after)
        return error(400, after.error());
    const std::int64_t skip = after->value_or(0);
    std::string body;
    int n = static_cast<int>(skip);
    const Result<> read = m_archive.exportBeacons(*range, *station, [&](const ArchivedBeacon& beacon) { AppendArchivedJsonLine(body, ++n, beacon); },
                                                  BeaconPage{skip, limit->value_or(kDefaultBeacons), false});
    if (!read)
        return unavailable(read.error());
    return {200, kJsonLines, QByteArray::fromStdString(body)};
}

WebReply WebApi::series(const QUrlQuery& query)
{
    const auto params = ReadParams(query, {"channel", "from", "to", "buckets", "station"});
    if (!params)
        return error(400, params.error());
    const auto channel = IntegerParam(*params, "channel", 0, kChannelCount - 1);
    if (!channel)
        return error(400, channel.error());
    if (!*channel)
        return error(400, "channel is needed (0 to " + std::to_string(kChannelCount - 1) + ")");
    const auto range = RangeParams(*params);
    if (!range)
        return error(400, range.error());
    if (!range->from || !range->to)
        return error(400, "from and to are needed");
    const auto buckets = IntegerParam(*params, "buckets", 1, kMaxAnswerRows);
    if (!buckets)
        return error(400, buckets.error());
    const auto station = StationParam(*params);
    if (!station)
        return error(400, station.error());

    const int c = static_cast<int>(**channel);
    const std::int64_t from = *range->from, to = *range->to;
    const Result<ChannelSeries> read = ReadChannelSeries(m_archive, c, from, to, buckets->value_or(kDefaultBuckets), *station);
    if (!read)
        return unavailable(read.error());

    QJsonObject answer{{QStringLiteral("channel"), c},
                       {QStringLiteral("from"), Instant(from)},
                       {QStringLiteral("to"), Instant(to)},
                       {QStringLiteral("station"), *station ? QJsonValue(QString::fromStdString(**station)) : QJsonValue()}};
    QJsonArray list;
    if (!read->bucketed) {
        for (const ChannelPoint& p : read->points)
            list.append(QJsonObject{{QStringLiteral("time"), Instant(p.ms)}, {QStringLiteral("value"), p.value}});
        answer.insert(QStringLiteral("points"), list);
    } else {
        for (const ChannelBucket& b : read->buckets)
            list.append(QJsonObject{{QStringLiteral("start"), Instant(b.start)},
                                    {QStringLiteral("end"), Instant(b.end)},
                                    {QStringLiteral("count"), static_cast<qint64>(b.count)},
                                    {QStringLiteral("min"), b.min},
                                    {QStringLiteral("max"), b.max},
                                    {QStringLiteral("mean"), b.mean},
                                    {QStringLiteral("first"), b.first},
                                    {QStringLiteral("last"), b.last}});
        answer.insert(QStringLiteral("buckets"), list);
    }
    return Json(QJsonDocument(answer));
}

WebReply WebApi::passes(const QUrlQuery& query)
{
    const auto params = ReadParams(query, {"from", "to", "station"});
    if (!params)
        return error(400, params.error());
    const auto range = RangeParams(*params);
    if (!range)
        return error(400, range.error());
    const auto station = StationParam(*params);
    if (!station)
        return error(400, station.error());
    const Result<std::vector<PassSummary>> found = FindPasses(m_archive, *range, *station, m_limits);
    if (!found)
        return unavailable(found.error());
    if (found->size() > static_cast<std::size_t>(kMaxAnswerRows))
        return error(400, "more than " + std::to_string(kMaxAnswerRows) + " passes: narrow the range");
    QJsonArray array;
    for (const PassSummary& p : *found) {
        QJsonObject pass{{QStringLiteral("station"), QString::fromStdString(p.station)},
                         {QStringLiteral("first"), Instant(p.first)},
                         {QStringLiteral("last"), Instant(p.last)},
                         {QStringLiteral("beacons"), static_cast<qint64>(p.beacons)},
                         {QStringLiteral("red"), static_cast<qint64>(p.red)}};
        // A predicted pass: from AOS to LOS, with its highest elevation.
        if (p.maxElevation)
            pass.insert(QStringLiteral("maxElevation"), *p.maxElevation);
        array.append(pass);
    }
    return Json(QJsonDocument(array));
}

WebReply WebApi::channels(const QUrlQuery& query)
{
    if (const auto params = ReadParams(query, {}); !params)
        return error(400, params.error());
    static const char* const kForms[] = {"whole", "one-decimal", "hex"};
    QJsonArray array;
    for (int c = 0; c < kChannelCount; ++c) {
        const Channel& channel = kChannels[static_cast<std::size_t>(c)];
        const std::optional<Limits>& limits = m_limits[static_cast<std::size_t>(c)];
        array.append(QJsonObject{
            {QStringLiteral("channel"), c},
            {QStringLiteral("name"), QString::fromUtf8(channel.caption.data(), static_cast<qsizetype>(channel.caption.size()))},
            {QStringLiteral("unit"), QString::fromUtf8(channel.unit.data(), static_cast<qsizetype>(channel.unit.size()))},
            {QStringLiteral("form"), QLatin1String(kForms[static_cast<int>(channel.form)])},
            {QStringLiteral("limits"), limits ? QJsonValue(QJsonObject{{QStringLiteral("redLow"), limits->redLow},
                                                                       {QStringLiteral("yellowLow"), limits->yellowLow},
                                                                       {QStringLiteral("yellowHigh"), limits->yellowHigh},
                                                                       {QStringLiteral("redHigh"), limits->redHigh}})
                                              : QJsonValue()}});
    }
    return Json(QJsonDocument(array));
}

WebReply WebApi::download(const QUrlQuery& query)
{
    const auto params = ReadParams(query, {"format", "from", "to", "station"});
    if (!params)
        return error(400, params.error());
    const std::optional<QString> format = Param(*params, "format");
    if (!format || (*format != QLatin1String("csv") && *format != QLatin1String("json")))
        return error(400, "format takes csv (as export --csv --times writes it) or json (as export --json prints it)");
    const auto range = RangeParams(*params);
    if (!range)
        return error(400, range.error());
    const auto station = StationParam(*params);
    if (!station)
        return error(400, station.error());

    // One beacon past the bound is enough to refuse before anything is written.
    bool tooMany = false;
    if (const Result<> counted = m_archive.exportBeacons(*range, *station, [&](const ArchivedBeacon&) { tooMany = true; },
                                                         BeaconPage{kMaxDownloadBeacons, 1, false});
        !counted)
        return unavailable(counted.error());
    if (tooMany)
        return error(400, "the range holds more than " + std::to_string(kMaxDownloadBeacons) + " beacons: narrow it");

    // Written by the archive's own export into a folder of this answer's, then
    // streamed from the open file; the folder goes when this returns.
    QTemporaryDir folder;
    if (!folder.isValid())
        return unavailable("cannot make a temporary folder for a download: " + folder.errorString().toStdString());
    const bool csv = *format == QLatin1String("csv");
    const QString path = folder.filePath(csv ? QStringLiteral("download.csv") : QStringLiteral("download.jsonl"));
    ArchiveExport request;
    request.range = *range;
    request.station = *station;
    request.json = !csv;
    request.times = csv;
    if (csv)
        request.csv = path.toStdString();
    QFile lines(path);
    if (!csv && !lines.open(QIODevice::WriteOnly))
        return unavailable("cannot write a download: " + lines.errorString().toStdString());
    bool written = true;
    const Result<std::vector<ExportOutcome>> exported = ExportArchived(m_archive, request, QLocale::c(), [&](std::string_view bytes) {
        if (!csv && !bytes.empty())
            written &= lines.write(bytes.data(), static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size());
    });
    if (!exported)
        return unavailable(exported.error());
    if (!csv && !lines.flush())
        written = false;
    lines.close();
    for (const ExportOutcome& outcome : *exported)
        written &= outcome.written;
    if (!written)
        return unavailable("a download could not be written to " + QDir::tempPath().toStdString());
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly))
        return unavailable("cannot read a download back: " + file->errorString().toStdString());

    std::string name = "nixa-beacons";
    if (range->from)
        name += "-from-" + QDateTime::fromMSecsSinceEpoch(*range->from, QTimeZone::utc()).toString(QStringLiteral("yyyyMMdd-HHmmss")).toStdString();
    if (range->to)
        name += "-to-" + QDateTime::fromMSecsSinceEpoch(*range->to, QTimeZone::utc()).toString(QStringLiteral("yyyyMMdd-HHmmss")).toStdString();
    WebReply reply(200, csv ? QByteArrayLiteral("text/csv; charset=utf-8") : kJsonLines, {});
    reply.stream = std::move(file);
    reply.headers.append({QByteArrayLiteral("Content-Disposition"),
                          QByteArray::fromStdString("attachment; filename=\"" + name + (csv ? ".csv" : ".jsonl") + "\"")});
    return reply;
}

}  // namespace nixa
