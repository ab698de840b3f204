#include "export/report_writers.h"

#include "decoder/value_text.h"
#include "export/one_decimal_cache.h"
#include "export/text_padding.h"
#include "export/timed_lines.h"

namespace nixa {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
// Large stores are handed over in pieces of about this size, never as one text.
constexpr std::size_t kChunkSize = 1 << 20;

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

}  // namespace

ChannelTexts ChannelCaptions()
{
    ChannelTexts captions;
    for (int i = 0; i < kChannelCount; ++i)
        captions[i] = std::string(kChannels[i].caption);
    return captions;
}

TlmTable TableOfFrame(const BeaconStore& store, int n, char decimalMark)
{
    TlmTable table;
    const bool shown = n >= 1 && n <= store.FrameCount();
    for (int i = 0; i < kTableChannels; ++i) {
        table.captions[i] = std::string(kChannels[i].caption);
        table.units[i] = std::string(kChannels[i].unit);
        if (shown)
            table.values[i] = DisplayText(i, store.Frame(n).Value[i], decimalMark);
    }
    return table;
}

bool WriteCsv(const BeaconStore& store, const ChannelTexts& captions, char decimalMark, const ChunkSink& sink)
{
    ChunkedOutput out(sink);
    std::string& buffer = out.buffer();
    for (const std::string& caption : captions) {
        buffer += caption;
        buffer += ';';
    }
    buffer += kLineEnd;

    OneDecimalCache texts(decimalMark);
    const std::size_t count = store.Frames.size();
    for (std::size_t i = 0; i < count; ++i) {
        for (double value : store.Frames[i].Value) {
            buffer += texts.text(value);
            buffer += ';';
        }
        buffer += kLineEnd;
        if (!out.maybeFlush())
            return false;
    }
    return out.flush();
}

bool WriteTimedCsv(const BeaconStore& store, char decimalMark, const ChunkSink& sink, const std::vector<std::size_t>* records)
{
    ChunkedOutput out(sink);
    out.buffer() += TimedCsvHeader();
    OneDecimalCache texts(decimalMark);
    const std::size_t count = records ? records->size() : store.Frames.size();
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t i = records ? (*records)[k] : k;
        AppendTimedCsvLine(out.buffer(), static_cast<int>(i + 1), store.Frames[i], texts);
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

bool WriteTlm(const BeaconStore& store, const TlmTable& table, const ChunkSink& sink)
{
    ChunkedOutput out(sink);
    out.line(kTlmBanner);
    out.line(std::string(53, '='));
    out.line({});
    std::string& buffer = out.buffer();
    const std::size_t count = store.Frames.size();
    for (std::size_t i = 0; i < count; ++i) {
        const BeaconFrame& frame = store.Frames[i];
        // The bar stays, though no remark has ever followed it.
        buffer += frame.RxTime.view();
        buffer += " | ";
        buffer += kLineEnd;
        if (!out.maybeFlush())
            return false;
    }
    out.line({});
    for (int a = 0; a < kTableChannels; a += 2)
        out.line(TlmTableLine(table, a));
    return out.flush();
}

}  // namespace nixa
