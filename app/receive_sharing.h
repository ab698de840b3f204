#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/command_line.h"
#include "live/forward_settings.h"
#include "live/kiss_server.h"

namespace nixa {

class ReceiveSession;

// nixa-receive's --forward URL (repeatable), --forward-dry-run and --kiss-server [HOST:]PORT.
struct SharingOptions {
    std::vector<std::string> forward;
    bool dryRun = false;
    std::optional<std::string> kissServer;
};

// Forwarding and re-serving beside nixa-receive's session: the beacons go to
// the servers from the record log, its bytes to the KISS clients.
struct ReceiveSharing {
    std::optional<ForwardSettings> forwarding;  // with URLs, or for a dry run
    bool dryRun = false;
    std::optional<ServeAddress> serve;
};

// Before anything starts: conf.ini's keys (FORWARD when there is no --forward,
// NORAD_ID, CALLSIGN, LONGITUDE, LATITUDE) and the KISS server's address
// checked; a usage error when they are wrong.
std::variant<ReceiveSharing, CommandLineEnd> ReadReceiveSharing(const SharingOptions& options, const ConfigKeys& keys);

// Once the session has its record log, before its first beacon: opens the KISS
// server and reads where each server stands; the exit status when it cannot.
std::optional<int> StartSharing(ReceiveSession& session, ReceiveSharing sharing);

}  // namespace nixa
