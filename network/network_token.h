#pragma once

#include <QByteArray>

#include <optional>
#include <string>

#include "decoder/result.h"

namespace nixa {

// The environment variable that gives the database's API token; it wins over conf.ini.
inline constexpr char kNetworkTokenVariable[] = "NIXA_NETWORK_TOKEN";

// The API token: the environment's NIXA_NETWORK_TOKEN, else conf.ini's
// NETWORK_TOKEN (never the command line, which the process list shows).
// Neither, or a token with a blank or control character (which would break
// the header it travels in), fails with a line that names where to set it and
// never the token itself.
Result<QByteArray> NetworkToken(const std::optional<std::string>& confIniToken);

}  // namespace nixa
