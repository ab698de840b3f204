#include "archive/database_url.h"

#include <QByteArray>
#include <QDir>
#include <QStandardPaths>
#include <QUrl>

#include <cstring>

namespace nixa {

namespace {

constexpr std::string_view kSqlite = "sqlite:";
constexpr std::string_view kPostgresSchemes[] = {"postgresql://", "postgres://"};

// Where the password of "scheme://user:password@host..." lies, as [begin, end);
// empty when there is none. A password may hold a "/", "?" or "@" that was not
// percent-encoded: whatever stands between "//user:" and the last "@" counts,
// valid URL or not, so that it never shows.
std::pair<std::size_t, std::size_t> PasswordSpan(std::string_view url)
{
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return {0, 0};
    const std::size_t start = scheme + 3;
    const std::size_t at = url.rfind('@');
    if (at == std::string_view::npos || at < start)
        return {0, 0};
    const std::size_t colon = url.find_first_of(":/?@", start);
    if (colon == std::string_view::npos || url[colon] != ':' || colon > at)
        return {0, 0};
    return {colon + 1, at};
}

std::string Decoded(std::string_view text)
{
    return QByteArray::fromPercentEncoding(QByteArray(text.data(), static_cast<qsizetype>(text.size()))).toStdString();
}

}  // namespace

std::string UrlWithoutPassword(std::string_view url)
{
    const auto [begin, end] = PasswordSpan(url);
    if (begin == end)
        return std::string(url);
    // The colon goes too: "user@host".
    return std::string(url.substr(0, begin - 1)) + std::string(url.substr(end));
}

Result<DatabaseUrl> ParseDatabaseUrl(std::string_view text)
{
    DatabaseUrl url;
    url.shown = UrlWithoutPassword(text);
    const std::string bad = url.shown + " is not a database URL (sqlite:PATH or postgresql://[USER[:PASSWORD]@]HOST[:PORT]/DBNAME)";
    if (text.starts_with(kSqlite)) {
        url.engine = DatabaseUrl::Engine::Sqlite;
        url.path = std::string(text.substr(kSqlite.size()));
        if (url.path.empty() || url.path.find('\0') != std::string::npos)
            return Fail(bad);
        return url;
    }
    std::string_view rest;
    for (std::string_view scheme : kPostgresSchemes) {
        if (text.starts_with(scheme))
            rest = text.substr(scheme.size());
    }
    if (rest.empty())
        return Fail(bad);
    url.engine = DatabaseUrl::Engine::Postgres;
    // The user part runs to the last "@": a password's "/" or "?" need not be encoded.
    if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
        const std::string_view userInfo = rest.substr(0, at);
        rest = rest.substr(at + 1);
        const std::size_t colon = userInfo.find(':');
        url.user = Decoded(userInfo.substr(0, colon));
        if (colon != std::string_view::npos)
            url.password = Decoded(userInfo.substr(colon + 1));
        if (url.user.find_first_of("/?") != std::string::npos)
            return Fail(bad);
    }
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos || slash + 1 >= rest.size() || rest.find_first_of("?#") != std::string_view::npos)
        return Fail(bad);
    url.database = Decoded(rest.substr(slash + 1));
    std::string_view authority = rest.substr(0, slash);
    std::string_view host = authority;
    std::string_view port;
    if (host.starts_with('[')) {  // an IPv6 address
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos)
            return Fail(bad);
        port = host.substr(close + 1);
        host = host.substr(1, close - 1);
        if (!port.empty() && !port.starts_with(':'))
            return Fail(bad);
        if (!port.empty())
            port.remove_prefix(1);
    } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
        port = host.substr(colon + 1);
        host = host.substr(0, colon);
    }
    if (host.empty() || url.database.empty())
        return Fail(bad);
    url.host = Decoded(host);
    if (!port.empty()) {
        int number = 0;
        for (char c : port) {
            if (c < '0' || c > '9' || number > 65535)
                return Fail(bad);
            number = number * 10 + (c - '0');
        }
        if (number < 1 || number > 65535)
            return Fail(bad);
        url.port = number;
    }
    return url;
}

std::string DefaultArchivePath()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(data).filePath("nixa-decoder/archive.sqlite").toStdString();
}

std::string DefaultArchiveUrl() { return "sqlite:" + DefaultArchivePath(); }

void HidePasswordInArgument(char* argument)
{
    const std::string_view text(argument);
    const auto [begin, end] = PasswordSpan(text);
    if (begin == end)
        return;
    // "user:***@host", the same length as before, so no byte beyond it moves.
    std::memset(argument + begin, 'x', end - begin);
}

}  // namespace nixa
