#include "decoder/beacon_decoder.h"

#include <cmath>
#include <string_view>

namespace nixa {

namespace {

struct ChannelSource {
    int position;  // in the KISS frame, counted from 1 at the command byte
    double (*convert)(double b);
};

// The beacon layout: where each channel's byte sits and how it becomes a value.
// Arithmetic is kept in the written order; Batt Current multiplies before it divides.
const ChannelSource kLayout[kChannelCount] = {
    {26, [](double b) { return b; }},                         // Mode
    {27, [](double b) { return (b + 60) / 20; }},             // Batt Voltage, V
    {28, [](double b) { return 1000 * (b - 127) / 127; }},    // Batt Current, mA
    {29, [](double b) { return 1000 * b / 40; }},             // 3V3 Bus Current, mA
    {30, [](double b) { return 1000 * b / 40; }},             // 5V Bus Current, mA
    {31, [](double b) { return (b - 60) / 4; }},              // COMM Temperature, C
    {32, [](double b) { return (b - 60) / 4; }},              // EPS Temperature, C
    {33, [](double b) { return (b - 60) / 4; }},              // Battery Temperature, C
    {34, [](double b) { return b; }},                         // Power Info
    {35, [](double b) { return b; }},                         // Services enabled
    {36, [](double b) { return b; }},                         // Services running
};

constexpr int kPathFrom = 2, kPathFromCount = 5;  // position 7 and 8 are not read
constexpr int kPathTo = 9, kPathToCount = 6;
constexpr int kObcSecondsAt = 22;                 // 4 bytes, least significant first
constexpr int kBeaconTextAt = 38, kBeaconTextCount = 11;

constexpr std::int64_t kUnixSecondsAt2000 = 946684800;
constexpr int kSecondsPerDay = 86400;

}  // namespace

std::int64_t DaysFromCivil(int year, int month, int day)
{
    // Days from 1970-01-01 in the proleptic Gregorian calendar, by 400-year eras.
    const std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

CivilDateTime CivilFromUnixSeconds(std::int64_t seconds)
{
    std::int64_t days = seconds / kSecondsPerDay;
    std::int64_t rest = seconds % kSecondsPerDay;
    if (rest < 0) {
        rest += kSecondsPerDay;
        --days;
    }
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    CivilDateTime t;
    t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2 ? 1 : 0));
    t.hour = static_cast<int>(rest / 3600);
    t.minute = static_cast<int>(rest / 60 % 60);
    t.second = static_cast<int>(rest % 60);
    return t;
}

std::optional<CivilDateTime> ObcToDate(double seconds)
{
    // Dates are kept within the years 100 to 9999, as date texts can show them.
    static const double kMin = static_cast<double>((DaysFromCivil(100, 1, 1) - DaysFromCivil(2000, 1, 1)) * kSecondsPerDay);
    static const double kMax = static_cast<double>((DaysFromCivil(10000, 1, 1) - DaysFromCivil(2000, 1, 1)) * kSecondsPerDay - 1);
    if (!(seconds >= kMin && seconds <= kMax))  // NaN fails both
        return std::nullopt;
    return CivilFromUnixSeconds(kUnixSecondsAt2000 + static_cast<std::int64_t>(std::floor(seconds)));
}

void DecodeBeacon(BeaconStore& store, const std::uint8_t* RawBytes)
{
    auto b = [RawBytes](int position) { return RawBytes[position - 1]; };
    auto text = [RawBytes](int position, int count) {
        return std::string_view(reinterpret_cast<const char*>(RawBytes + position - 1), static_cast<std::size_t>(count));
    };

    BeaconFrame& frame = store.Frames.append();

    char path[15];
    const std::string_view from = text(kPathFrom, kPathFromCount), to = text(kPathTo, kPathToCount);
    std::copy(from.begin(), from.end(), path);
    std::copy_n(" -> ", 4, path + 5);
    std::copy(to.begin(), to.end(), path + 9);
    frame.Path.assign(std::string_view(path, sizeof path));

    frame.BeaconText.assign(text(kBeaconTextAt, kBeaconTextCount));
    frame.RxTime.assign(std::string_view(store.RxTimeText).substr(0, 19));
    frame.ObcSeconds = static_cast<std::uint32_t>(b(kObcSecondsAt)) | static_cast<std::uint32_t>(b(kObcSecondsAt + 1)) << 8 |
                       static_cast<std::uint32_t>(b(kObcSecondsAt + 2)) << 16 | static_cast<std::uint32_t>(b(kObcSecondsAt + 3)) << 24;
    for (int i = 0; i < kChannelCount; ++i)
        frame.Value[i] = kLayout[i].convert(b(kLayout[i].position));
}

}  // namespace nixa
