#include "web/serve_settings.h"

#include <QCryptographicHash>

#include <charconv>

namespace nixa {

Result<ServeSettings> ReadServeSettings(const std::optional<std::string>& listen, const std::optional<std::string>& configToken,
                                        const char* environmentToken)
{
    const std::string text = listen.value_or(kDefaultListen);
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos)
        return Fail("--listen takes HOST:PORT, not '" + text + "'");
    std::string host = text.substr(0, colon);
    const std::string portText = text.substr(colon + 1);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    unsigned port = 0;
    const auto [end, code] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (portText.empty() || code != std::errc() || end != portText.data() + portText.size() || port > 65535)
        return Fail("--listen: the port must be a number from 0 to 65535, not '" + portText + "'");
    ServeSettings settings;
    settings.hostText = host;
    settings.port = static_cast<quint16>(port);
    if (host == "localhost")
        settings.address = QHostAddress(QHostAddress::LocalHost);
    else if (!settings.address.setAddress(QString::fromStdString(host)))
        return Fail("--listen: HOST must be an IP address or localhost, not '" + host + "'");
    if (environmentToken && *environmentToken)
        settings.token = environmentToken;
    else if (configToken && !configToken->empty())
        settings.token = *configToken;
    if (!settings.address.isLoopback() && !settings.token)
        return Fail("serve: listening on " + host +
                    " opens the archive beyond this machine and needs a token: set SERVE_TOKEN in conf.ini or NIXA_SERVE_TOKEN");
    return settings;
}

bool BearerMatches(const QByteArray& authorization, const std::string& token)
{
    static const QByteArray kScheme = QByteArrayLiteral("Bearer ");
    if (!authorization.startsWith(kScheme))
        return false;
    // Digests of equal length, so neither the length nor the first difference shows in the time taken.
    const QByteArray given = QCryptographicHash::hash(authorization.mid(kScheme.size()), QCryptographicHash::Sha256);
    const QByteArray wanted = QCryptographicHash::hash(QByteArray::fromStdString(token), QCryptographicHash::Sha256);
    unsigned char differ = 0;
    for (qsizetype i = 0; i < given.size(); ++i)
        differ |= static_cast<unsigned char>(given[i] ^ wanted[i]);
    return differ == 0;
}

}  // namespace nixa
