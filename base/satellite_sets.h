#pragma once

#include <optional>
#include <string>
#include <vector>

#include "decoder/result.h"
#include "orbit/elements.h"

namespace nixa {

// One satellite's element sets from a file: NORAD_ID's (as conf.ini or an
// option gives it), else the file's only satellite's; a set listed twice (the
// same epoch) counts once, the later one. refused: the file's bad sets, each
// named with its line. A failure when the file cannot be read, the number is
// none, the file holds several satellites and none is named, or no set of it.
struct SatelliteSets {
    std::vector<orbit::ElementSet> sets;
    std::vector<std::string> refused;
};
Result<SatelliteSets> ReadSatelliteSets(const std::string& path, const std::optional<std::string>& noradId);

}  // namespace nixa
