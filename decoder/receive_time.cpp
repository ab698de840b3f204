#include "decoder/receive_time.h"

#include <chrono>
#include <cstdio>

#include "decoder/beacon_decoder.h"

namespace nixa {

namespace {

// Digits at text[at..at+count), or -1.
int Digits(std::string_view text, std::size_t at, std::size_t count)
{
    int number = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        number = number * 10 + (text[i] - '0');
    }
    return number;
}

constexpr UtcSeconds kObcEpochUtc = 946684800;  // 2000-01-01 00:00:00 UTC

}  // namespace

std::optional<UtcSeconds> ReceiveInstant(std::string_view text)
{
    using namespace std::chrono;
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' || text[16] != ':')
        return std::nullopt;
    const int y = Digits(text, 0, 4), mo = Digits(text, 5, 2), d = Digits(text, 8, 2);
    const int h = Digits(text, 11, 2), mi = Digits(text, 14, 2), s = Digits(text, 17, 2);
    if (y < 0 || mo < 0 || d < 0 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59)
        return std::nullopt;
    const year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    if (!date.ok())
        return std::nullopt;
    return sys_days{date}.time_since_epoch().count() * UtcSeconds{86400} + h * 3600 + mi * 60 + s;
}

UtcSeconds ObcInstant(const BeaconFrame& frame) { return kObcEpochUtc + frame.ObcSeconds; }

std::string IsoUtcText(UtcSeconds seconds)
{
    const CivilDateTime t = ToCivil(std::chrono::sys_seconds{std::chrono::seconds{seconds}});
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return text;
}

}  // namespace nixa
