#pragma once

#include <QTimeZone>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nixa {

// The zone of text receive times: conf.ini RX_TIME_ZONE, an IANA name or
// "local"; UTC when unset. Nothing for a name no zone has.
std::optional<QTimeZone> ReceiveTimeZone(const std::optional<std::string>& name);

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

// The instant (milliseconds since 1970 UTC) of a timestamp frame: a 0x09
// frame's own count, or a text as ReadReceiveClock takes it after the command
// byte (blanks before it skipped), in the zone given. Nothing when the frame
// holds no such time. The one reader of receive instants for the archive and
// forwarding.
std::optional<std::int64_t> ReceiveInstant(const std::uint8_t* frame, std::size_t length, const QTimeZone& zone);

}  // namespace nixa
