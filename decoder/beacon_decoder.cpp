#include "decoder/beacon_decoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

namespace nixa {

namespace {

using namespace std::chrono;

constexpr sys_days kObcEpoch = year{2000} / January / 1;
// Dates are kept within the years 100 to 9999, as date texts can show them.
constexpr double kFirstObcSeconds = static_cast<double>((sys_days{year{100} / January / 1} - kObcEpoch) / 1s);
constexpr double kLastObcSeconds = static_cast<double>((sys_days{year{10000} / January / 1} - kObcEpoch) / 1s - 1);

// Every channel's value of every byte, worked out once by the channel's own
// scaling: a lookup per channel instead of a division.
using ValueTable = std::array<std::array<double, 256>, kChannelCount>;

const ValueTable& ChannelValues()
{
    static const ValueTable table = [] {
        ValueTable values{};
        for (std::size_t i = 0; i < kChannels.size(); ++i) {
            for (int b = 0; b < 256; ++b)
                values[i][static_cast<std::size_t>(b)] = kChannels[i].value(static_cast<std::uint8_t>(b));
        }
        return values;
    }();
    return table;
}

}  // namespace

CivilDateTime ToCivil(sys_seconds time)
{
    const sys_days day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss clock{time - day};
    return {static_cast<int>(date.year()),
            static_cast<int>(static_cast<unsigned>(date.month())),
            static_cast<int>(static_cast<unsigned>(date.day())),
            static_cast<int>(clock.hours().count()),
            static_cast<int>(clock.minutes().count()),
            static_cast<int>(clock.seconds().count())};
}

std::optional<CivilDateTime> ObcToDate(double seconds)
{
    if (!(seconds >= kFirstObcSeconds && seconds <= kLastObcSeconds))  // NaN fails both
        return std::nullopt;
    return ToCivil(kObcEpoch + std::chrono::seconds{static_cast<std::int64_t>(std::floor(seconds))});
}

void DecodeBeacon(BeaconStore& store, const std::uint8_t* RawBytes)
{
    DecodeBeacon(store.Frames.append(), RawBeacon{RawBytes, store.RxTimeText, std::nullopt});
}

void DecodeBeacon(BeaconFrame& frame, const RawBeacon& beacon)
{
    const std::uint8_t* RawBytes = beacon.bytes;
    const BeaconLayout& layout = kNixaBeacon;
    auto text = [RawBytes](TextField field) {
        return std::string_view(reinterpret_cast<const char*>(RawBytes + field.position - 1),
                                static_cast<std::size_t>(field.length));
    };

    char path[kPathLength];
    char* end = std::ranges::copy(text(layout.pathFrom), path).out;
    end = std::ranges::copy(layout.pathArrow, end).out;
    std::ranges::copy(text(layout.pathTo), end);
    frame.Path.assign(std::string_view(path, sizeof path));

    frame.BeaconText.assign(text(layout.beaconText));
    frame.RxTime.assign(beacon.rxTimeText.substr(0, kRxTimeLength));
    frame.ObcSeconds = ObcSecondsOf(RawBytes);
    const ValueTable& values = ChannelValues();
    for (std::size_t i = 0; i < kChannels.size(); ++i)
        frame.Value[i] = values[i][beacon.channelByte(i)];
}

}  // namespace nixa
