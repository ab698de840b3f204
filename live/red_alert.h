#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "decoder/beacon_frame.h"
#include "decoder/limits.h"
#include "base/command_seam.h"

namespace nixa {

// nixa-receive --on-red: the command is started each time a beacon is red on a
// channel that was not red in the beacon before, with the beacon's --list line
// (limits field included) on its standard input and NIXA_CHANNEL (the channels
// that turned red, "1" or "1,5"), NIXA_RXTIME (escaped as in the line),
// NIXA_RECORD and NIXA_SUPPRESSED in its environment. A channel whose command
// still runs starts no other, and after a start the channel starts none for
// the hold-off either, so a value hovering at its limit never starts a command
// per flicker; NIXA_SUPPRESSED counts the red turns held back meanwhile.
class RedAlert {
public:
    static constexpr double kDefaultHoldoffSeconds = 600;

    // clock: milliseconds on a steady clock; the real one unless a test gives its own.
    RedAlert(std::vector<std::string> command, const LimitTable& limits, std::shared_ptr<CommandSeam> commands,
             double holdoffSeconds = kDefaultHoldoffSeconds, std::function<std::int64_t()> clock = {});

    // The beacon just decoded, its --list line with the limits field, and the
    // record log's path. A command that could not be started gives the message
    // for standard error; the alert goes on with the next beacon.
    std::optional<std::string> beacon(const BeaconFrame& frame, const std::string& listLine, const std::string& recordPath);

private:
    std::vector<std::string> m_command;
    LimitTable m_limits;
    std::shared_ptr<CommandSeam> m_commands;
    std::int64_t m_holdoffMs;
    std::function<std::int64_t()> m_clock;
    std::array<bool, kChannelCount> m_wasRed{};
    std::array<long, kChannelCount> m_running{};  // the handle of the channel's command, 0 for none
    std::array<std::optional<std::int64_t>, kChannelCount> m_startedAt{};
    std::array<long, kChannelCount> m_suppressed{};  // red turns held back since the last start
};

}  // namespace nixa
