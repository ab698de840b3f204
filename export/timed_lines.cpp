#include "export/timed_lines.h"

#include <charconv>
#include <optional>
#include <string_view>

#include "decoder/beacon_decoder.h"
#include "decoder/receive_time.h"

namespace nixa {

namespace {

std::optional<std::string> ReceiveText(std::optional<std::int64_t> rxMs)
{
    return rxMs ? std::optional(IsoUtcMsText(*rxMs)) : std::nullopt;
}

std::optional<std::string> ObcText(const BeaconFrame& frame)
{
    // The same range the window gives a date to.
    if (!ObcToDate(static_cast<double>(frame.ObcSeconds)))
        return std::nullopt;
    return IsoUtcText(ObcInstant(frame));
}

void AppendJsonString(std::string& out, std::string_view bytes)
{
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (b < 0x20 || b == 0x7F) {
            out += "\\u00";
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        } else if (b >= 0x80) {
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        } else {
            out += c;
        }
    }
    out += '"';
}

void AppendJsonTime(std::string& out, const std::optional<std::string>& text)
{
    if (text)
        AppendJsonString(out, *text);
    else
        out += "null";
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
    out += std::to_string(n);
    out += ';';
    out += ReceiveText(rxMs).value_or("");
    out += ';';
    out += ObcText(frame).value_or("");
    out += ';';
    texts.appendAll(out, frame.Value, ';', ValueTextCache::Separator::After);
    out += "\r\n";
}

void AppendJsonLine(std::string& out, int n, const BeaconFrame& frame, std::optional<std::int64_t> rxMs, const LimitTable* limits)
{
    out += "{\"n\":";
    out += std::to_string(n);
    out += ",\"rx_time_utc\":";
    AppendJsonTime(out, ReceiveText(rxMs));
    out += ",\"obc_time_utc\":";
    AppendJsonTime(out, ObcText(frame));
    out += ",\"path\":";
    AppendJsonString(out, frame.Path.view());
    out += ",\"text\":";
    AppendJsonString(out, frame.BeaconText.view());
    out += ",\"values\":[";
    for (std::size_t i = 0; i < frame.Value.size(); ++i) {
        if (i > 0)
            out += ',';
        // The shortest text that reads back as the same double, in the C form.
        char number[32];
        const auto result = std::to_chars(number, number + sizeof number, frame.Value[i]);
        out.append(number, result.ptr);
    }
    out += ']';
    if (limits) {
        out += ",\"limits\":";
        AppendJsonString(out, LimitsField(frame, *limits));
    }
    out += "}\n";
}

}  // namespace nixa
