#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/beacon_decoder.h"
#include "decoder/beacon_layout.h"
#include "export/timed_lines.h"
#include "decoder/frame_store.h"

namespace nixa {

// Takes the file content piece by piece; false stops the writer.
using ChunkSink = std::function<bool(std::string_view bytes)>;

using ChannelTexts = std::array<std::string, kChannelCount>;

// The report's channel table covers channels 0 to 9; channel 10 has no line.
inline constexpr int kTableChannels = 10;

// What the report's table shows, as 8-bit texts: the window's captions, value
// boxes and unit labels, or the same texts made from the channel table.
struct TlmTable {
    std::array<std::string, kTableChannels> captions;
    std::array<std::string, kTableChannels> values;
    std::array<std::string, kTableChannels> units;
};

inline constexpr std::string_view kTlmBanner = "NIXA FM Telemetry Decoder   free beacon decoding tool";
static_assert(kTlmBanner.size() == 53);

// The channel table's captions, for callers without a window.
ChannelTexts ChannelCaptions();

// The header of captions, then one line per record with the one-decimal text
// of each of its eleven values; every field ends in ";", every line in CR LF.
bool WriteCsv(const BeaconStore& store, const ChannelTexts& captions, char decimalMark, const ChunkSink& sink);

// The CSV of nixa-export --times: TimedCsvHeader, then a TimedCsvLine per
// record, of every record or of those listed (counted from 0), each record's
// receive time text read as UTC, as the window places it; with a station
// column when the store names the stations (beacons from an archive).
bool WriteTimedCsv(const BeaconStore& store, char decimalMark, const ChunkSink& sink,
                   const std::vector<std::size_t>* records = nullptr);

// Banner, rule, the receive time of every record, then the table.
bool WriteTlm(const BeaconStore& store, const TlmTable& table, const ChunkSink& sink);

class ChunkedOutput;
class ValueTextCache;

// WriteCsv as the records arrive, so that no store need hold them all: the
// header at once, a line per record added, the rest at finish(). Each returns
// false once the sink has refused, and the writer stops there.
class CsvWriter {
public:
    CsvWriter(const ChannelTexts& captions, char decimalMark, ChunkSink sink);
    // The CSV of nixa-export --times, the records numbered as they are added.
    struct Timed {};
    // withSky: the sky's three columns after the values.
    CsvWriter(Timed, char decimalMark, ChunkSink sink, bool withSky = false);
    ~CsvWriter();
    CsvWriter(const CsvWriter&) = delete;
    CsvWriter& operator=(const CsvWriter&) = delete;

    // The timed CSV takes the record's receive time text as UTC.
    bool add(const BeaconFrame& frame);
    // The timed CSV with the receive instant given.
    bool add(const BeaconFrame& frame, std::optional<std::int64_t> rxMs, const std::optional<SkyFields>& sky = std::nullopt);
    // A beacon not yet decoded: the plain CSV needs no more than its channel
    // bytes; the timed CSV takes its rxMs.
    bool add(const RawBeacon& beacon, const std::optional<SkyFields>& sky = std::nullopt);
    bool finish();

private:
    template <typename Line>
    bool addLine(Line appendLine);

    ChunkSink m_sink;
    std::unique_ptr<ChunkedOutput> m_out;
    std::unique_ptr<ValueTextCache> m_texts;
    std::string m_line;
    bool m_timed = false;
    bool m_sky = false;
    int m_count = 0;
    bool m_ok = true;
};

// WriteTlm as the records arrive: banner and rule at once, a receive time per
// record added, the table of the record shown at finish().
class TlmWriter {
public:
    explicit TlmWriter(ChunkSink sink);
    ~TlmWriter();
    TlmWriter(const TlmWriter&) = delete;
    TlmWriter& operator=(const TlmWriter&) = delete;

    bool add(const BeaconFrame& frame);
    bool finish(const TlmTable& table);

private:
    ChunkSink m_sink;
    std::unique_ptr<ChunkedOutput> m_out;
    bool m_ok = true;
};

// The table as the window shows record n (counted from 1): the channel
// table's captions and units and the display texts of the record's values;
// the value texts stay empty when the store has no record n.
TlmTable TableOfFrame(const BeaconStore& store, int n, char decimalMark);
// The same for a record at hand; none: the value texts stay empty.
TlmTable TableOfFrame(const BeaconFrame* frame, char decimalMark);

// One line of the report's table: channels a and a + 1.
std::string TlmTableLine(const TlmTable& table, int a);

}  // namespace nixa
