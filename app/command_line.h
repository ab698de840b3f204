#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "decoder/limits.h"

namespace nixa {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitRed = 3;  // nixa-export --check: a beacon is red

// "<program>: <message>" and where to find help, on standard error; the usage error's exit status.
int UsageError(const char* program, const std::string& message);

// A command line that ends the program before it runs: the help or the version
// (exit 0, on standard output), or a usage error (exit 2, on standard error).
struct CommandLineEnd {
    int exit = kExitOk;
    std::string out;
    std::string err;
    bool operator==(const CommandLineEnd&) const = default;
};

// What a parse function gives: the options to run with, or the end.
template <typename Options>
using CommandLine = std::variant<Options, CommandLineEnd>;

// "<program>: <message>" and the hint to --help, as UsageError prints them.
CommandLineEnd UsageEnd(std::string_view program, const std::string& message);
// Says what end holds (standard output through Out) and gives its exit status.
int Finish(const CommandLineEnd& end);

// The arguments after the program's name, as the bytes they were given in:
// a file name need not be valid in any encoding.
std::vector<std::string> Arguments(int argc, char* argv[]);

// Decimal digits only, 1 or more, no larger than an int holds.
bool ParsePositiveNumber(std::string_view text, int& number);

// --help (or -h) gives the help, --version the version; nothing for any other arg.
std::optional<CommandLineEnd> HelpOrVersion(std::string_view arg, std::string_view program, const std::string& help);

// "--name VALUE" or "--name=VALUE" at args[i], i moved past the value; nothing
// when args[i] is another option. missing: the option came last, without its value.
std::optional<std::string_view> OptionValue(std::string_view name, const std::vector<std::string>& args, std::size_t& i,
                                            bool& missing);
// One argument's option with a value: value("--name", into) takes "--name VALUE"
// or "--name=VALUE" into into and is true when args[i] is that option;
// missing() then says the value was not there.
class OptionValues {
public:
    OptionValues(const std::vector<std::string>& args, std::size_t& i) : m_args(args), m_i(i) {}
    bool operator()(std::string_view name, std::optional<std::string>& into);
    bool missing() const { return m_missing; }

private:
    const std::vector<std::string>& m_args;
    std::size_t& m_i;
    bool m_missing = false;
};
// An argument that is an option: "-" alone is a file name, as everywhere.
inline bool IsOption(std::string_view arg) { return arg.size() >= 2 && arg[0] == '-'; }

// --check and --on-red against no limits would pass every beacon without a word.
inline constexpr char kNoLimits[] = "no channel has limits: see LIMIT_n in conf.ini";
bool HasLimits(const LimitTable& limits);
// --limits without any limits: an "ok" on every line must not pass for a check
// that nothing makes, so standard error says so once.
void WarnWithoutLimits(const char* program, const LimitTable& limits, const std::optional<std::string>& configFile);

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
