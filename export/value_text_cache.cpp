#include "export/value_text_cache.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include "decoder/beacon_decoder.h"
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
    : m_style(style), m_mark(decimalMark), m_slots(static_cast<std::size_t>(kChannelCount) * 256),
      m_short(m_slots.size())
{
    for (std::size_t channel = 0; channel < kChannels.size(); ++channel) {
        const Scaling& scaling = kChannels[channel].value;
        m_scale[channel] = scaling.divisor / scaling.factor;
        m_shift[channel] = 0.5 - scaling.offset;
        for (int b = 0; b < 256; ++b)
            m_slots[channel * 256 + static_cast<std::size_t>(b)].value = scaling(static_cast<std::uint8_t>(b));
    }
}

std::string ValueTextCache::format(int channel, double value) const
{
    switch (m_style) {
    case Style::OneDecimal:
        return OneDecimalText(value, m_mark);
    case Style::Display:
        return DisplayText(channel, value, m_mark);
    case Style::Shortest:
        break;
    }
    char number[32];
    const auto result = std::to_chars(number, number + sizeof number, value);
    return std::string(number, result.ptr);
}

const ValueTextCache::Slot* ValueTextCache::slowSlot(int channel, double value)
{
    if (channel < 0 || channel >= kChannelCount) {
        m_other = format(channel, value);
        return nullptr;
    }
    const auto c = static_cast<std::size_t>(channel);
    const int b = RawByte(kChannels[c].value, value);
    if (b < 0) {
        m_other = format(channel, value);
        return nullptr;
    }
    return made(m_slots[c * 256 + static_cast<std::size_t>(b)], channel);
}

const ValueTextCache::Slot* ValueTextCache::made(Slot& slot, int channel)
{
    if (slot.size == 0) {
        const std::string fresh = format(channel, slot.value);
        if (fresh.empty() || fresh.size() > kMaxText) {
            m_other = fresh;
            return nullptr;
        }
        std::memcpy(slot.text.data(), fresh.data(), fresh.size());
        slot.size = static_cast<std::uint8_t>(fresh.size());
    }
    return &slot;
}

std::string_view ValueTextCache::text(int channel, double value)
{
    const Slot* made = slot(channel, value);
    return made ? std::string_view(made->text.data(), made->size) : std::string_view(m_other);
}

template <typename SlotOf>
void ValueTextCache::appendFields(std::string& out, char separator, Separator where, SlotOf slotOf)
{
    // Gathered on the stack and appended once. A slot's whole array is
    // copied, a fixed size the compiler inlines; the room past the last field
    // takes what lies beyond its text.
    char line[kChannelCount * (kMaxText + 1) + kMaxText];
    char* p = line;
    for (int i = 0; i < kChannelCount; ++i) {
        if (where == Separator::Before)
            *p++ = separator;
        if (const Slot* made = slotOf(i)) {
            std::memcpy(p, made->text.data(), kMaxText);
            p += made->size;
        } else {
            out.append(line, static_cast<std::size_t>(p - line));
            out += m_other;
            p = line;
        }
        if (where == Separator::After)
            *p++ = separator;
    }
    out.append(line, static_cast<std::size_t>(p - line));
}

void ValueTextCache::appendAll(std::string& out, const std::array<double, kChannelCount>& values, char separator,
                               Separator where)
{
    appendFields(out, separator, where, [&](int i) { return slot(i, values[static_cast<std::size_t>(i)]); });
}

void ValueTextCache::appendAll(std::string& out, const RawBeacon& beacon, char separator, Separator where)
{
    // A channel's value is its byte's, so the byte finds the text. Each short
    // text is copied whole, its length byte too, and the next field overwrites
    // what lies past it. A line with a text not among them is made by slots.
    char line[kChannelCount * (sizeof(ShortText) + 1)];
    char* p = line;
    for (std::size_t c = 0; c < kChannels.size(); ++c) {
        if (where == Separator::Before)
            *p++ = separator;
        const ShortText& known = m_short[c * 256 + beacon.channelByte(c)];
        if (known.size == 0) {
            appendBySlots(out, beacon, separator, where);
            return;
        }
        std::memcpy(p, &known, sizeof known);
        p += known.size;
        if (where == Separator::After)
            *p++ = separator;
    }
    out.append(line, static_cast<std::size_t>(p - line));
}

char* ValueTextCache::putAfter(char* at, const RawBeacon& beacon, char separator) const
{
    // Unrolled over the channel table, whose byte positions are constants.
    // Every text is read before anything is written: a store through char*
    // could alias the table, and each load would wait for the store before it.
    const ShortText* table = m_short.data();
    return [&]<std::size_t... C>(std::index_sequence<C...>) -> char* {
        const std::array<ShortText, sizeof...(C)> texts{table[C * 256 + beacon.bytes[kChannels[C].position - 1]]...};
        if (!((texts[C].size != 0) & ...))
            return nullptr;
        char* p = at;
        ((std::memcpy(p, &texts[C], sizeof(ShortText)), p += texts[C].size, *p++ = separator), ...);
        return p;
    }(std::make_index_sequence<kChannelCount>{});
}

void ValueTextCache::appendBySlots(std::string& out, const RawBeacon& beacon, char separator, Separator where)
{
    appendFields(out, separator, where, [&](int i) {
        const std::size_t at = static_cast<std::size_t>(i) * 256 + beacon.channelByte(static_cast<std::size_t>(i));
        const Slot* slot = made(m_slots[at], i);
        ShortText& known = m_short[at];
        if (slot && slot->size <= known.text.size()) {
            std::memcpy(known.text.data(), slot->text.data(), slot->size);
            known.size = slot->size;
        }
        return slot;
    });
}

}  // namespace nixa
