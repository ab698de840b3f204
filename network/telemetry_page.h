#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "decoder/result.h"
#include "network/telemetry_frame.h"

namespace nixa {

// An instant as the database writes it: ISO 8601, "T" or a blank between date
// and time, a fraction of any length, then "Z", "+00:00", "+0000", "+00" or
// another offset. zoneless is set for a time without any: taken as UTC.
std::optional<std::int64_t> ParseTelemetryTime(std::string_view text, bool* zoneless = nullptr);

// The time the other way, as a query parameter: "2017-05-29T11:16:00Z", with
// ".120" before the "Z" when there are milliseconds.
QString TelemetryTimeText(std::int64_t ms);

// Hexadecimal digits in either case, two a byte; nothing for any other text.
std::optional<QByteArray> FrameFromHex(std::string_view hex);

// Why a result was skipped; the same words for every result alike, so that a
// thousand of them make one line.
namespace skipped {
inline constexpr char kNoFrame[] = "without a frame";
inline constexpr char kOddHex[] = "with a frame of odd length";
inline constexpr char kNotHex[] = "with a frame that is not hexadecimal";
inline constexpr char kNoTime[] = "without a timestamp";
inline constexpr char kBadTime[] = "with a timestamp that is not ISO 8601";
inline constexpr char kNotObject[] = "that are not objects";
}  // namespace skipped

// One page of the telemetry list.
struct TelemetryPage {
    std::vector<TelemetryFrame> frames;
    // The next page, as the page names it (perhaps relative); empty on the last.
    QString next;
    // Results that could not be taken, by reason (one of skipped::k...).
    std::map<QString, int> skipped;
    // Results whose timestamp had no zone: taken as UTC.
    int zoneless = 0;
};

// The page's body is either an object {"next": URL or null, "previous": ...,
// "results": [...]}, or a bare list whose next page is in the Link header
// (`<URL>; rel="next"`). A body that is neither fails with the reason.
Result<TelemetryPage> ParseTelemetryPage(const QByteArray& body, const QByteArray& linkHeader);

// The URL of rel="next" in a Link header; empty when there is none.
QString NextLink(const QByteArray& linkHeader);

// A line for a person about a body that was not what was asked for: its first
// bytes, control bytes blanked.
QString BodyStart(const QByteArray& body);

}  // namespace nixa
