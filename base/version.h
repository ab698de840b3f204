#pragma once

namespace nixa {

inline constexpr char kVersionNumber[] = "0.1";
inline constexpr char kVersionDate[] = "29 May 2017";

}  // namespace nixa
