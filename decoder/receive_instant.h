#pragma once

#include <QTimeZone>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "decoder/result.h"

namespace nixa {

// The zone of text receive times: conf.ini RX_TIME_ZONE, a zone of the
// system's zone database (Europe/Berlin, Etc/UTC, CET) or "local"; UTC when
// unset. Any other name fails ("conf.ini: RX_TIME_ZONE: no time zone is named
// 'Berlin'"), also one that Qt would take as a rule without offset and so as UTC.
Result<QTimeZone> ReceiveTimeZone(const std::optional<std::string>& name);

// A receive time's date and time of day at the start of a text:
// "yyyy-mm-dd hh:mm:ss" (a 'T' for the blank allowed), then optionally '.' or
// ',' and one to three digits of the second. Nothing for any other text or a
// date or time that does not exist.
struct ReceiveClock {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
    std::size_t length = 0;  // the characters read
    bool blank = true;       // a blank, not a 'T', between date and time
    bool fraction = false;   // with a fraction of the second
};
std::optional<ReceiveClock> ReadReceiveClock(std::string_view text);

// The instant of a timestamp frame in milliseconds since 1970 UTC: a 0x09
// frame's own count, or a text as ReadReceiveClock takes it after the command
// byte (blanks before it skipped), in the zone given. Nothing when the frame
// holds no such time, or one before 1970 or after 9999. The one reader of
// receive instants for every program: exports, the archive and forwarding.
std::optional<std::int64_t> ReceiveUtcMs(const std::uint8_t* frame, std::size_t length, const QTimeZone& zone);

}  // namespace nixa
