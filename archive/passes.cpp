#include "archive/passes.h"

#include <algorithm>

#include "archive/archive_time.h"
#include "decoder/beacon_decoder.h"
#include "decoder/pass_gap.h"
#include "export/list_line.h"

namespace nixa {

Result<std::vector<PassSummary>> FindPasses(Archive& archive, const TimeRange& range, const std::optional<std::string>& station,
                                            const LimitTable& limits)
{
    std::vector<PassSummary> passes;
    BeaconStore one;
    const Result<> read = archive.receptions(range, station, [&](const TimedReception& r) {
        if (passes.empty() || passes.back().station != r.station || r.rxMs - passes.back().last > kPassGapMs)
            passes.push_back({r.station, r.rxMs, r.rxMs, 0, 0});
        PassSummary& pass = passes.back();
        pass.last = r.rxMs;
        ++pass.beacons;
        one.ResetChannels();
        one.RxTimeText.clear();
        DecodeBeacon(one, reinterpret_cast<const std::uint8_t*>(r.frame.data()));
        if (AnyRed(one.Frame(1), limits))
            ++pass.red;
    });
    if (!read)
        return read.failure();
    std::stable_sort(passes.begin(), passes.end(), [](const PassSummary& a, const PassSummary& b) {
        return a.station != b.station ? a.station < b.station : a.first < b.first;
    });
    return passes;
}

std::string PassLine(const PassSummary& pass)
{
    std::string line;
    AppendListField(line, pass.station);
    return line + "\t" + InstantText(pass.first) + "\t" + InstantText(pass.last) + "\t" + std::to_string(pass.beacons) + "\t" +
           std::to_string(pass.red) + "\n";
}

std::string StationLine(const StationSummary& station)
{
    const auto instant = [](const std::optional<std::int64_t>& ms) { return ms ? InstantText(*ms) : std::string("-"); };
    std::string line;
    AppendListField(line, station.name);
    return line + "\t" + instant(station.first) + "\t" + instant(station.last) + "\t" + std::to_string(station.receptions) +
           (station.network ? "\tnetwork\n" : "\n");
}

}  // namespace nixa
