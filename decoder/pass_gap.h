#pragma once

#include <cstdint>

namespace nixa {

// Receptions further apart than this belong to two passes: the trend view
// breaks its lines there, nixa-archive passes and Open Archive's last pass
// count passes by it.
inline constexpr std::int64_t kPassGapMs = 10 * 60 * 1000;

}  // namespace nixa
