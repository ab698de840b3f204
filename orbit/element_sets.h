#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "decoder/result.h"
#include "orbit/elements.h"

namespace nixa::orbit {

// The sets a file holds, and one line per set refused ("sats.tle:14: line 2: checksum 7 does not match the line's 3").
struct ElementFile {
    std::vector<ElementSet> sets;
    std::vector<std::string> refused;
};

// The check digit of a two-line element line: its first 68 columns' digits
// summed, a "-" counting one, modulo 10.
int TwoLineChecksum(std::string_view line);

// One set from its two lines (and its name, if any). Failures name the line:
// "line 2: checksum 7 does not match the line's 3".
Result<ElementSet> ParseTwoLineSet(std::string_view line1, std::string_view line2, std::string_view name = {});

// Every set in a two-line file, with or without name lines; lines starting
// with "#" are remarks. Messages start "<source>:<line number>: ".
ElementFile ParseTwoLineFile(std::string_view text, std::string_view source);

// Whether an element set's values can describe an orbit; why not, if not.
Result<> CheckElementValues(const ElementSet& set);

// An ISO 8601 UTC instant (2026-03-01T12:00:00Z, fractions allowed, the Z
// optional) in days since 1949 December 31 0h.
Result<double> ParseEpoch(std::string_view text);

// The set in force at an instant (days since 1949 December 31) for a
// catalogue number (0: any): the latest epoch not after it, else the earliest.
const ElementSet* SetInForce(const std::vector<ElementSet>& sets, long long catalogNumber, double epoch);

}  // namespace nixa::orbit
