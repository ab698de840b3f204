#pragma once

#include <QLocale>
#include <QString>

#include "decoder/beacon_decoder.h"

namespace nixa {

// The locale's decimal mark as one 8-bit character; "." where it has none.
char DecimalMark(const QLocale& locale);

// The locale's short date, a blank and its time with seconds (no time-zone
// name); the date alone at exactly 00:00:00.
QString DateTimeText(const CivilDateTime& time, const QLocale& locale);

// The on-board clock time of a record as text, or empty.
QString ObcTimeText(const BeaconFrame& frame, const QLocale& locale);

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
