#pragma once

#include <string>
#include <string_view>

#include "decoder/beacon_frame.h"
#include "decoder/limits.h"
#include "export/value_text_cache.h"

namespace nixa {

// The CSV header of nixa-export --times: "n;rx_time_utc;obc_time_utc;" and each
// channel's caption with its unit in brackets ("Batt Voltage [V];"), CR LF.
// withStation adds "station;" after the times, for beacons read from an archive.
std::string TimedCsvHeader(bool withStation = false);

// One CSV line of --times for beacon number n (counted from 1): n, the receive
// and on-board times in ISO 8601 UTC (empty when unknown), then the same
// one-decimal values as the plain CSV; every field ends in ";", the line in CR LF.
// A station, when given, is a field of its own after the times, quoted when it
// holds a ";", a quote or a line break.
void AppendTimedCsvLine(std::string& out, int n, const BeaconFrame& frame, ValueTextCache& texts,
                        const std::string_view* station = nullptr);

// One JSON Lines object of --json: n, rx_time_utc and obc_time_utc (or null),
// path, text, values (the eleven values in full precision, "." whatever the
// locale) and, with limits, "limits": "ok" or the channels out of limits.
// Log bytes become the characters U+0000..U+00FF, written in UTF-8.
void AppendJsonLine(std::string& out, int n, const BeaconFrame& frame, const LimitTable* limits = nullptr);

}  // namespace nixa
