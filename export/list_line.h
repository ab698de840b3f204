#pragma once

#include <QLocale>

#include <string>
#include <string_view>

#include "decoder/beacon_frame.h"
#include "decoder/limits.h"
#include "decoder/locale_texts.h"
#include "export/value_text_cache.h"

namespace nixa {

// How --list lines show bytes that would break them, for the programs' help.
inline constexpr char kListEscapesHelp[] =
    "A byte below 0x20 (tab included) or 0x7F inside a field is written as \\x and\n"
    "two lower-case hex digits (\\x1b), a backslash as \\\\, so one line is one beacon.\n";

// A field's bytes as they are, except those that would end the line, split the
// field or reach a terminal as a control sequence: those as \xHH, a backslash as \\.
void AppendListField(std::string& out, std::string_view field);

// Appends one beacon as a tab-separated line ending in "\n": its number, RX time,
// OBC time and the eleven channel values as the window shows them; with limits,
// a fifteenth field: "ok" or the channels out of limits ("1:red,5:yellow").
void AppendListLine(std::string& out, int number, const BeaconFrame& frame, const QLocale& locale, char decimalMark,
                    const LimitTable* limits = nullptr);

// AppendListLine for beacon after beacon: the locale's formats are looked up
// once and each value text is made once per run.
class ListLines {
public:
    ListLines(const QLocale& locale, char decimalMark);

    void append(std::string& out, int number, const BeaconFrame& frame, const LimitTable* limits = nullptr);

private:
    ObcTimeTexts m_times;
    ValueTextCache m_values;
};

}  // namespace nixa
