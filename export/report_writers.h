#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/beacon_layout.h"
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
// record, of every record or of those listed (counted from 0).
bool WriteTimedCsv(const BeaconStore& store, char decimalMark, const ChunkSink& sink,
                   const std::vector<std::size_t>* records = nullptr);

// Banner, rule, the receive time of every record, then the table.
bool WriteTlm(const BeaconStore& store, const TlmTable& table, const ChunkSink& sink);

// The table as the window shows record n (counted from 1): the channel
// table's captions and units and the display texts of the record's values;
// the value texts stay empty when the store has no record n.
TlmTable TableOfFrame(const BeaconStore& store, int n, char decimalMark);

// One line of the report's table: channels a and a + 1.
std::string TlmTableLine(const TlmTable& table, int a);

}  // namespace nixa
