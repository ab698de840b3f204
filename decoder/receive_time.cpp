#include "decoder/receive_time.h"

#include <chrono>
#include <cstdio>
#include <cstring>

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

UtcSeconds ObcInstant(std::uint32_t obcSeconds) { return kObcEpochUtc + obcSeconds; }

std::string IsoUtcText(UtcSeconds seconds)
{
    std::string text;
    IsoUtcColumn().append(text, seconds * 1000);
    return text;
}

std::string IsoUtcMsText(std::int64_t ms)
{
    std::string text;
    IsoUtcColumn().append(text, ms);
    return text;
}

void IsoUtcColumn::append(std::string& out, std::int64_t ms)
{
    char text[kMaxText];
    out.append(text, static_cast<std::size_t>(write(text, ms) - text));
}

char* IsoUtcColumn::write(char* text, std::int64_t ms)
{
    using namespace std::chrono;
    constexpr std::int64_t kDayMs = 86400000;
    const std::int64_t day = ms >= 0 ? ms / kDayMs : -((-ms + kDayMs - 1) / kDayMs);
    const auto put = [](char* at, int value, int digits) {
        for (int i = digits - 1; i >= 0; --i, value /= 10)
            at[i] = static_cast<char>('0' + value % 10);
    };
    const auto inDay = static_cast<int>(ms - day * kDayMs);
    const int fraction = inDay % 1000;
    if (day != m_day) {
        const year_month_day date{sys_days{days{day}}};
        const int y = static_cast<int>(date.year());
        if (y < 0 || y > 9999) {
            // No four-digit year: the form of old, sign and all.
            const CivilDateTime t = ToCivil(sys_seconds{seconds{day * 86400 + inDay / 1000}});
            char* end = text + std::snprintf(text, kMaxText - 5, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                                             t.minute, t.second);
            if (fraction != 0) {
                *end++ = '.';
                put(end, fraction, 3);
                end += 3;
            }
            *end++ = 'Z';
            return end;
        }
        put(m_date.data(), y, 4);
        m_date[4] = '-';
        put(m_date.data() + 5, static_cast<int>(static_cast<unsigned>(date.month())), 2);
        m_date[7] = '-';
        put(m_date.data() + 8, static_cast<int>(static_cast<unsigned>(date.day())), 2);
        m_date[10] = 'T';
        m_day = day;
    }
    const int second = inDay / 1000;
    std::memcpy(text, m_date.data(), m_date.size());
    put(text + 11, second / 3600, 2);
    text[13] = ':';
    put(text + 14, second / 60 % 60, 2);
    text[16] = ':';
    put(text + 17, second % 60, 2);
    char* end = text + 19;
    if (fraction != 0) {
        *end++ = '.';
        put(end, fraction, 3);
        end += 3;
    }
    *end++ = 'Z';
    return end;
}

}  // namespace nixa
