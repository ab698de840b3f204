#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "decoder/beacon_decoder.h"
#include "decoder/beacon_frame.h"
#include "decoder/limits.h"
#include "export/value_text_cache.h"

namespace nixa {

// Where the satellite stood for the receiving station, when the orbit is
// known: degrees, and whether it was in the Earth's shadow.
struct SkyFields {
    double elevation = 0;
    double azimuth = 0;
    std::string_view sunlight;  // "sunlit", "penumbra" or "umbra"
};

// The CSV header of nixa-export --times: "n;rx_time_utc;obc_time_utc;" and each
// channel's caption with its unit in brackets ("Batt Voltage [V];"), CR LF.
// withStation adds "station;" after the times, for beacons read from an archive.
// withSky adds "elevation;azimuth;sunlight;" after the values.
std::string TimedCsvHeader(bool withStation = false, bool withSky = false);

// One CSV line of --times for beacon number n (counted from 1): n, the receive
// instant rxMs and the on-board time in ISO 8601 UTC (IsoUtcMsText: with
// milliseconds where the instant has any; empty when unknown), then the same
// one-decimal values as the plain CSV; every field ends in ";", the line in CR LF.
// A station, when given, is a field of its own after the times, quoted when it
// holds a ";", a quote or a line break. With sky, the three fields of the sky
// after the values, in two decimals with the values' mark; empty when unknown.
void AppendTimedCsvLine(std::string& out, int n, const BeaconFrame& frame, std::optional<std::int64_t> rxMs, ValueTextCache& texts,
                        const std::string_view* station = nullptr, const std::optional<SkyFields>* sky = nullptr);
// The same straight from a beacon's bytes and its rxMs, with nothing decoded.
void AppendTimedCsvLine(std::string& out, int n, const RawBeacon& beacon, ValueTextCache& texts,
                        const std::optional<SkyFields>* sky = nullptr);

// One JSON Lines object of --json: n, rx_time_utc (the instant rxMs) and
// obc_time_utc as --times has them (or null), path, text, values (the eleven
// values in full precision, "." whatever the locale) and, with limits,
// "limits": "ok" or the channels out of limits, and with a sky its
// "elevation", "azimuth" (two decimals) and "sunlight". Log bytes become the
// characters U+0000..U+00FF, written in UTF-8.
void AppendJsonLine(std::string& out, int n, const BeaconFrame& frame, std::optional<std::int64_t> rxMs,
                    const LimitTable* limits = nullptr, const SkyFields* sky = nullptr);

// The instant the window gives a record: its receive time text read as UTC.
std::optional<std::int64_t> TextReceiveMs(const BeaconFrame& frame);

}  // namespace nixa
