#include "decoder/limits.h"

#include <charconv>
#include <cmath>

#include "decoder/value_text.h"

namespace nixa {

LimitState StateOf(double value, const Limits& limits)
{
    if (value < limits.redLow || value > limits.redHigh)
        return LimitState::Red;
    if (value < limits.yellowLow || value > limits.yellowHigh)
        return LimitState::Yellow;
    return LimitState::InLimits;
}

LimitState StateOf(const LimitTable& table, int channel, double value)
{
    if (channel < 0 || channel >= kChannelCount)
        return LimitState::InLimits;
    const std::optional<Limits>& limits = table[static_cast<std::size_t>(channel)];
    return limits ? StateOf(value, *limits) : LimitState::InLimits;
}

std::array<LimitState, kChannelCount> ChannelStates(const BeaconFrame& frame, const LimitTable& table)
{
    std::array<LimitState, kChannelCount> states{};
    for (int i = 0; i < kChannelCount; ++i)
        states[static_cast<std::size_t>(i)] = StateOf(table, i, frame.Value[static_cast<std::size_t>(i)]);
    return states;
}

bool AnyRed(const BeaconFrame& frame, const LimitTable& table)
{
    for (const LimitState state : ChannelStates(frame, table)) {
        if (state == LimitState::Red)
            return true;
    }
    return false;
}

std::string LimitsField(const BeaconFrame& frame, const LimitTable& table)
{
    std::string field;
    const auto states = ChannelStates(frame, table);
    for (int i = 0; i < kChannelCount; ++i) {
        const LimitState state = states[static_cast<std::size_t>(i)];
        if (state == LimitState::InLimits)
            continue;
        if (!field.empty())
            field += ',';
        field += std::to_string(i);
        field += state == LimitState::Red ? ":red" : ":yellow";
    }
    return field.empty() ? "ok" : field;
}

std::string LimitText(int channel, double limit, char decimalMark)
{
    const ValueForm form = kChannels[static_cast<std::size_t>(channel)].form;
    // Whole numbers as the box shows them; a hexadecimal box shows no negative numbers.
    const bool whole = std::trunc(limit) == limit && std::fabs(limit) < 1e15;
    if ((form == ValueForm::Whole && whole) || (form == ValueForm::Hex && whole && limit >= 0))
        return DisplayText(channel, limit, decimalMark);

    // The shortest text that reads back as the same number: a limit is never shown rounded.
    char buffer[512];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, limit + 0.0, std::chars_format::fixed);
    std::string text(buffer, result.ec == std::errc() ? result.ptr : buffer);
    const auto point = text.find('.');
    if (point != std::string::npos)
        text[point] = decimalMark;
    else if (form == ValueForm::OneDecimal)
        text += std::string(1, decimalMark) + "0";
    return text;
}

std::string LimitsText(int channel, const Limits& limits, char decimalMark)
{
    return "red " + LimitText(channel, limits.redLow, decimalMark) + " .. " +
           LimitText(channel, limits.redHigh, decimalMark) + ", yellow " +
           LimitText(channel, limits.yellowLow, decimalMark) + " .. " +
           LimitText(channel, limits.yellowHigh, decimalMark);
}

}  // namespace nixa
