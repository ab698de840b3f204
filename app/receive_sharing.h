#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// Takes argv[i] (and its value) when it is one of the sharing options: true,
// i moved on; error says what is wrong with it.
bool TakeSharingOption(int argc, char* argv[], int& i, SharingOptions& options, std::string& error);

// Forwarding and re-serving beside a live session: the session's beacons go to
// the servers from the record log, its bytes to the KISS clients. What they say
// goes to standard error, dry-run bodies to standard output.
class ReceiveSharing {
public:
    ReceiveSharing();
    ~ReceiveSharing();

    // Before the session starts: checks conf.ini's keys (FORWARD when there is
    // no --forward, NORAD_ID, CALLSIGN, LONGITUDE, LATITUDE), reads where each
    // server stands and opens the KISS server. The exit status when it cannot.
    std::optional<int> start(const SharingOptions& options, const std::optional<std::string>& configFile,
                             const std::string& recordPath, KissSource& source);

private:
    std::unique_ptr<Forwarder> m_forwarder;
    std::unique_ptr<KissServer> m_server;
};

}  // namespace nixa
