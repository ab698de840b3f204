#include "export/timed_lines.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <charconv>
#include <cstring>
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

// Each byte as a JSON string holds it: itself, an escape, or U+0080..U+00FF
// in UTF-8. Eight bytes an entry, the length last, copied whole.
struct JsonByte {
    std::array<char, 7> text{};
    std::uint8_t size = 0;
};
constexpr std::array<JsonByte, 256> kJsonBytes = [] {
    constexpr char kHex[] = "0123456789abcdef";
    std::array<JsonByte, 256> bytes{};
    for (int b = 0; b < 256; ++b) {
        JsonByte& e = bytes[static_cast<std::size_t>(b)];
        if (b == '"' || b == '\\') {
            e.text = {'\\', static_cast<char>(b)};
            e.size = 2;
        } else if (b < 0x20 || b == 0x7F) {
            e.text = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 0xF]};
            e.size = 6;
        } else if (b >= 0x80) {
            e.text = {static_cast<char>(0xC0 | (b >> 6)), static_cast<char>(0x80 | (b & 0x3F))};
            e.size = 2;
        } else {
            e.text = {static_cast<char>(b)};
            e.size = 1;
        }
    }
    return bytes;
}();
static_assert(sizeof(JsonByte) == 8);

// The string in quotes into text, which has room for 8 bytes a byte and 2.
char* WriteJsonString(char* text, std::string_view bytes)
{
    *text++ = '"';
    for (const char c : bytes) {
        const JsonByte& e = kJsonBytes[static_cast<unsigned char>(c)];
        std::memcpy(text, &e, sizeof e);
        text += e.size;
    }
    *text++ = '"';
    return text;
}

void AppendJsonString(std::string& out, std::string_view bytes)
{
    const std::size_t start = out.size();
    out.resize(start + 8 * bytes.size() + 2);
    out.resize(static_cast<std::size_t>(WriteJsonString(out.data() + start, bytes) - out.data()));
}

template <std::size_t N>
char* WriteLiteral(char* text, const char (&literal)[N])
{
    std::memcpy(text, literal, N - 1);
    return text + N - 1;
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

// Degrees in two decimals; a value that rounds to zero has no sign.
void AppendDegrees(std::string& out, double degrees, char mark)
{
    char text[32];
    const double rounded = std::round(degrees * 100.0) / 100.0;
    const int size = std::snprintf(text, sizeof text, "%.2f", rounded == 0 ? 0.0 : rounded);
    for (int i = 0; i < size; ++i)
        out += text[i] == '.' ? mark : text[i];
}

// An azimuth that rounds to 360.00 is north again: 0.00.
void AppendAzimuth(std::string& out, double degrees, char mark)
{
    AppendDegrees(out, std::round(degrees * 100.0) >= 36000.0 ? 0.0 : degrees, mark);
}

void AppendSkyCsvFields(std::string& out, const std::optional<SkyFields>& sky, char mark)
{
    if (!sky) {
        out += ";;;";
        return;
    }
    AppendDegrees(out, sky->elevation, mark);
    out += ';';
    AppendAzimuth(out, sky->azimuth, mark);
    out += ';';
    out += sky->sunlight;
    out += ';';
}

}  // namespace

std::string TimedCsvHeader(bool withStation, bool withSky)
{
    std::string header = withStation ? "n;rx_time_utc;obc_time_utc;station;" : "n;rx_time_utc;obc_time_utc;";
    for (const Channel& channel : kChannels) {
        header += channel.caption;
        if (!channel.unit.empty()) {
            header += " [";
            header += channel.unit;
            header += ']';
        }
        header += ';';
    }
    if (withSky)
        header += "elevation;azimuth;sunlight;";
    return header + "\r\n";
}

std::optional<std::int64_t> TextReceiveMs(const BeaconFrame& frame)
{
    const std::optional<UtcSeconds> seconds = ReceiveUtcSeconds(frame);
    return seconds ? std::optional<std::int64_t>(*seconds * 1000) : std::nullopt;
}

void AppendTimedCsvLine(std::string& out, int n, const BeaconFrame& frame, std::optional<std::int64_t> rxMs, ValueTextCache& texts,
                        const std::string_view* station, const std::optional<SkyFields>* sky)
{
    AppendTimedCsvStart(out, n, rxMs, frame.ObcSeconds);
    if (station) {
        if (station->find_first_of(";\"\r\n") == std::string_view::npos) {
            out += *station;
        } else {
            out += '"';
            for (const char c : *station)
                out += c == '"' ? std::string_view("\"\"") : std::string_view(&c, 1);
            out += '"';
        }
        out += ';';
    }
    texts.appendAll(out, frame.Value, ';', ValueTextCache::Separator::After);
    if (sky)
        AppendSkyCsvFields(out, *sky, texts.mark());
    out += "\r\n";
}

void AppendTimedCsvLine(std::string& out, int n, const RawBeacon& beacon, ValueTextCache& texts, const std::optional<SkyFields>* sky)
{
    AppendTimedCsvStart(out, n, beacon.rxMs, ObcSecondsOf(beacon.bytes));
    texts.appendAll(out, beacon, ';', ValueTextCache::Separator::After);
    if (sky)
        AppendSkyCsvFields(out, *sky, texts.mark());
    out += "\r\n";
}

void AppendJsonLine(std::string& out, int n, const BeaconFrame& frame, std::optional<std::int64_t> rxMs, const LimitTable* limits,
                    const SkyFields* sky)
{
    // The shortest text that reads back as the same double, in the C form, made once per channel and byte.
    thread_local ValueTextCache values(ValueTextCache::Style::Shortest, '.');
    // All before the values into one buffer, appended at once.
    char head[128 + 2 * IsoUtcColumn::kMaxText + 8 * (kPathLength + kNixaBeacon.beaconText.length)];
    char* p = WriteLiteral(head, "{\"n\":");
    p = std::to_chars(p, p + 16, n).ptr;
    p = WriteLiteral(p, ",\"rx_time_utc\":");
    if (rxMs) {
        *p++ = '"';
        p = rxColumn.write(p, *rxMs);
        *p++ = '"';
    } else {
        p = WriteLiteral(p, "null");
    }
    p = WriteLiteral(p, ",\"obc_time_utc\":\"");
    p = obcColumn.write(p, ObcMs(frame.ObcSeconds));
    p = WriteLiteral(p, "\",\"path\":");
    p = WriteJsonString(p, frame.Path.view());
    p = WriteLiteral(p, ",\"text\":");
    p = WriteJsonString(p, frame.BeaconText.view());
    p = WriteLiteral(p, ",\"values\":");
    out.append(head, static_cast<std::size_t>(p - head));
    // Each value after a comma; the first comma becomes the bracket.
    const std::size_t open = out.size();
    values.appendAll(out, frame.Value, ',', ValueTextCache::Separator::Before);
    out[open] = '[';
    out += ']';
    if (limits) {
        out += ",\"limits\":";
        AppendJsonString(out, LimitsField(frame, *limits));
    }
    if (sky) {
        out += ",\"elevation\":";
        AppendDegrees(out, sky->elevation, '.');
        out += ",\"azimuth\":";
        AppendAzimuth(out, sky->azimuth, '.');
        out += ",\"sunlight\":\"";
        out += sky->sunlight;
        out += '"';
    }
    out += "}\n";
}

}  // namespace nixa
