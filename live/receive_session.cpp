#include "live/receive_session.h"

#include <QLocale>

#include <filesystem>

#include "decoder/locale_texts.h"
#include "live/red_alert.h"

namespace nixa {

ReceiveSession::ReceiveSession(BeaconStore& store, QObject* parent) : QObject(parent), m_store(store), m_source(store)
{
    connect(&m_source, &KissSource::beaconDecoded, this, &ReceiveSession::beaconDecoded);
}

ReceiveSession::~ReceiveSession() = default;

void ReceiveSession::printBeacons(const QLocale& locale, const LimitTable* lineLimits)
{
    m_printBeacons = true;
    m_listLines.emplace(locale, DecimalMark(locale));
    m_lineLimits = lineLimits;
}

void ReceiveSession::setAlert(std::unique_ptr<RedAlert> alert, const LimitTable& limits)
{
    m_alert = std::move(alert);
    m_alertLimits = limits;
    if (!m_listLines) {
        const QLocale locale = QLocale::system();
        m_listLines.emplace(locale, DecimalMark(locale));
    }
}

bool ReceiveSession::start(const SourceAddress& source, const std::string& recordPath, KissSource::Record record)
{
    // Decoding fills a block of the store; nixa-receive --quiet without an alert reads no beacon.
    m_source.setDecodeBeacons(m_keepRecords || m_alert || m_printBeacons);
    if (!m_source.start(source, recordPath, record))
        return false;
    const std::string& path = m_source.recordFile();
    std::error_code noPath;
    m_recordForAlert = std::filesystem::absolute(path, noPath).string();
    if (noPath)
        m_recordForAlert = path;
    return true;
}

void ReceiveSession::beaconDecoded(int n)
{
    if (n == 0)
        return;
    const BeaconFrame& frame = m_store.Frame(n);
    if (m_alert) {
        m_line.clear();
        m_listLines->append(m_line, m_source.beaconCount(), frame, &m_alertLimits);
        if (const auto message = m_alert->beacon(frame, m_line, m_recordForAlert); message && m_say)
            m_say(QByteArray::fromStdString(*message));
    }
    if (m_printBeacons && m_output) {
        m_line.clear();
        m_listLines->append(m_line, m_source.beaconCount(), frame, m_lineLimits);
        m_output(m_line);
    }
    if (!m_keepRecords)
        m_store.ResetChannels();
}

void ReceiveSession::say(const QString& message)
{
    if (m_say)
        m_say(message.toLocal8Bit());
}

void ReceiveSession::print(std::string_view line)
{
    if (m_output)
        m_output(line);
}

}  // namespace nixa
