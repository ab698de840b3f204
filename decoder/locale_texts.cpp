#include "decoder/locale_texts.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

namespace nixa {

namespace {

// The long time format without its time-zone fields ("t" outside quotes),
// since an on-board clock time has no zone.
QString TimeFormatWithoutZone(const QLocale& locale)
{
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString result;
    bool quoted = false;
    for (QChar c : format) {
        if (c == u'\'')
            quoted = !quoted;
        if (!quoted && c == u't')
            continue;
        result.append(c);
    }
    return result.simplified();
}

QString DateText(const CivilDateTime& time, const QLocale& locale)
{
    return locale.toString(QDate(time.year, time.month, time.day), QLocale::ShortFormat);
}

bool AtMidnight(const CivilDateTime& time) { return time.hour == 0 && time.minute == 0 && time.second == 0; }

QString TimeText(const CivilDateTime& time, const QLocale& locale, const QString& format)
{
    return locale.toString(QTime(time.hour, time.minute, time.second), format);
}

}  // namespace

char DecimalMark(const QLocale& locale)
{
    const QString mark = locale.decimalPoint();
    if (mark.size() == 1 && mark.at(0).unicode() < 256)
        return static_cast<char>(mark.at(0).unicode());
    return '.';
}

QString DateTimeText(const CivilDateTime& time, const QLocale& locale)
{
    QString text = DateText(time, locale);
    if (!AtMidnight(time)) {
        text += u' ';
        text += TimeText(time, locale, TimeFormatWithoutZone(locale));
    }
    return text;
}

QString ObcTimeText(const BeaconFrame& frame, const QLocale& locale)
{
    const auto time = ObcToDate(static_cast<double>(frame.ObcSeconds));
    return time ? DateTimeText(*time, locale) : QString();
}

ObcTimeTexts::ObcTimeTexts(const QLocale& locale) : m_locale(locale), m_timeFormat(TimeFormatWithoutZone(locale)) {}

const std::string& ObcTimeTexts::text(const BeaconFrame& frame)
{
    if (m_any && frame.ObcSeconds == m_seconds)
        return m_text;
    m_any = true;
    m_seconds = frame.ObcSeconds;
    const auto time = ObcToDate(static_cast<double>(frame.ObcSeconds));
    if (!time) {
        m_text.clear();
        return m_text;
    }
    const CivilDateTime day{time->year, time->month, time->day};
    if (!(day == m_day)) {
        m_day = day;
        m_dayText = DateText(*time, m_locale);
    }
    QString text = m_dayText;
    if (!AtMidnight(*time)) {
        text += u' ';
        text += TimeText(*time, m_locale, m_timeFormat);
    }
    m_text = text.toLocal8Bit().toStdString();
    return m_text;
}

}  // namespace nixa
