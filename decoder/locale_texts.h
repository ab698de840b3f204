#pragma once

#include <QLocale>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "decoder/beacon_decoder.h"

namespace nixa {

// The locale's decimal mark as one 8-bit character; "." where it has none.
char DecimalMark(const QLocale& locale);

// The locale's short date, a blank and its time with seconds (no time-zone
// name); the date alone at exactly 00:00:00.
QString DateTimeText(const CivilDateTime& time, const QLocale& locale);

// The on-board clock time of a record as text, or empty.
QString ObcTimeText(const BeaconFrame& frame, const QLocale& locale);

// ObcTimeText of many records in turn, as local 8-bit bytes: the locale's
// time format is looked up once, and a date's text is made once for the
// records that share it.
class ObcTimeTexts {
public:
    explicit ObcTimeTexts(const QLocale& locale);

    // Valid until the next call.
    const std::string& text(const BeaconFrame& frame);

private:
    QLocale m_locale;
    QString m_timeFormat;
    bool m_any = false;
    std::uint32_t m_seconds = 0;
    std::string m_text;
    CivilDateTime m_day{0, 0, 0};  // no real date: the first record makes its text
    std::string m_dayText;
    // The time's text by second of the day, made on first use: a log of more
    // than a day asks for each one again and again. Slots of a length byte (0:
    // not made) and the text; a text too long for one is made each time. The
    // table starts zeroed and untouched, so memory is taken only by the seconds
    // used.
    static constexpr std::size_t kTimeSlot = 16;
    struct FreeBytes {
        void operator()(std::uint8_t* bytes) const { std::free(bytes); }
    };
    std::unique_ptr<std::uint8_t[], FreeBytes> m_timeSlots;
};

// A text made from log bytes, one character per byte (byte n is U+00nn).
inline QString BytesToDisplay(std::string_view bytes)
{
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// The same for a label of one line: a byte below 0x20 or 0x7F shows as "\x"
// and two hex digits, as nixa-export --list writes it, so that a line end or a
// NUL in a log cannot cut the label short or push the rest out of sight.
QString OneLineDisplay(std::string_view bytes);

}  // namespace nixa
