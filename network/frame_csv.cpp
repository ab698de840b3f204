#include "network/frame_csv.h"

#include <cerrno>
#include <cstring>

#include "decoder/files.h"
#include "network/telemetry_page.h"

namespace nixa {

namespace {

constexpr char kNoBar[] = "without a \"|\"";
constexpr char kBadTime[] = "whose time is not \"yyyy-mm-dd hh:mm:ss\"";
constexpr char kNoFrame[] = "without a frame";
constexpr char kOddHex[] = "with a frame of odd length";
constexpr char kNotHex[] = "with a frame that is not hexadecimal";
constexpr char kTooLong[] = "too long";

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '"'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '"'))
        text.remove_suffix(1);
    return text;
}

}  // namespace

FrameCsvReader::FrameCsvReader(BatchHandler onBatch, std::size_t batchSize)
    : m_onBatch(std::move(onBatch)), m_batchSize(std::max<std::size_t>(batchSize, 1))
{
    m_batch.reserve(m_batchSize);
}

bool FrameCsvReader::feed(std::string_view bytes)
{
    while (!bytes.empty() && m_failed) {
        const std::size_t end = bytes.find('\n');
        const std::string_view part = bytes.substr(0, end);
        if (!m_tooLong) {
            if (m_line.size() + part.size() > kMaxLineLength) {
                m_tooLong = true;
                m_line.clear();
            } else {
                m_line.append(part);
            }
        }
        if (end == std::string_view::npos)
            break;
        bytes.remove_prefix(end + 1);
        ++m_lines;
        if (m_tooLong)
            skip(kTooLong);
        else
            takeLine(m_line);
        m_line.clear();
        m_tooLong = false;
    }
    return m_failed.ok();
}

Result<> FrameCsvReader::finish()
{
    if (m_failed && (!m_line.empty() || m_tooLong)) {
        ++m_lines;
        if (m_tooLong)
            skip(kTooLong);
        else
            takeLine(m_line);
        m_line.clear();
        m_tooLong = false;
    }
    if (m_failed)
        flush();
    return m_failed;
}

void FrameCsvReader::takeLine(std::string_view line)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (Trimmed(line).empty())
        return;
    const std::size_t bar = line.find('|');
    if (bar == std::string_view::npos) {
        skip(kNoBar);
        return;
    }
    const std::optional<std::int64_t> ms = ParseTelemetryTime(Trimmed(line.substr(0, bar)));
    if (!ms) {
        skip(kBadTime);
        return;
    }
    const std::string_view hex = Trimmed(line.substr(bar + 1));
    if (hex.empty()) {
        skip(kNoFrame);
        return;
    }
    if (hex.size() % 2 != 0) {
        skip(kOddHex);
        return;
    }
    std::optional<QByteArray> bytes = FrameFromHex(hex);
    if (!bytes) {
        skip(kNotHex);
        return;
    }
    TelemetryFrame frame;
    frame.frame = std::move(*bytes);
    frame.timestampMs = *ms;
    m_batch.push_back(std::move(frame));
    ++m_frames;
    if (m_batch.size() >= m_batchSize)
        flush();
}

void FrameCsvReader::skip(const char* reason)
{
    Skip& s = m_skipped[QString::fromUtf8(reason)];
    if (s.count++ == 0)
        s.firstLine = m_lines;
}

bool FrameCsvReader::flush()
{
    if (m_batch.empty())
        return true;
    m_failed = m_onBatch(m_batch);
    m_batch.clear();
    return m_failed.ok();
}

Result<> ReadFrameCsv(const std::string& path, FrameCsvReader& reader)
{
    const ChunkedRead read = ReadFileInChunks(
        path, 1 << 20, [&](const std::uint8_t* bytes, std::size_t length) {
            reader.feed(std::string_view(reinterpret_cast<const char*>(bytes), length));
        },
        FileKinds::AllButFolders);
    if (!read.opened || read.error != 0)
        return Fail(path + " could not be read: " + std::strerror(read.error));
    return reader.finish();
}

QString SkippedLines(const std::map<QString, FrameCsvReader::Skip>& skipped)
{
    QStringList parts;
    for (const auto& [reason, skip] : skipped)
        parts << QString("%1 %2 %3 (first: line %4)")
                     .arg(skip.count)
                     .arg(skip.count == 1 ? "line" : "lines")
                     .arg(reason)
                     .arg(skip.firstLine);
    return parts.join(QStringLiteral("; "));
}

}  // namespace nixa
