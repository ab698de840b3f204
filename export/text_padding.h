#pragma once

#include <string>
#include <string_view>

namespace nixa {

// The text followed by blanks up to the width; a longer text comes back whole,
// so a long caption shifts the rest of its line instead of losing characters.
std::string PadRight(std::string_view text, int width);

}  // namespace nixa
