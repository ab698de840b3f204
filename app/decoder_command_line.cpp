#include "app/decoder_command_line.h"

namespace nixa {

namespace {

constexpr char kHelp[] =
    "Usage: nixa-decoder [FILE...]\n"
    "Opens the window; the KISS log FILEs, if any, are decoded as one batch\n"
    "(sorted by path), as if they had been dropped on it.\n"
    "\n"
    "  --help           print this help and exit\n"
    "  --version        print the version and exit\n";

}  // namespace

std::optional<CommandLineEnd> ParseDecoderCommandLine(const std::vector<std::string>& args)
{
    for (const std::string& arg : args) {
        if (auto end = HelpOrVersion(arg, "nixa-decoder", kHelp))
            return end;
    }
    return std::nullopt;
}

}  // namespace nixa
