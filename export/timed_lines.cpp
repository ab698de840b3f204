#include "export/timed_lines.h"

#include <array>
#include <charconv>
#include <optional>
#include <string_view>

#include "decoder/beacon_decoder.h"
#include "decoder/receive_time.h"

namespace nixa {

namespace {

// The day's text of each column is kept from one line to the next: a run's
// receive and on-board times change their date rarely.
thread_local IsoUtcColumn rxColumn;
thread_local IsoUtcColumn obcColumn;

void AppendNumber(std::string& out, int n)
{
    char digits[16];
    const auto result = std::to_chars(digits, digits + sizeof digits, n);
    out.append(digits, result.ptr);
}

// Every 32-bit count of the on-board clock has a date (2000 to 2136).
std::int64_t ObcMs(std::uint32_t obcSeconds) { return ObcInstant(obcSeconds) * 1000; }

// Bytes JSON takes as they are: printable ASCII but for the quote and the backslash.
constexpr std::array<bool, 256> kPlainJson = [] {
    std::array<bool, 256> plain{};
    for (int b = 0x20; b < 0x7F; ++b)
        plain[static_cast<std::size_t>(b)] = b != '"' && b != '\\';
    return plain;
}();

void AppendJsonString(std::string& out, std::string_view bytes)
{
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    while (p < end) {
        // Runs that need nothing are appended whole.
        const char* run = p;
        while (p < end && kPlainJson[static_cast<unsigned char>(*p)])
            ++p;
        out.append(run, static_cast<std::size_t>(p - run));
        if (p == end)
            break;
        const char c = *p++;
        const auto b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (b < 0x20 || b == 0x7F) {
            out += "\\u00";
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        } else {
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    out += '"';
}

// "n;rx;obc;" of a --times line.
void AppendTimedCsvStart(std::string& out, int n, std::optional<std::int64_t> rxMs, std::uint32_t obcSeconds)
{
    AppendNumber(out, n);
    out += ';';
    if (rxMs)
        rxColumn.append(out, *rxMs);
    out += ';';
    obcColumn.append(out, ObcMs(obcSeconds));
    out += ';';
}

}  // namespace

std::string TimedCsvHeader()
{
    std::string header = "n;rx_time_utc;obc_time_utc;";
    for (const Channel& channel : kChannels) {
        header += channel.caption;
        if (!channel.unit.empty()) {
            header += " [";
            header += channel.unit;
            header += ']';
        }
        header += ';';
    }
    return header + "\r\n";
}

std::optional<std::int64_t> TextReceiveMs(const BeaconFrame& frame)
{
    const std::optional<UtcSeconds> seconds = ReceiveUtcSeconds(frame);
    return seconds ? std::optional<std::int64_t>(*seconds * 1000) : std::nullopt;
}

void AppendTimedCsvLine(std::string& out, int n, const BeaconFrame& frame, std::optional<std::int64_t> rxMs, ValueTextCache& texts)
{
    AppendTimedCsvStart(out, n, rxMs, frame.ObcSeconds);
    texts.appendAll(out, frame.Value, ';', ValueTextCache::Separator::After);
    out += "\r\n";
}

void AppendTimedCsvLine(std::string& out, int n, const RawBeacon& beacon, ValueTextCache& texts)
{
    AppendTimedCsvStart(out, n, beacon.rxMs, ObcSecondsOf(beacon.bytes));
    texts.appendAll(out, beacon, ';', ValueTextCache::Separator::After);
    out += "\r\n";
}

void AppendJsonLine(std::string& out, int n, const BeaconFrame& frame, std::optional<std::int64_t> rxMs, const LimitTable* limits)
{
    // The shortest text that reads back as the same double, in the C form, made once per channel and byte.
    thread_local ValueTextCache values(ValueTextCache::Style::Shortest, '.');
    out += "{\"n\":";
    AppendNumber(out, n);
    out += ",\"rx_time_utc\":";
    if (rxMs) {
        out += '"';
        rxColumn.append(out, *rxMs);
        out += '"';
    } else {
        out += "null";
    }
    out += ",\"obc_time_utc\":\"";
    obcColumn.append(out, ObcMs(frame.ObcSeconds));
    out += "\",\"path\":";
    AppendJsonString(out, frame.Path.view());
    out += ",\"text\":";
    AppendJsonString(out, frame.BeaconText.view());
    out += ",\"values\":";
    // Each value after a comma; the first comma becomes the bracket.
    const std::size_t open = out.size();
    values.appendAll(out, frame.Value, ',', ValueTextCache::Separator::Before);
    out[open] = '[';
    out += ']';
    if (limits) {
        out += ",\"limits\":";
        AppendJsonString(out, LimitsField(frame, *limits));
    }
    out += "}\n";
}

}  // namespace nixa
