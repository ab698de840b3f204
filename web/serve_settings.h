#pragma once

#include <QByteArray>
#include <QHostAddress>

#include <optional>
#include <string>

#include "decoder/result.h"

namespace nixa {

inline constexpr char kDefaultListen[] = "127.0.0.1:8631";

// Where nixa-archive serve listens and the token its clients must send.
struct ServeSettings {
    QHostAddress address;
    quint16 port = 0;
    std::string hostText;       // as given, for the log line
    std::optional<std::string> token;
};

// HOST:PORT ([ADDRESS]:PORT for IPv6; HOST an address or localhost) and the
// token: NIXA_SERVE_TOKEN before conf.ini's SERVE_TOKEN. Anything but loopback
// without a token is refused: the archive would be open to the network.
Result<ServeSettings> ReadServeSettings(const std::optional<std::string>& listen, const std::optional<std::string>& configToken,
                                        const char* environmentToken);

// Whether an Authorization header carries the token, compared in a time that
// does not depend on where they differ.
bool BearerMatches(const QByteArray& authorization, const std::string& token);

}  // namespace nixa
