#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "archive/archive.h"
#include "orbit/passes.h"
#include "web/api.h"

namespace nixa {

// Each station's next pass for the API, predicted from the archive's element
// sets and the station's stored place. A found pass is kept until its LOS, so
// a page asking every second does not predict afresh; the sets are looked at
// again when their count changes, and reread every few minutes regardless.
class NextPasses {
public:
    // How often the archive is asked whether sets came, and when everything is reread.
    static constexpr std::int64_t kCheckMs = 1000;
    static constexpr std::int64_t kReloadMs = 5 * 60 * 1000;
    // How far ahead a pass is looked for, and how long none found stands.
    static constexpr double kLookAheadSeconds = 2 * 86400.0;
    static constexpr std::int64_t kNoneFoundMs = 60 * 60 * 1000;

    explicit NextPasses(Archive& archive);

    // The pass under way at afterMs (ms since 1970 UTC), else the next one;
    // nothing without element sets or without the station's place.
    std::optional<UpcomingPass> next(const std::string& station, std::int64_t afterMs);

private:
    void refresh(std::int64_t nowMs);

    struct Known {
        std::optional<UpcomingPass> pass;
        std::int64_t untilMs = 0;
    };

    Archive& m_archive;
    std::optional<orbit::Predictor> m_predictor;
    std::map<std::string, orbit::Geodetic> m_places;
    std::map<std::string, Known> m_known;
    std::int64_t m_setCount = -1;
    std::optional<std::int64_t> m_checkedMs, m_loadedMs;
};

}  // namespace nixa
