#include "decoder/receive_instant.h"

#include <QDateTime>
#include <QFile>

#include <cctype>
#include <chrono>
#include <vector>

#include "decoder/kiss_codec.h"

namespace nixa {

namespace {

// Digits at text[at..at+count), or -1.
int Digits(std::string_view text, std::size_t at, std::size_t count)
{
    if (text.size() < at + count)
        return -1;
    int number = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        number = number * 10 + (text[i] - '0');
    }
    return number;
}

constexpr std::int64_t kYear10000Ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::sys_days{std::chrono::year{10000} / 1 / 1}.time_since_epoch())
                                          .count();

// The longest text a receive time is read from.
constexpr std::size_t kMaxClockText = 32;

// A zone file (TZif) of that name in the zone database Qt reads. Names of
// the database only: letters, digits, "_", "+", "-" in parts between "/", no
// part beginning with "."; a path never leaves the database's folder.
bool IsZoneFile(const std::string& name)
{
    std::size_t partStart = 0;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '/') {
            if (i == partStart || name[partStart] == '.')
                return false;
            partStart = i + 1;
            continue;
        }
        const char c = name[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '+' && c != '-' && c != '.')
            return false;
    }
    std::vector<QString> folders;
    if (const QString tzdir = qEnvironmentVariable("TZDIR"); !tzdir.isEmpty())
        folders.push_back(tzdir);
    folders.push_back(QStringLiteral("/usr/share/zoneinfo"));
    folders.push_back(QStringLiteral("/usr/lib/zoneinfo"));
    for (const QString& folder : folders) {
        QFile file(folder + u'/' + QString::fromStdString(name));
        if (file.open(QIODevice::ReadOnly))
            return file.read(4) == "TZif";
    }
    return false;
}

}  // namespace

Result<QTimeZone> ReceiveTimeZone(const std::optional<std::string>& name)
{
    if (!name || name->empty())
        return QTimeZone::utc();
    if (*name == "local")
        return QTimeZone::systemTimeZone();
    const QByteArray id = QByteArray::fromStdString(*name);
    const QTimeZone zone(id);
    // Qt takes a name without a zone file ("Berlin", "CEST") as a rule of its
    // own without an offset: UTC in disguise.
    if (!zone.isValid() || !(QTimeZone::isTimeZoneIdAvailable(id) || IsZoneFile(*name)))
        return Fail("conf.ini: RX_TIME_ZONE: no time zone is named '" + *name + "'");
    return zone;
}

std::optional<ReceiveClock> ReadReceiveClock(std::string_view text)
{
    using namespace std::chrono;
    if (text.size() < 19 || text[4] != '-' || text[7] != '-' || (text[10] != ' ' && text[10] != 'T') || text[13] != ':' ||
        text[16] != ':')
        return std::nullopt;
    ReceiveClock c;
    c.year = Digits(text, 0, 4);
    c.month = Digits(text, 5, 2);
    c.day = Digits(text, 8, 2);
    c.hour = Digits(text, 11, 2);
    c.minute = Digits(text, 14, 2);
    c.second = Digits(text, 17, 2);
    if (c.year < 0 || c.month < 0 || c.day < 0 || c.hour < 0 || c.hour > 23 || c.minute < 0 || c.minute > 59 || c.second < 0 ||
        c.second > 59)
        return std::nullopt;
    if (!year_month_day{year{c.year}, month{static_cast<unsigned>(c.month)}, day{static_cast<unsigned>(c.day)}}.ok())
        return std::nullopt;
    c.blank = text[10] == ' ';
    c.length = 19;
    if (text.size() > 20 && (text[19] == '.' || text[19] == ',') && Digits(text, 20, 1) >= 0) {
        c.fraction = true;
        std::size_t at = 20;
        int scale = 100;
        for (; at < text.size() && at < 23 && text[at] >= '0' && text[at] <= '9'; ++at, scale /= 10)
            c.ms += (text[at] - '0') * scale;
        c.length = at;
    }
    return c;
}

std::optional<std::int64_t> ReceiveUtcMs(const std::uint8_t* frame, std::size_t length, const QTimeZone& zone)
{
    if (length == kTimeFrameLength && frame[0] == kTimeCommand)
        return TimeFrameMs(frame, length);
    if (length < 2)
        return std::nullopt;
    std::string_view text(reinterpret_cast<const char*>(frame) + 1, std::min(length - 1, kMaxClockText));
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    const std::optional<ReceiveClock> c = ReadReceiveClock(text);
    if (!c)
        return std::nullopt;
    static const QTimeZone utc = QTimeZone::utc();
    std::int64_t ms = 0;
    if (zone == utc) {
        using namespace std::chrono;
        const sys_days date{year{c->year} / c->month / c->day};
        ms = date.time_since_epoch().count() * std::int64_t{86400000} + ((c->hour * 60 + c->minute) * 60 + c->second) * std::int64_t{1000} +
             c->ms;
    } else {
        const QDateTime at(QDate(c->year, c->month, c->day), QTime(c->hour, c->minute, c->second, c->ms), zone);
        if (!at.isValid())
            return std::nullopt;
        ms = at.toMSecsSinceEpoch();
    }
    // The instants a time frame can hold, so that every program writes each
    // as the same four-digit year: none before 1970 (year 0 included) or after 9999.
    if (ms < 0 || ms >= kYear10000Ms)
        return std::nullopt;
    return ms;
}

}  // namespace nixa
