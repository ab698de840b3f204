#include "archive/archive_time.h"

#include <QDateTime>
#include <QRegularExpression>

namespace nixa {

namespace {

std::optional<std::int64_t> CivilInstant(const QRegularExpressionMatch& m, const QTimeZone& zone)
{
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(),
                     m.captured(7).isEmpty() ? 0 : m.captured(7).leftJustified(3, u'0').left(3).toInt());
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    const QDateTime at(date, time, zone);
    if (!at.isValid())
        return std::nullopt;
    return at.toMSecsSinceEpoch();
}

}  // namespace

std::optional<std::int64_t> ParseTimeArgument(std::string_view text)
{
    static const QRegularExpression kTime(QStringLiteral(
        R"(^(\d{4})-(\d\d)-(\d\d)(?:[ T](\d\d):(\d\d)(?::(\d\d)(?:[.,](\d{1,3}))?)?)?(Z|[+-]\d\d(?::?\d\d)?)?$)"));
    const QRegularExpressionMatch m = kTime.match(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    if (!m.hasMatch())
        return std::nullopt;
    QTimeZone zone = QTimeZone::utc();
    const QString offset = m.captured(8);
    if (!offset.isEmpty() && offset != u"Z") {
        QString digits = offset.mid(1);
        digits.remove(u':');
        const int hours = digits.left(2).toInt();
        const int minutes = digits.size() > 2 ? digits.mid(2).toInt() : 0;
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        zone = QTimeZone((offset[0] == u'-' ? -1 : 1) * (hours * 3600 + minutes * 60));
    }
    return CivilInstant(m, zone);
}

std::string InstantText(std::int64_t ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")).toStdString();
}

std::string UtcReceiveText(std::int64_t ms)
{
    std::string text = InstantText(ms).substr(0, 19);
    text[10] = ' ';
    return text;
}

}  // namespace nixa
