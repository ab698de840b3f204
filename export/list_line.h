#pragma once

#include <QLocale>

#include <string>

#include "decoder/beacon_frame.h"

namespace nixa {

// How --list lines show bytes that would break them, for the programs' help.
inline constexpr char kListEscapesHelp[] =
    "A byte below 0x20 (tab included) or 0x7F inside a field is written as \\x and\n"
    "two lower-case hex digits (\\x1b), a backslash as \\\\, so one line is one beacon.\n";

// Appends one beacon as a tab-separated line ending in "\n": its number, RX time,
// OBC time and the eleven channel values as the window shows them.
void AppendListLine(std::string& out, int number, const BeaconFrame& frame, const QLocale& locale, char decimalMark);

}  // namespace nixa
