#pragma once

#include <string_view>

namespace nixa {

// Standard output for the command-line programs, its failures kept rather than lost.
void Out(std::string_view text);
void FlushOut();
// The first failed write to standard output (an errno value), 0 while there is none.
int StandardOutputError();

// A closed standard stream would hand its number to the next file opened, and
// the status lines or messages would land in an export or a log. Each takes
// /dev/null opened for reading instead: writes to it fail as they would on
// the closed stream.
void HoldClosedStandardStreams();

}  // namespace nixa
