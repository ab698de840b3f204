#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "decoder/beacon_frame.h"

namespace nixa {

// Seconds since 1970-01-01 00:00:00 UTC.
using UtcSeconds = std::int64_t;

// A receive time text "yyyy-mm-dd hh:mm:ss" read as UTC, in whole seconds:
// where the window places a beacon by the text it shows. Nothing for any other
// text (empty, shorter, or no real date), so such a beacon has no place in time.
std::optional<UtcSeconds> ReceiveUtcSeconds(std::string_view rxTime);
inline std::optional<UtcSeconds> ReceiveUtcSeconds(const BeaconFrame& frame) { return ReceiveUtcSeconds(frame.RxTime.view()); }

// The on-board clock's instant of a record (its count is from 2000-01-01 00:00:00 UTC).
UtcSeconds ObcInstant(std::uint32_t obcSeconds);
inline UtcSeconds ObcInstant(const BeaconFrame& frame) { return ObcInstant(frame.ObcSeconds); }

// ISO 8601 in UTC: "2017-05-29T11:16:00Z".
std::string IsoUtcText(UtcSeconds seconds);
// The same of milliseconds since 1970, with them where the instant has any:
// "2017-05-29T11:16:00.250Z", and "2017-05-29T11:16:00Z" on a whole second.
std::string IsoUtcMsText(std::int64_t ms);

// IsoUtcMsText appended, for a column of instants written one after another
// (an export's receive or on-board times): the date's text is made once a
// day, the time of day digit by digit.
class IsoUtcColumn {
public:
    // At most kMaxText characters.
    static constexpr std::size_t kMaxText = 40;

    void append(std::string& out, std::int64_t ms);
    // The same into text, with room for kMaxText; the end of what was written.
    char* write(char* text, std::int64_t ms);

private:
    std::int64_t m_day = std::numeric_limits<std::int64_t>::min();
    std::array<char, 11> m_date{};  // "yyyy-mm-ddT"
};

}  // namespace nixa
