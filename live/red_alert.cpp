#include "live/red_alert.h"

#include <cstring>
#include <utility>

namespace nixa {

RedAlert::RedAlert(std::vector<std::string> command, const LimitTable& limits, std::shared_ptr<CommandSeam> commands)
    : m_command(std::move(command)), m_limits(limits), m_commands(std::move(commands))
{
}

std::optional<std::string> RedAlert::beacon(const BeaconFrame& frame, const std::string& listLine,
                                            const std::string& recordPath)
{
    // Ended commands are collected at every beacon, whether or not their channel is red again.
    for (long& handle : m_running) {
        if (handle != 0 && !m_commands->running(handle))
            handle = 0;
    }

    const auto states = ChannelStates(frame, m_limits);
    std::vector<std::size_t> turned;
    std::string channels;
    for (std::size_t i = 0; i < states.size(); ++i) {
        const bool red = states[i] == LimitState::Red;
        const bool turnedRed = red && !m_wasRed[i];
        m_wasRed[i] = red;
        if (!turnedRed || m_running[i] != 0)
            continue;
        turned.push_back(i);
        channels += (channels.empty() ? "" : ",") + std::to_string(i);
    }
    if (turned.empty())
        return std::nullopt;

    CommandStart start;
    start.arguments = m_command;
    start.environment = {{"NIXA_CHANNEL", channels}, {"NIXA_RXTIME", frame.RxTime.str()}, {"NIXA_RECORD", recordPath}};
    start.input = listLine;
    const CommandSeam::Started started = m_commands->start(start);
    if (started.handle <= 0)
        return "nixa-receive: --on-red: " + m_command.front() + " could not be started: " + std::strerror(started.error);

    for (const std::size_t i : turned)
        m_running[i] = started.handle;
    return std::nullopt;
}

}  // namespace nixa
