#include "station/archive_forward.h"

#include "base/config.h"
#include "base/version.h"
#include "live/forward_answer.h"
#include "live/forward_look.h"
#include "live/forwarder.h"

namespace nixa {

namespace {

// Receptions read from the archive at a time: memory stays small for a year's backlog.
constexpr int kPage = 500;

}  // namespace

Result<ForwardSettings> ArchiveForwardSettings(const ConfigSettings& config, const std::string& url)
{
    if (const Result<QUrl> parsed = ParseForwardUrl(url); !parsed)
        return Fail("forward: " + parsed.error());
    Result<ForwardSettings> settings = ReadForwardSettings(SharingKeys(config), {url}, false);
    if (settings)
        settings->station.version = QString::fromLatin1(kVersionNumber);
    return settings;
}

ArchiveForward::ArchiveForward(Archive& archive, ForwardSettings settings, std::string station, TimeRange range, QObject* parent)
    : QObject(parent), m_archive(archive), m_settings(std::move(settings)), m_station(std::move(station)), m_range(range)
{
    const QUrl& url = m_settings.urls.front();
    m_key = ForwardServerKey(url);
    m_name = url.toDisplayString();
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &ArchiveForward::send);
}

ArchiveForward::~ArchiveForward() = default;

void ArchiveForward::start()
{
    QTimer::singleShot(0, this, [this] {
        // The archive's element sets beside TLE_FILE's: an archive with them needs no file.
        const Result<std::vector<orbit::ElementSet>> sets = m_archive.elementSets();
        if (!sets) {
            end(sets.failure());
            return;
        }
        AddElementSets(m_settings, *sets);
        next();
    });
}

void ArchiveForward::next()
{
    if (m_page.empty()) {
        if (Result<> read = m_archive.unconfirmed(m_key, m_station, m_range, m_after, kPage,
                                                  [&](const ForwardCandidate& c) { m_page.push_back(c); });
            !read) {
            end(read);
            return;
        }
        if (m_page.empty()) {
            emit message(QString("forwarding to %1: %2 sent, %3 refused").arg(m_name).arg(m_sent).arg(m_refused));
            end({});
            return;
        }
    }
    m_after = m_page.front().receptionId;
    send();
}

void ArchiveForward::send()
{
    const ForwardCandidate& beacon = m_page.front();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(beacon.frame.data());
    QByteArray body = FormBody(m_settings.station, bytes, beacon.rxMs);
    if (m_settings.look)
        body += m_settings.look->fields(beacon.rxMs);
    m_post = std::make_unique<ForwardPost>(m_network, m_settings.urls.front(), m_settings.station, body);
    connect(m_post.get(), &ForwardPost::answered, this, &ArchiveForward::answered);
}

void ArchiveForward::answered(const ForwardAnswer& answer)
{
    // Not deleted here: this runs inside the post's own signal.
    m_post.release()->deleteLater();
    if (answer.kind == ForwardAnswer::Kind::Retry) {
        const int delay = answer.retryAfter ? *answer.retryAfter : ForwardRetrySeconds(++m_attempt);
        emit message(QString("%1 unreachable: %2; retrying in %3 s").arg(m_name, answer.text).arg(delay));
        m_unreachable = true;
        m_retryTimer.start(delay * 1000);
        return;
    }
    const ForwardCandidate beacon = m_page.front();
    m_page.pop_front();
    m_attempt = 0;
    if (answer.kind == ForwardAnswer::Kind::Delivered) {
        ++m_sent;
    } else {
        ++m_refused;
        emit message(QString("forwarding to %1: the beacon received %2 was refused: %3").arg(m_name, ReceiveTimeText(beacon.rxMs), answer.text));
    }
    if (m_unreachable) {
        emit message(QString("forwarding to %1: %2 sent, %3 refused").arg(m_name).arg(m_sent).arg(m_refused));
        m_unreachable = false;
    }
    // Kept at once: a run stopped later sends this one no more.
    if (Result<> kept = m_archive.confirmForward(m_key, beacon.receptionId, answer.status); !kept) {
        end(kept);
        return;
    }
    next();
}

void ArchiveForward::end(Result<> result) { emit done(result); }

}  // namespace nixa
