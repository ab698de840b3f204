#pragma once

#include <optional>

#include "base/config.h"
#include "decoder/result.h"
#include "orbit/observer.h"

namespace nixa {

// Where the station stands: conf.ini LATITUDE and LONGITUDE as forwarding reads
// them (52.52, 0.1278W), ALTITUDE in metres above the WGS-84 ellipsoid (0 without).
// Nothing when LATITUDE or LONGITUDE is not set; a failure naming the key when
// one is malformed.
Result<std::optional<orbit::Geodetic>> StationPlace(const ConfigSettings& settings);

}  // namespace nixa
