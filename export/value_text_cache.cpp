#include "export/value_text_cache.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "decoder/value_text.h"

namespace nixa {

namespace {

// The byte whose scaled value is exactly `value` on this channel, or -1.
int RawByte(const Scaling& scaling, double value)
{
    if (!std::isfinite(value))
        return -1;
    const double guess = std::round(value * scaling.divisor / scaling.factor - scaling.offset);
    if (!(guess >= 0 && guess <= 255))
        return -1;
    const auto b = static_cast<std::uint8_t>(guess);
    // Bit for bit, so that -0.0 or a value a rounding away never borrows a slot.
    return std::bit_cast<std::uint64_t>(scaling(b)) == std::bit_cast<std::uint64_t>(value) ? b : -1;
}

}  // namespace

ValueTextCache::ValueTextCache(Style style, char decimalMark)
    : m_style(style), m_mark(decimalMark), m_slots(static_cast<std::size_t>(kChannelCount) * 256)
{
}

std::string ValueTextCache::format(int channel, double value) const
{
    return m_style == Style::OneDecimal ? OneDecimalText(value, m_mark) : DisplayText(channel, value, m_mark);
}

std::string_view ValueTextCache::text(int channel, double value)
{
    const int b = channel >= 0 && channel < kChannelCount ? RawByte(kChannels[static_cast<std::size_t>(channel)].value, value) : -1;
    if (b < 0) {
        m_other = format(channel, value);
        return m_other;
    }
    Slot& slot = m_slots[static_cast<std::size_t>(channel) * 256 + static_cast<std::size_t>(b)];
    if (slot.size == 0) {
        const std::string fresh = format(channel, value);
        if (fresh.empty() || fresh.size() > kMaxText) {
            m_other = fresh;
            return m_other;
        }
        std::memcpy(slot.text.data(), fresh.data(), fresh.size());
        slot.size = static_cast<std::uint8_t>(fresh.size());
    }
    return {slot.text.data(), slot.size};
}

}  // namespace nixa
