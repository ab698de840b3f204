#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/beacon_layout.h"

namespace nixa {

struct RawBeacon;

// Value texts remembered per channel and raw byte. Every value the decoder
// stores comes from one byte through its channel's scaling, so 256 slots a
// channel hold every text a run needs and no two values ever share a slot.
// Any other value (none the decoder makes) is formatted afresh each time.
class ValueTextCache {
public:
    enum class Style {
        OneDecimal,  // OneDecimalText on every channel, as the CSV has it
        Display,     // DisplayText, as the value boxes and --list show it
        Shortest,    // the shortest text that reads back as the same double, "." whatever the mark: --json
    };

    ValueTextCache(Style style, char decimalMark);
    char mark() const { return m_mark; }

    // Valid until the next call.
    std::string_view text(int channel, double value);

    // The texts of all eleven values, each with the separator after it, or
    // before it: a line's fields in one go.
    enum class Separator { After, Before };
    void appendAll(std::string& out, const std::array<double, kChannelCount>& values, char separator, Separator where);
    // The same straight from a beacon's channel bytes, with no value to find a slot by.
    void appendAll(std::string& out, const RawBeacon& beacon, char separator, Separator where);

    // The room putAfter may fill.
    static constexpr std::size_t kShortLineRoom = kChannelCount * (8 + 1);
    // The eleven texts of the beacon's bytes, each with the separator after
    // it, written at `at` (kShortLineRoom bytes of room, some past the end
    // scribbled on): the end of the fields, or nullptr when some text is not
    // at hand that way (appendAll makes it).
    char* putAfter(char* at, const RawBeacon& beacon, char separator) const;

private:
    static constexpr std::size_t kMaxText = 23;

    struct Slot {
        double value = 0;       // the channel's value of this byte
        std::uint8_t size = 0;  // 0: not made yet; no value text is empty
        std::array<char, kMaxText> text{};
    };

    // The value's slot with its text made, or none: then the text is in m_other.
    const Slot* slot(int channel, double value)
    {
        // A guess by one multiplication, taken only when its byte's value is
        // the value bit for bit and its text is made; else the slow way decides.
        if (channel >= 0 && channel < kChannelCount) {
            const auto c = static_cast<std::size_t>(channel);
            const double guess = value * m_scale[c] + m_shift[c];
            if (guess >= 0 && guess < 256) {
                const Slot& slot = m_slots[c * 256 + static_cast<std::size_t>(guess)];
                if (slot.size != 0 && std::bit_cast<std::uint64_t>(slot.value) == std::bit_cast<std::uint64_t>(value))
                    return &slot;
            }
        }
        return slowSlot(channel, value);
    }
    const Slot* slowSlot(int channel, double value);
    // The slot with its text made, or none when the text does not fit: then it is in m_other.
    const Slot* made(Slot& slot, int channel);
    template <typename SlotOf>
    void appendFields(std::string& out, char separator, Separator where, SlotOf slotOf);
    void appendBySlots(std::string& out, const RawBeacon& beacon, char separator, Separator where);
    std::string format(int channel, double value) const;

    Style m_style;
    char m_mark;
    std::vector<Slot> m_slots;  // kChannelCount x 256
    // The short texts again, eight bytes each with the length last, for lines
    // made from channel bytes: a table this small stays in the nearest cache.
    struct ShortText {
        std::array<char, 7> text{};
        std::uint8_t size = 0;  // 0: not made yet, or longer than its room
    };
    static_assert(sizeof(ShortText) == 8);
    std::vector<ShortText> m_short;  // kChannelCount x 256
    // From a value back towards its byte: value * divisor / factor - offset, and a half to round.
    std::array<double, kChannelCount> m_scale{};
    std::array<double, kChannelCount> m_shift{};
    std::string m_other;
};

}  // namespace nixa
