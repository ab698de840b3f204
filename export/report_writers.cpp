#include "export/report_writers.h"

#include "decoder/value_text.h"
#include "export/text_padding.h"
#include "export/timed_lines.h"
#include "export/value_text_cache.h"

namespace nixa {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
// Large stores are handed over in pieces of about this size, never as one text.
constexpr std::size_t kChunkSize = 1 << 20;

}  // namespace

// Collects lines and hands them to the sink a chunk at a time.
class ChunkedOutput {
public:
    explicit ChunkedOutput(const ChunkSink& sink) : m_sink(sink) { m_buffer.reserve(kChunkSize + 4096); }

    std::string& buffer() { return m_buffer; }
    void line(std::string_view text)
    {
        m_buffer.append(text);
        m_buffer.append(kLineEnd);
    }
    bool maybeFlush() { return m_buffer.size() < kChunkSize || flush(); }
    bool flush()
    {
        const bool ok = m_buffer.empty() || m_sink(m_buffer);
        m_buffer.clear();
        return ok;
    }

private:
    const ChunkSink& m_sink;
    std::string m_buffer;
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
    return addLine([&](std::string& buffer) {
        m_texts->appendAll(buffer, beacon, ';', ValueTextCache::Separator::After);
        buffer += kLineEnd;
    });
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
