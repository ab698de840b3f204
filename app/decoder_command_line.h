#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"

namespace nixa {

// nixa-decoder's --help and --version, wherever they stand, answered before Qt
// looks for a display. Nothing: the window opens, and the arguments Qt leaves
// are logs to open at start.
std::optional<CommandLineEnd> ParseDecoderCommandLine(const std::vector<std::string>& args);

}  // namespace nixa
