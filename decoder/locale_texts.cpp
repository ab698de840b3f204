#include "decoder/locale_texts.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <cstring>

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

// The locale's short date with every two-digit year ("yy") made four-digit,
// so that 2036 and 1936 do not read alike.
QString ShortDateFormatWithCentury(const QLocale& locale)
{
    const QString format = locale.dateFormat(QLocale::ShortFormat);
    QString result;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == u'\'')
            quoted = !quoted;
        if (quoted || c != u'y') {
            result.append(c);
            continue;
        }
        qsizetype run = 1;
        while (i + run < format.size() && format.at(i + run) == u'y')
            ++run;
        result += QString(run == 2 ? 4 : run, u'y');
        i += run - 1;
    }
    return result;
}

QString DateText(const CivilDateTime& time, const QLocale& locale)
{
    return locale.toString(QDate(time.year, time.month, time.day), ShortDateFormatWithCentury(locale));
}

constexpr std::size_t kSecondsPerDay = 24 * 60 * 60;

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

QString OneLineDisplay(std::string_view bytes)
{
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F)
            text += QStringLiteral("\\x%1").arg(b, 2, 16, QLatin1Char('0'));
        else
            text += QChar(b);
    }
    return text;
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
    // Local 8-bit text is UTF-8 here, so the parts convert apart as the whole would.
    const CivilDateTime day{time->year, time->month, time->day};
    if (!(day == m_day)) {
        m_day = day;
        m_dayText = DateText(*time, m_locale).toLocal8Bit().toStdString();
    }
    m_text = m_dayText;
    if (!AtMidnight(*time)) {
        if (!m_timeSlots)
            m_timeSlots.reset(static_cast<std::uint8_t*>(std::calloc(kSecondsPerDay, kTimeSlot)));
        const auto second = static_cast<std::size_t>(time->hour * 3600 + time->minute * 60 + time->second);
        m_text += ' ';
        std::uint8_t* slot = m_timeSlots ? m_timeSlots.get() + second * kTimeSlot : nullptr;
        if (slot && slot[0] != 0) {
            m_text.append(reinterpret_cast<const char*>(slot + 1), slot[0]);
        } else {
            const QByteArray made = TimeText(*time, m_locale, m_timeFormat).toLocal8Bit();
            m_text.append(made.constData(), static_cast<std::size_t>(made.size()));
            if (slot && made.size() > 0 && static_cast<std::size_t>(made.size()) < kTimeSlot) {
                slot[0] = static_cast<std::uint8_t>(made.size());
                std::memcpy(slot + 1, made.constData(), static_cast<std::size_t>(made.size()));
            }
        }
    }
    return m_text;
}

}  // namespace nixa
