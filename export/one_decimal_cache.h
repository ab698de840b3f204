#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nixa {

// OneDecimalText remembered by value. An export formats millions of values,
// but the decoder yields only a few thousand distinct ones, so a small
// direct-mapped table answers nearly every call without formatting again.
class OneDecimalCache {
public:
    explicit OneDecimalCache(char decimalMark);

    // Valid until the next call.
    std::string_view text(double value);

private:
    static constexpr int kIndexBits = 13;
    static constexpr std::size_t kMaxText = 22;

    struct Entry {
        std::uint64_t bits = 0;
        std::uint8_t size = 0;  // 0: empty; OneDecimalText never gives an empty text
        char text[kMaxText];
    };

    char m_mark;
    std::vector<Entry> m_entries;
    std::string m_long;  // a text too long for an entry
};

}  // namespace nixa
