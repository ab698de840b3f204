#pragma once

#include <QTimeZone>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nixa {

// An ISO 8601 time as the command line gives it: "2017-05-29T11:00:00Z",
// "2017-05-29 11:00", "2017-05-29" (its midnight); UTC unless it carries an offset.
std::optional<std::int64_t> ParseTimeArgument(std::string_view text);

// "2017-05-29T11:00:00.000Z".
std::string InstantText(std::int64_t ms);
// "2017-05-29 11:00:00": an instant as a UTC receive-time text, so --json and
// --times give the instant the import stored, whatever zone the log's own text was in.
std::string UtcReceiveText(std::int64_t ms);

}  // namespace nixa
