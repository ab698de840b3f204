#pragma once

#include <algorithm>

namespace nixa {

// The delay before retry n (from 1) of something that failed: 1, 2, 4 ...
// seconds, doubling up to maxSeconds and staying there.
constexpr int BackoffSeconds(int attempt, int maxSeconds)
{
    // Past this the shift would overflow; every cap in use is reached long before.
    if (attempt >= 31)
        return maxSeconds;
    return std::min(1 << std::max(attempt - 1, 0), maxSeconds);
}

}  // namespace nixa
