#include "app/command_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <QFile>

#include "base/config.h"
#include "base/version.h"

namespace nixa {

namespace {

int g_outputError = 0;

}  // namespace

int UsageError(const char* program, const std::string& message)
{
    return Finish(UsageEnd(program, message));
}

CommandLineEnd UsageEnd(std::string_view program, const std::string& message)
{
    const std::string name(program);
    return {kExitUsage, {}, name + ": " + message + "\nTry '" + name + " --help' for more information.\n"};
}

int Finish(const CommandLineEnd& end)
{
    Out(end.out);
    std::fputs(end.err.c_str(), stderr);
    return end.exit;
}

std::vector<std::string> Arguments(int argc, char* argv[]) { return std::vector<std::string>(argv + std::min(argc, 1), argv + argc); }

bool ParsePositiveNumber(std::string_view text, int& number)
{
    if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    number = std::stoi(std::string(text));
    return number >= 1;
}

std::optional<CommandLineEnd> HelpOrVersion(std::string_view arg, std::string_view program, const std::string& help)
{
    if (arg == "--help" || arg == "-h")
        return CommandLineEnd{kExitOk, help, {}};
    if (arg == "--version")
        return CommandLineEnd{kExitOk, std::string(program) + " " + kVersionNumber + "\n", {}};
    return std::nullopt;
}

void WarnWithoutLimits(const char* program, const LimitTable& limits, const std::optional<std::string>& configFile)
{
    if (HasLimits(limits))
        return;
    const std::string file =
        configFile.value_or(QFile::encodeName(FindConfigPlaces(RunningProgramDir()).confIni).toStdString());
    std::fprintf(stderr, "%s: --limits: no limits are configured in %s, so every beacon is ok\n", program, file.c_str());
}

bool HasLimits(const LimitTable& limits)
{
    return std::any_of(limits.begin(), limits.end(), [](const auto& l) { return l.has_value(); });
}

std::optional<std::string_view> OptionValue(std::string_view name, const std::vector<std::string>& args, std::size_t& i,
                                            bool& missing)
{
    const std::string_view arg = args[i];
    if (arg == name) {
        if (i + 1 >= args.size()) {
            missing = true;
            return std::string_view();
        }
        return std::string_view(args[++i]);
    }
    if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=')
        return arg.substr(name.size() + 1);
    return std::nullopt;
}

bool OptionValues::operator()(std::string_view name, std::optional<std::string>& into)
{
    const auto given = OptionValue(name, m_args, m_i, m_missing);
    if (given && !m_missing)
        into = std::string(*given);
    return given.has_value();
}

void Out(std::string_view text)
{
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() && g_outputError == 0)
        g_outputError = errno != 0 ? errno : EIO;
}

void FlushOut()
{
    if (std::fflush(stdout) != 0 && g_outputError == 0)
        g_outputError = errno != 0 ? errno : EIO;
}

int StandardOutputError() { return g_outputError; }

void HoldClosedStandardStreams()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            // The lowest free number: fd itself, since the ones below are open by now.
            const int held = ::open("/dev/null", O_RDONLY);
            if (held >= 0 && held != fd)
                ::close(held);
        }
    }
}

}  // namespace nixa
