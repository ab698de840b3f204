#include "export/report_writers.h"

#include <algorithm>
#include <cstring>

#include "decoder/value_text.h"
#include "export/text_padding.h"
#include "export/timed_lines.h"
#include "export/value_text_cache.h"

namespace nixa {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
// Large stores are handed over in pieces of about this size, never as one text.
constexpr std::size_t kChunkSize = 256 * 1024;

}  // namespace

// Collects lines and hands them to the sink a chunk at a time. Lines are
// appended to buffer(), or written in place into room() and kept by used():
// the chunk then stays at its full size, and only the bytes used count.
class ChunkedOutput {
public:
    explicit ChunkedOutput(const ChunkSink& sink) : m_sink(sink) { m_buffer.reserve(kChunkSize + 4096); }

    std::string& buffer()
    {
        if (m_inPlace) {
            m_buffer.resize(m_used);
            m_inPlace = false;
        }
        return m_buffer;
    }
    // Room for n bytes after what is kept.
    char* room(std::size_t n)
    {
        if (!m_inPlace) {
            m_used = m_buffer.size();
            m_inPlace = true;
        }
        if (m_buffer.size() < m_used + n)
            m_buffer.resize(std::max(m_used + n, m_buffer.capacity()));
        return m_buffer.data() + m_used;
    }
    // The bytes written into room() up to end are kept.
    void used(const char* end) { m_used = static_cast<std::size_t>(end - m_buffer.data()); }

    void line(std::string_view text)
    {
        buffer().append(text);
        m_buffer.append(kLineEnd);
    }
    bool maybeFlush() { return size() < kChunkSize || flush(); }
    bool flush()
    {
        const std::string_view content(m_buffer.data(), size());
        const bool ok = content.empty() || m_sink(content);
        if (m_inPlace)
            m_used = 0;
        else
            m_buffer.clear();
        return ok;
    }

private:
    std::size_t size() const { return m_inPlace ? m_used : m_buffer.size(); }

    const ChunkSink& m_sink;
    std::string m_buffer;
    bool m_inPlace = false;
    std::size_t m_used = 0;  // while in place: the bytes kept
};

ChannelTexts ChannelCaptions()
{
    ChannelTexts captions;
    for (int i = 0; i < kChannelCount; ++i)
        captions[i] = std::string(kChannels[i].caption);
    return captions;
}

TlmTable TableOfFrame(const BeaconFrame* frame, char decimalMark)
{
    TlmTable table;
    for (int i = 0; i < kTableChannels; ++i) {
        table.captions[i] = std::string(kChannels[i].caption);
        table.units[i] = std::string(kChannels[i].unit);
        if (frame)
            table.values[i] = DisplayText(i, frame->Value[i], decimalMark);
    }
    return table;
}

TlmTable TableOfFrame(const BeaconStore& store, int n, char decimalMark)
{
    const bool shown = n >= 1 && n <= store.FrameCount();
    return TableOfFrame(shown ? &store.Frame(n) : nullptr, decimalMark);
}

CsvWriter::CsvWriter(const ChannelTexts& captions, char decimalMark, ChunkSink sink)
    : m_sink(std::move(sink)),
      m_out(std::make_unique<ChunkedOutput>(m_sink)),
      m_texts(std::make_unique<ValueTextCache>(ValueTextCache::Style::OneDecimal, decimalMark))
{
    std::string& buffer = m_out->buffer();
    for (const std::string& caption : captions) {
        buffer += caption;
        buffer += ';';
    }
    buffer += kLineEnd;
}

CsvWriter::CsvWriter(Timed, char decimalMark, ChunkSink sink, bool withSky)
    : m_sink(std::move(sink)),
      m_out(std::make_unique<ChunkedOutput>(m_sink)),
      m_texts(std::make_unique<ValueTextCache>(ValueTextCache::Style::OneDecimal, decimalMark)),
      m_timed(true),
      m_sky(withSky)
{
    m_out->buffer() += TimedCsvHeader(false, withSky);
}

CsvWriter::~CsvWriter() = default;

template <typename Line>
bool CsvWriter::addLine(Line appendLine)
{
    if (!m_ok)
        return false;
    appendLine(m_out->buffer());
    m_ok = m_out->maybeFlush();
    return m_ok;
}

bool CsvWriter::add(const BeaconFrame& frame) { return add(frame, TextReceiveMs(frame)); }

