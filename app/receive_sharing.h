#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "live/forward_settings.h"
#include "live/kiss_server.h"

namespace nixa {

class Forwarder;
class KissServer;
class KissSource;

// nixa-receive's --forward URL (repeatable), --forward-dry-run and --kiss-server [HOST:]PORT.
struct SharingOptions {
    std::vector<std::string> forward;
    bool dryRun = false;
    std::optional<std::string> kissServer;
};

// Forwarding and re-serving beside a live session: the session's beacons go to
// the servers from the record log, its bytes to the KISS clients. What they say
// goes to standard error, dry-run bodies to standard output.
class ReceiveSharing {
public:
    ReceiveSharing();
    ~ReceiveSharing();

    // Before anything starts: checks conf.ini's keys (FORWARD when there is no
    // --forward, NORAD_ID, CALLSIGN, LONGITUDE, LATITUDE) and the KISS server's
    // address; the exit status of a usage error.
    std::optional<int> check(const SharingOptions& options, const ConfigKeys& keys);
    // Once the session has its record log, before its first beacon: reads where
    // each server stands and opens the KISS server. The exit status when it
    // cannot. Dry-run bodies go to printLine, each with its line end.
    std::optional<int> start(const std::string& recordPath, KissSource& source,
                             std::function<void(const std::string&)> printLine);

private:
    std::optional<ForwardSettings> m_settings;  // with URLs, or for a dry run
    bool m_dryRun = false;
    std::optional<ServeAddress> m_serve;
    std::unique_ptr<Forwarder> m_forwarder;
    std::unique_ptr<KissServer> m_server;
};

}  // namespace nixa
