#pragma once

#include <array>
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
// that turned red, "1" or "1,5"), NIXA_RXTIME and NIXA_RECORD in its
// environment. A channel whose command still runs starts no other, so a burst
// of red beacons, however it flickers, never starts a command per frame.
class RedAlert {
public:
    RedAlert(std::vector<std::string> command, const LimitTable& limits, std::shared_ptr<CommandSeam> commands);

    // The beacon just decoded, its --list line with the limits field, and the
    // record log's path. A command that could not be started gives the message
    // for standard error; the alert goes on with the next beacon.
    std::optional<std::string> beacon(const BeaconFrame& frame, const std::string& listLine, const std::string& recordPath);

private:
    std::vector<std::string> m_command;
    LimitTable m_limits;
    std::shared_ptr<CommandSeam> m_commands;
    std::array<bool, kChannelCount> m_wasRed{};
    std::array<long, kChannelCount> m_running{};  // the handle of the channel's command, 0 for none
};

}  // namespace nixa