bool CsvWriter::add(const BeaconFrame& frame, std::optional<std::int64_t> rxMs, const std::optional<SkyFields>& sky)
{
    return addLine([&](std::string& buffer) {
        if (m_timed) {
            AppendTimedCsvLine(buffer, ++m_count, frame, rxMs, *m_texts, nullptr, m_sky ? &sky : nullptr);
        } else {
            m_texts->appendAll(buffer, frame.Value, ';', ValueTextCache::Separator::After);
            buffer += kLineEnd;
        }
    });
}

bool CsvWriter::add(const RawBeacon& beacon, const std::optional<SkyFields>& sky)
{
    if (m_timed)
        return addLine([&](std::string& buffer) { AppendTimedCsvLine(buffer, ++m_count, beacon, *m_texts, m_sky ? &sky : nullptr); });
    if (!m_ok)
        return false;
    // Written in place into the chunk, with no line between.
    if (char* end = m_texts->putAfter(m_out->room(ValueTextCache::kShortLineRoom + kLineEnd.size()), beacon, ';')) {
        std::memcpy(end, kLineEnd.data(), kLineEnd.size());
        m_out->used(end + kLineEnd.size());
    } else {
        // A text made for the first time, or a long one: the line made aside.
        m_line.clear();
        m_texts->appendAll(m_line, beacon, ';', ValueTextCache::Separator::After);
        m_line += kLineEnd;
        char* at = m_out->room(m_line.size());
        std::memcpy(at, m_line.data(), m_line.size());
        m_out->used(at + m_line.size());
    }
    m_ok = m_out->maybeFlush();
    return m_ok;
}

bool CsvWriter::finish()
{
    m_ok = m_ok && m_out->flush();
    return m_ok;
}

bool WriteCsv(const BeaconStore& store, const ChannelTexts& captions, char decimalMark, const ChunkSink& sink)
{
    CsvWriter writer(captions, decimalMark, sink);
    const std::size_t count = store.Frames.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (!writer.add(store.Frames[i]))
            return false;
    }
    return writer.finish();
}

bool WriteTimedCsv(const BeaconStore& store, char decimalMark, const ChunkSink& sink, const std::vector<std::size_t>* records)
{
    ChunkedOutput out(sink);
    // Beacons from an archive name their receiving station.
    const bool withStation = store.HasStations();
    out.buffer() += TimedCsvHeader(withStation);
    ValueTextCache texts(ValueTextCache::Style::OneDecimal, decimalMark);
    const std::size_t count = records ? records->size() : store.Frames.size();
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t i = records ? (*records)[k] : k;
        const std::string_view station = store.Station(i);
        AppendTimedCsvLine(out.buffer(), static_cast<int>(i + 1), store.Frames[i], TextReceiveMs(store.Frames[i]), texts,
                           withStation ? &station : nullptr);
        if (!out.maybeFlush())
            return false;
    }
    return out.flush();
}

std::string TlmTableLine(const TlmTable& table, int a)
{
    const int b = a + 1;
    std::string line = PadRight(table.captions[a], 32);
    line += PadRight(table.values[a], 10);
    line += PadRight(table.units[a], 10);
    line += " |  ";
    line += PadRight(table.captions[b], 32);
    line += PadRight(table.values[b], 10);
    line += PadRight(table.units[b], 8);
    return line;
}

TlmWriter::TlmWriter(ChunkSink sink) : m_sink(std::move(sink)), m_out(std::make_unique<ChunkedOutput>(m_sink))
{
    m_out->line(kTlmBanner);
    m_out->line(std::string(53, '='));
    m_out->line({});
}

TlmWriter::~TlmWriter() = default;

bool TlmWriter::add(const BeaconFrame& frame)
{
    if (!m_ok)
        return false;
    std::string& buffer = m_out->buffer();
    // The bar stays, though no remark has ever followed it.
    buffer += frame.RxTime.view();
    buffer += " | ";
    buffer += kLineEnd;
    m_ok = m_out->maybeFlush();
    return m_ok;
}

bool TlmWriter::finish(const TlmTable& table)
{
    if (!m_ok)
        return false;
    m_out->line({});
    for (int a = 0; a < kTableChannels; a += 2)
        m_out->line(TlmTableLine(table, a));
    m_ok = m_out->flush();
    return m_ok;
}

bool WriteTlm(const BeaconStore& store, const TlmTable& table, const ChunkSink& sink)
{
    TlmWriter writer(sink);
    const std::size_t count = store.Frames.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (!writer.add(store.Frames[i]))
            return false;
    }
    return writer.finish(table);
}

}  // namespace nixa
