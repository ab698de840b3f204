#include "network/network_token.h"

#include <cstdlib>

namespace nixa {

Result<QByteArray> NetworkToken(const std::optional<std::string>& confIniToken)
{
    QByteArray token;
    const char* where = nullptr;
    if (const char* value = std::getenv(kNetworkTokenVariable); value && *value) {
        token = value;
        where = "the environment's NIXA_NETWORK_TOKEN";
    } else if (confIniToken && !confIniToken->empty()) {
        token = QByteArray::fromStdString(*confIniToken);
        where = "conf.ini's NETWORK_TOKEN";
    } else {
        return Fail("no API token: set NETWORK_TOKEN in conf.ini or NIXA_NETWORK_TOKEN in the environment "
                    "(the token is on the database's page of your account)");
    }
    for (const char c : token) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b >= 0x7F)
            return Fail(std::string(where) + " holds a blank or a character a token has not; it was not sent");
    }
    return token;
}

}  // namespace nixa
