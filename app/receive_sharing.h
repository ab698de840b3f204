#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/command_line.h"
#include "station/record_followers.h"

namespace nixa {

// nixa-receive's --forward URL (repeatable), --forward-dry-run and --kiss-server [HOST:]PORT.
struct SharingOptions {
    std::vector<std::string> forward;
    std::vector<std::size_t> forwardArguments;  // where each stands among the arguments, to blank its password
    bool dryRun = false;
    std::optional<std::string> kissServer;
};

// Before anything starts: conf.ini's keys (FORWARD when there is no --forward,
// NORAD_ID, CALLSIGN, LONGITUDE, LATITUDE) and the KISS server's address
// checked; a usage error when they are wrong.
// The forwarding and re-serving of the plan, the archive left as it is.
std::variant<FollowerPlan, CommandLineEnd> ReadReceiveSharing(const SharingOptions& options, const ConfigKeys& keys);

}  // namespace nixa
