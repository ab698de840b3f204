#include "export/one_decimal_cache.h"

#include <bit>
#include <cstring>

#include "decoder/value_text.h"

namespace nixa {

OneDecimalCache::OneDecimalCache(char decimalMark) : m_mark(decimalMark), m_entries(std::size_t{1} << kIndexBits) {}

std::string_view OneDecimalCache::text(double value)
{
    const auto bits = std::bit_cast<std::uint64_t>(value);
    Entry& entry = m_entries[(bits * 0x9E3779B97F4A7C15ULL) >> (64 - kIndexBits)];
    if (entry.size != 0 && entry.bits == bits)
        return {entry.text, entry.size};

    std::string fresh = OneDecimalText(value, m_mark);
    if (fresh.empty() || fresh.size() > kMaxText) {
        m_long = std::move(fresh);
        return m_long;
    }
    entry.bits = bits;
    entry.size = static_cast<std::uint8_t>(fresh.size());
    std::memcpy(entry.text, fresh.data(), fresh.size());
    return {entry.text, entry.size};
}

}  // namespace nixa
