#include "live/red_alert.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <utility>

#include "export/list_line.h"

namespace nixa {

RedAlert::RedAlert(std::vector<std::string> command, const LimitTable& limits, std::shared_ptr<CommandSeam> commands,
                   double holdoffSeconds, std::function<std::int64_t()> clock)
    : m_command(std::move(command)),
      m_limits(limits),
      m_commands(std::move(commands)),
      m_holdoffMs(static_cast<std::int64_t>(std::llround(holdoffSeconds * 1000))),
      m_clock(std::move(clock))
{
    if (!m_clock) {
        m_clock = [] {
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
        };
    }
}

std::optional<std::string> RedAlert::beacon(const BeaconFrame& frame, const std::string& listLine,
                                            const std::string& recordPath)
{
    // Ended commands are collected at every beacon, whether or not their channel is red again.
    for (long& handle : m_running) {
        if (handle != 0 && !m_commands->running(handle))
            handle = 0;
    }

    const std::int64_t now = m_clock();
    const auto states = ChannelStates(frame, m_limits);
    std::vector<std::size_t> turned;
    std::string channels;
    long suppressed = 0;
    for (std::size_t i = 0; i < states.size(); ++i) {
        const bool red = states[i] == LimitState::Red;
        const bool turnedRed = red && !m_wasRed[i];
        m_wasRed[i] = red;
        if (!turnedRed)
            continue;
        const bool holdingOff = m_startedAt[i] && now - *m_startedAt[i] < m_holdoffMs;
        if (m_running[i] != 0 || holdingOff) {
            ++m_suppressed[i];
            continue;
        }
        turned.push_back(i);
        channels += (channels.empty() ? "" : ",") + std::to_string(i);
        suppressed += m_suppressed[i];
    }
    if (turned.empty())
        return std::nullopt;

    std::string rxTime;
    AppendListField(rxTime, frame.RxTime.view());
    CommandStart start;
    start.arguments = m_command;
    start.environment = {{"NIXA_CHANNEL", channels},
                         {"NIXA_RXTIME", rxTime},
                         {"NIXA_RECORD", recordPath},
                         {"NIXA_SUPPRESSED", std::to_string(suppressed)}};
    start.input = listLine;
    const CommandSeam::Started started = m_commands->start(start);
    if (started.handle <= 0)
        return "nixa-receive: --on-red: " + m_command.front() + " could not be started: " + std::strerror(started.error);

    for (const std::size_t i : turned) {
        m_running[i] = started.handle;
        m_startedAt[i] = now;
        m_suppressed[i] = 0;
    }
    return std::nullopt;
}

}  // namespace nixa
