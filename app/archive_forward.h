#pragma once

#include <optional>
#include <string>

#include "archive/archive.h"
#include "live/forward_settings.h"

namespace nixa {

struct ConfigSettings;

// The station's settings for forward URL, checked as nixa-receive --forward
// checks them; nothing, with error set for a usage error, when they fail.
std::optional<ForwardSettings> ArchiveForwardSettings(const ConfigSettings& config, const std::string& url, std::string& error);

// nixa-archive forward: the receptions of one station in a range that a
// telemetry server has not confirmed, sent to it one by one as the live
// forwarder sends them (the same form, refusals and retries), each confirmed
// in the archive when the server delivered or refused it. Lines go to standard
// error; the exit status comes back. It lives in app/ because it joins the
// archive and live forwarding, neither of which may include the other.
int ForwardArchived(Archive& archive, const ForwardSettings& settings, const std::string& station, const TimeRange& range);

}  // namespace nixa
