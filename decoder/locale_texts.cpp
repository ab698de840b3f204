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
    const QDate date(time.year, time.month, time.day);
    QString text = locale.toString(date, QLocale::ShortFormat);
    if (time.hour != 0 || time.minute != 0 || time.second != 0) {
        text += u' ';
        text += locale.toString(QTime(time.hour, time.minute, time.second), TimeFormatWithoutZone(locale));
    }
    return text;
}

QString ObcTimeText(const BeaconFrame& frame, const QLocale& locale)
{
    const auto time = ObcToDate(static_cast<double>(frame.ObcSeconds));
    return time ? DateTimeText(*time, locale) : QString();
}

}  // namespace nixa
