#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "decoder/beacon_layout.h"

namespace nixa {

// Text of at most N bytes kept inside the record, so a store of millions of
// beacons needs no heap block per field. One byte is one character, code 0 included.
template <std::size_t N>
class ByteText {
    static_assert(N < 256);

public:
    ByteText() = default;
    ByteText(std::string_view text) { assign(text); }  // NOLINT: texts convert freely

    void assign(std::string_view text)
    {
        m_size = static_cast<std::uint8_t>(std::min(text.size(), N));
        std::copy_n(text.data(), m_size, m_bytes.data());
    }
    std::string_view view() const { return {m_bytes.data(), m_size}; }
    std::string str() const { return std::string(view()); }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

    friend bool operator==(const ByteText& a, std::string_view b) { return a.view() == b; }

private:
    std::uint8_t m_size = 0;
    std::array<char, N> m_bytes{};
};

// A receive time keeps the first 19 characters of its timestamp text, "yyyy-mm-dd hh:mm:ss".
inline constexpr std::size_t kRxTimeLength = 19;

// One decoded beacon.
struct BeaconFrame {
    std::array<double, kChannelCount> Value{};
    ByteText<kPathLength> Path;
    ByteText<kRxTimeLength> RxTime;
    ByteText<kNixaBeacon.beaconText.length> BeaconText;
    // The on-board clock as seconds since 2000-01-01 00:00:00; every 32-bit count
    // has a date, and the text is made in the user's locale when it is shown.
    std::uint32_t ObcSeconds = 0;
};

}  // namespace nixa
