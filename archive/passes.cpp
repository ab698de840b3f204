#include "archive/passes.h"

#include <algorithm>

#include "decoder/beacon_decoder.h"

namespace nixa {

Result<std::vector<Pass>> FindPasses(Archive& archive, const TimeRange& range, const LimitTable& limits,
                                     const std::optional<std::string>& station)
{
    std::vector<Pass> passes;
    BeaconFrame frame;
    std::string error;
    const bool read = archive.receptions(range, [&](const TimedReception& r) {
        if (station && r.station != *station)
            return;
        if (passes.empty() || passes.back().station != r.station || r.rxMs - passes.back().last > kPassGapMs)
            passes.push_back({r.station, r.rxMs, r.rxMs, 0, 0});
        Pass& pass = passes.back();
        pass.last = r.rxMs;
        ++pass.beacons;
        DecodeBeacon(frame, RawBeacon{reinterpret_cast<const std::uint8_t*>(r.frame.data()), {}});
        if (AnyRed(frame, limits))
            ++pass.red;
    }, error);
    if (!read)
        return Fail(error);
    std::stable_sort(passes.begin(), passes.end(), [](const Pass& a, const Pass& b) {
        return a.station != b.station ? a.station < b.station : a.first < b.first;
    });
    return passes;
}

}  // namespace nixa
