#include "decoder/receive_time.h"

#include <chrono>
#include <cstdio>

#include "decoder/beacon_decoder.h"
#include "decoder/receive_instant.h"

namespace nixa {

namespace {

constexpr UtcSeconds kObcEpochUtc = 946684800;  // 2000-01-01 00:00:00 UTC

}  // namespace

std::optional<UtcSeconds> ReceiveUtcSeconds(std::string_view text)
{
    using namespace std::chrono;
    // The whole text, to the second, with its blank: a time read in part is no place in time.
    const std::optional<ReceiveClock> c = ReadReceiveClock(text);
    if (!c || c->length != text.size() || !c->blank || c->fraction)
        return std::nullopt;
    const sys_days date{year{c->year} / c->month / c->day};
    return date.time_since_epoch().count() * UtcSeconds{86400} + c->hour * 3600 + c->minute * 60 + c->second;
}

UtcSeconds ObcInstant(const BeaconFrame& frame) { return kObcEpochUtc + frame.ObcSeconds; }

std::string IsoUtcText(UtcSeconds seconds)
{
    const CivilDateTime t = ToCivil(std::chrono::sys_seconds{std::chrono::seconds{seconds}});
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return text;
}

std::string IsoUtcMsText(std::int64_t ms)
{
    const std::int64_t second = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    std::string text = IsoUtcText(second);
    if (const auto fraction = static_cast<int>(ms - second * 1000); fraction != 0) {
        char digits[] = ".000";
        digits[1] = static_cast<char>('0' + fraction / 100);
        digits[2] = static_cast<char>('0' + fraction / 10 % 10);
        digits[3] = static_cast<char>('0' + fraction % 10);
        text.insert(text.size() - 1, digits, 4);
    }
    return text;
}

}  // namespace nixa
