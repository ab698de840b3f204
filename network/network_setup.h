#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QString>

#include "archive/archive.h"
#include "base/config.h"
#include "decoder/result.h"
#include "network/network_import.h"

namespace nixa {

// What `nixa-archive network import` is asked for on its command line.
struct NetworkRequest {
    std::optional<std::string> csv;      // the database's CSV export to read, in place of its API
    std::optional<std::string> station;  // with csv: the station its frames are stored under
    std::optional<std::string> norad;    // else conf.ini NORAD_ID
    std::optional<std::string> url;      // the database's address, else the default
    TimeRange range;
};

// What the import needs, checked before the archive is opened.
struct NetworkSetup {
    NetworkImportOptions fetch;
    std::optional<std::string> csv;
    std::string csvStation;
};

// The setup from the request and conf.ini; ownStation names our own receptions.
// A failure is a usage error's message.
Result<NetworkSetup> NetworkSetupOf(const NetworkRequest& request, const ConfigSettings& settings, const std::string& ownStation);

// The import of the CSV export the setup names: its summary line, "<file>: <summary>".
Result<std::string> ImportNetworkCsv(Archive& archive, const NetworkSetup& setup);

// The import from the database's API, started: notices to onNotice as they
// come, and onDone once with the summary line ("<database>, satellite <id>:
// <summary>") or why it failed. Runs in the caller's event loop.
class NetworkApiImport {
public:
    NetworkApiImport(Archive& archive, const NetworkSetup& setup);

    void start(NetworkImport::NoticeHandler onNotice, std::function<void(const Result<std::string>& line)> onDone);

private:
    std::string m_where;
    NetworkImport m_import;
};

}  // namespace nixa
