#include "base/forward_url.h"

#include <QUrl>
#include <QUrlQuery>

namespace nixa {

namespace {

bool CarriesSecret(const QString& name)
{
    static const QLatin1String kHints[] = {QLatin1String("token"), QLatin1String("key"), QLatin1String("secret"),
                                          QLatin1String("pass"), QLatin1String("auth"), QLatin1String("sig")};
    for (const QLatin1String& hint : kHints) {
        if (name.contains(hint, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

}  // namespace

std::string ForwardConfirmationUrl(std::string_view text)
{
    QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    if (!url.isValid())
        return std::string(text);
    url.setUserInfo({});
    url.setFragment({});
    const QUrlQuery query(url);
    for (const auto& [name, value] : query.queryItems()) {
        if (CarriesSecret(name)) {
            url.setQuery(QString());
            break;
        }
    }
    return url.toString(QUrl::FullyEncoded).toStdString();
}

}  // namespace nixa
