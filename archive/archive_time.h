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

// The instant (milliseconds since 1970 UTC) of a receive-time frame: a 0x09
// frame's own count, or a text "yyyy-mm-dd hh:mm:ss[.zzz]" after the command
// byte, in the zone given. Nothing when the frame holds no such time.
std::optional<std::int64_t> ReceiveInstant(const std::uint8_t* frame, std::size_t length, const QTimeZone& zone);

// An ISO 8601 time as the command line gives it: "2017-05-29T11:00:00Z",
// "2017-05-29 11:00", "2017-05-29" (its midnight); UTC unless it carries an offset.
std::optional<std::int64_t> ParseTimeArgument(std::string_view text);

// "2017-05-29T11:00:00.000Z".
std::string InstantText(std::int64_t ms);

}  // namespace nixa
