#include "shell/archive_command.h"

#include <QDateTime>
#include <QFile>
#include <QPointer>
#include <QStringList>

#include <algorithm>
#include <map>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive.h"
#include "archive/database_url.h"
#include "decoder/files.h"
#include "decoder/pass_gap.h"
#include "shell/background_read.h"
#include "shell/open_command.h"
#include "viewer/form1.h"

namespace nixa {

namespace {

constexpr std::int64_t kHourMs = 60 * 60 * 1000;
// A pass is looked for this far back from its last reception.
constexpr std::int64_t kLongestPassMs = 24 * kHourMs;

std::string NameTime(std::int64_t ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString("yyyyMMdd-HHmmss").toStdString();
}

Result<DatabaseUrl> ArchiveUrl(const std::string& configured)
{
    return ParseDatabaseUrl(configured.empty() ? DefaultArchiveUrl() : configured);
}

}  // namespace

std::string ArchiveBatchName(std::int64_t fromMs, std::int64_t toMs)
{
    return "archive-" + NameTime(fromMs) + "-" + NameTime(toMs);
}

ArchiveCommand::ArchiveCommand(Form1& form, BeaconStore& store, Seams seams, std::string archiveUrl,
                               std::string logPath, QObject* parent)
    : QObject(parent),
      m_form(form),
      m_store(store),
      m_seams(std::move(seams)),
      m_archiveUrl(std::move(archiveUrl)),
      m_logPath(std::move(logPath))
{
}

ArchiveCommand::~ArchiveCommand() = default;

void ArchiveCommand::fail(const QString& message)
{
    m_form.setStatus(message);
    m_seams.messageBox->show(&m_form, MessageIcon::Critical, "Open Archive Error", message);
}

void ArchiveCommand::run()
{
    if (m_running)
        return;
    const Result<DatabaseUrl> url = ArchiveUrl(m_archiveUrl);
    if (!url) {
        fail(QString::fromStdString(url.error()));
        return;
    }
    // Read-only: the window never changes an archive, and serves one it may not write.
    Result<std::unique_ptr<Archive>> opened = Archive::open(*url, Archive::Access::ReadOnly);
    // Names alone: counting every station's receptions would hold up the dialog.
    const Result<std::vector<StationName>> stations = opened ? (*opened)->stationNames() : opened.failure();
    if (!stations) {
        fail(QString::fromStdString(stations.error()));
        return;
    }
    std::unique_ptr<Archive> archive = std::move(opened).value();
    QList<ArchiveStation> offered;
    for (const StationName& station : *stations)
        offered.push_back({QString::fromStdString(station.name), station.network});
    const std::optional<ArchiveChoice> choice = m_seams.archiveDialog->askArchive(&m_form, offered);
    if (!choice)
        return;
    std::string error;
    const std::optional<Span> span = spanOf(*archive, *choice, error);
    if (span)
        readOrbit(*archive, choice->station);
    archive.reset();
    m_shownUrl = QString::fromStdString(url->shown);
    if (!span) {
        fail(QString::fromStdString(error));
        return;
    }
    m_running = true;
    emit resetting();
    const std::string name = m_logPath + ArchiveBatchName(span->nameFrom, span->nameTo);
    if (m_createLogFolder)
        MakeFolderFor(name);
    StartBatch(m_store, m_form);
    read(name, *span, choice->station);
}

std::optional<ArchiveCommand::Span> ArchiveCommand::spanOf(Archive& archive, const ArchiveChoice& choice, std::string& error)
{
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    switch (choice.span) {
    case ArchiveChoice::Span::Last24Hours:
        return Span{now - 24 * kHourMs, now, now - 24 * kHourMs, now};
    case ArchiveChoice::Span::Last7Days:
        return Span{now - 7 * 24 * kHourMs, now, now - 7 * 24 * kHourMs, now};
    case ArchiveChoice::Span::FromTo: {
        const std::int64_t from = choice.from.toMSecsSinceEpoch(), to = choice.to.toMSecsSinceEpoch();
        return Span{from, to, from, to};
    }
    case ArchiveChoice::Span::Everything:
    case ArchiveChoice::Span::LastPass:
        break;
    }
    // The first and last receptions of the station chosen, or of them all.
    const Result<ReceptionSpan> received =
        archive.receptionSpan(choice.station.isEmpty() ? std::nullopt : std::optional(choice.station.toStdString()));
    if (!received) {
        error = received.error();
        return std::nullopt;
    }
    const std::optional<std::int64_t> first = received->first, last = received->last;
    const std::string& lastStation = received->lastStation;
    if (choice.span == ArchiveChoice::Span::Everything)
        return Span{std::nullopt, std::nullopt, first.value_or(now), last.value_or(now)};
    if (!last)
        return Span{now, now, now, now};  // no reception with a time: an empty batch
    // The last pass: back from the last reception of its station while no gap is longer than a pass's.
    std::vector<std::int64_t> times;
    const Result<> read = archive.receptions({*last - kLongestPassMs, *last + 1}, lastStation,
                                             [&](const TimedReception& reception) { times.push_back(reception.rxMs); });
    if (!read) {
        error = read.error();
        return std::nullopt;
    }
    std::sort(times.begin(), times.end());
    std::int64_t passFirst = *last;
    for (auto t = times.rbegin(); t != times.rend() && passFirst - *t <= kPassGapMs; ++t)
        passFirst = std::min(passFirst, *t);
    return Span{passFirst, *last + 1, passFirst, *last};
}

void ArchiveCommand::readOrbit(Archive& archive, const QString& station)
{
    // Without them the trend view goes on as before: nothing is lost but the shading.
    Result<std::vector<orbit::ElementSet>> sets = archive.elementSets();
    const Result<std::map<std::string, orbit::Geodetic>> places = archive.stationPlaces();
    std::optional<orbit::Geodetic> place;
    if (places && !station.isEmpty()) {
        if (const auto at = places->find(station.toStdString()); at != places->end())
            place = at->second;
    } else if (places) {
        // All stations: the only placed one of ours; the network's stand elsewhere.
        const Result<std::vector<StationName>> names = archive.stationNames();
        std::vector<orbit::Geodetic> ours;
        for (const StationName& name : names ? *names : std::vector<StationName>{})
            if (const auto at = places->find(name.name); !name.network && at != places->end())
                ours.push_back(at->second);
        if (ours.size() == 1)
            place = ours.front();
    }
    emit orbitRead(sets ? std::move(sets).value() : std::vector<orbit::ElementSet>{}, place);
}

void ArchiveCommand::read(const std::string& name, const Span& span, const QString& station)
{
    m_form.setStatus(m_shownUrl);
    m_readError = std::make_shared<std::string>();
    const std::optional<std::string> stationName = station.isEmpty() ? std::nullopt : std::optional(station.toStdString());
    // A connection of its own: a connection belongs to the thread that opened it.
    m_read = std::make_unique<BackgroundRead>(
        this,
        [configured = m_archiveUrl, name, range = TimeRange{span.from, span.to}, stationName,
         error = m_readError](LogRead& read) {
            const Result<DatabaseUrl> url = ArchiveUrl(configured);
            if (!url) {
                *error = url.error();
                return;
            }
            const Result<std::unique_ptr<Archive>> archive = Archive::open(*url, Archive::Access::ReadOnly);
            if (!archive) {
                *error = archive.error();
                return;
            }
            const Result<> batch = (*archive)->readBatch(range, stationName, read.decoded);
            *error = batch.error();
            read.result.opened = true;
        },
        [this, name](LogRead& read) {
            m_read.reset();
            m_store.Frames.appendAll(read.decoded.Frames);
            m_store.RxTimeText = read.decoded.RxTimeText;
            m_store.Stations = std::move(read.decoded.Stations);
            m_store.StationOf = std::move(read.decoded.StationOf);
            // What was read before a failure is shown, but there is no whole batch to name exports after.
            const bool whole = m_readError->empty();
            if (whole)
                m_store.CurrentFile = name;
            m_running = false;
            m_form.setStatus(QFile::decodeName(name.c_str()));
            m_form.FileDone();
            emit batchEnded();
            if (!whole)
                fail(QString::fromStdString(*m_readError));
        });
}

}  // namespace nixa
