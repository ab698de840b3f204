#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "decoder/limits.h"

namespace nixa {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitRed = 3;  // nixa-export --check: a beacon is red

// "<program>: <message>" and where to find help, on standard error; the usage error's exit status.
int UsageError(const char* program, const std::string& message);

// Decimal digits only, 1 or more, no larger than an int holds.
bool ParsePositiveNumber(std::string_view text, int& number);

// --help (or -h) prints the help, --version the version: the exit status when arg is one of them.
std::optional<int> HelpOrVersion(std::string_view arg, const char* program, const std::string& help);

// "--name VALUE" or "--name=VALUE" at argv[i], i moved past the value; nothing
// when argv[i] is another option. missing: the option came last, without its value.
std::optional<std::string_view> OptionValue(std::string_view name, int argc, char* argv[], int& i, bool& missing);

// The channels' limits from the FILE of --config, else from conf.ini where the
// window finds it. Refused LIMIT_ lines are named on standard error and the
// run goes on; nothing, after a usage error, when --config's FILE cannot be
// read: a mistyped name must not pass for a station without limits.
std::optional<LimitTable> ReadLimits(const char* program, const std::optional<std::string>& configFile);

// --check and --on-red against no limits would pass every beacon without a word.
inline constexpr char kNoLimits[] = "no channel has limits: see LIMIT_n in conf.ini";
bool HasLimits(const LimitTable& limits);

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
