#include "app/receive_command_line.h"

#include <cstdlib>

#include "export/list_line.h"

namespace nixa {

namespace {

constexpr char kProgram[] = "nixa-receive";

constexpr char kUsage[] =
    "Usage: nixa-receive [--record FILE] [--count N] [--quiet] [--limits]\n"
    "                    [--config FILE] [--on-red CMD [ARG...] --]\n"
    "                    [--on-red-holdoff SECONDS] [--forward URL]...\n"
    "                    [--forward-dry-run] [--kiss-server [HOST:]PORT]\n"
    "                    [--archive [URL]] SOURCE\n"
    "Decodes the NIXA beacons of a live KISS stream as they arrive and records the\n"
    "stream to a log that nixa-export and the window read like any other.\n"
    "\n"
    "SOURCE is a KISS server, HOST:PORT (localhost:8001, [::1]:8001), or a serial\n"
    "TNC, DEVICE or DEVICE@BAUD (/dev/ttyUSB0, /dev/ttyUSB0@19200; 9600 baud, 8N1\n"
    "by default). A lost connection is retried after 1, 2, 4 ... 30 s until stopped.\n"
    "\n"
    "  --record FILE  append the stream to FILE, a regular file or /dev/null and\n"
    "                 never a symbolic link (default: a new nixa-<UTC\n"
    "                 yyyyMMdd-HHmmss>.kss in the current folder, -2, -3 ... added\n"
    "                 when that name is taken)\n"
    "  --count N      stop after N beacons\n"
    "  --quiet        print no beacon lines\n"
    "  --limits       add a fifteenth field to each line: ok, or the channels out\n"
    "                 of their conf.ini limits as <channel>:<red|yellow>, by commas\n"
    "  --config FILE  read the limits, ALERT_HOLDOFF and SILENCE_TIMEOUT from\n"
    "                 FILE instead of conf.ini\n"
    "  --on-red CMD [ARG...] --\n"
    "                 run CMD with its ARGs, never through a shell and never waited\n"
    "                 for, each time a beacon is red on a channel that was not red\n"
    "                 in the beacon before: the beacon's line with the limits field\n"
    "                 on its standard input, NIXA_CHANNEL (the channels that turned\n"
    "                 red: 1 or 1,5), NIXA_RXTIME, NIXA_RECORD (the record log) and\n"
    "                 NIXA_SUPPRESSED (the channels' red turns held back since\n"
    "                 their last command) in its environment, its output on\n"
    "                 standard error; no second one for a channel while the first\n"
    "                 still runs, nor within the hold-off after it\n"
    "  --on-red-holdoff SECONDS\n"
    "                 the hold-off after a channel's command (default: conf.ini\n"
    "                 ALERT_HOLDOFF, else 600)\n"
    "  --forward URL  send every beacon to the telemetry server at URL (http or\n"
    "                 https), one POST each; repeat it for more servers. Without\n"
    "                 it, conf.ini's FORWARD lines name them. NORAD_ID, CALLSIGN,\n"
    "                 LONGITUDE and LATITUDE in conf.ini describe the station\n"
    "  --forward-dry-run\n"
    "                 print each request's body on standard output, send nothing\n"
    "  --kiss-server [HOST:]PORT\n"
    "                 serve the recorded stream to up to 64 KISS clients on\n"
    "                 HOST (default 127.0.0.1; 0.0.0.0 for every interface)\n"
    "  --archive [URL]\n"
    "                 store every beacon in the archive at URL (sqlite:PATH or\n"
    "                 postgresql://...; default conf.ini ARCHIVE, else\n"
    "                 sqlite:$XDG_DATA_HOME/nixa-decoder/archive.sqlite) once it\n"
    "                 is in the record log; while the archive cannot be reached\n"
    "                 the beacons wait in the log and are stored once it can\n"
    "  --help         print this help and exit\n"
    "  --version      print the version and exit\n"
    "\n"
    "Each beacon is printed as it arrives, one tab-separated line in the form of\n"
    "nixa-export's list: frame number (counted from 1 in this run), RX time, OBC\n"
    "time and the eleven channel values.\n";
constexpr char kExitStatusHelp[] =
    "The limits are conf.ini's LIMIT_0 .. LIMIT_10, read as the window reads them:\n"
    "beside the program, else $XDG_CONFIG_HOME/nixa-decoder/conf.ini; a LIMIT_ line\n"
    "it refuses is named on standard error and the run goes on. --on-red without\n"
    "any limits is a usage error. conf.ini's SILENCE_TIMEOUT (seconds; off by\n"
    "default) counts a source that sends nothing for that long as lost.\n"
    "A beacon that arrives without a timestamp frame before it is recorded after one\n"
    "made from its arrival time. The recording and connection states go to standard\n"
    "error. SIGINT or SIGTERM stops within a second with the log complete. A\n"
    "standard output that is not read never holds up recording: lines it cannot\n"
    "take are dropped, and their number is said on standard error.\n"
    "Forwarding: a 2xx answer is delivery, any other 4xx but 429 a refusal (named\n"
    "on standard error, not repeated); everything else is retried after 1, 2, 4 ...\n"
    "300 s or when Retry-After says. What each server confirmed is kept in\n"
    "FILE.forwarded beside the record log, so a run on the same log sends what\n"
    "was not confirmed and nothing that was, but for a beacon whose answer a kill\n"
    "cut off. Each server's state changes go to standard error.\n"
    "Exit status: 0 stopped, 1 the record log or standard output could not be\n"
    "written, 2 usage error, a --config FILE that cannot be read, or --on-red\n"
    "without limits.\n";

// Takes args[i] (and its value) when it is one of the sharing options: true,
// i moved on; error says what is wrong with it.
bool TakeSharingOption(const std::vector<std::string>& args, std::size_t& i, SharingOptions& options, std::string& error)
{
    bool missing = false;
    if (args[i] == "--forward-dry-run") {
        options.dryRun = true;
    } else if (const auto url = OptionValue("--forward", args, i, missing)) {
        if (missing)
            error = "--forward needs a URL";
        options.forward.emplace_back(*url);
        options.forwardArguments.push_back(i);
    } else if (const auto address = OptionValue("--kiss-server", args, i, missing)) {
        if (missing)
            error = "--kiss-server needs [HOST:]PORT";
        options.kissServer = std::string(*address);
    } else {
        return false;
    }
    return true;
}

bool IsDatabaseUrl(std::string_view text)
{
    return text.starts_with("sqlite:") || text.starts_with("postgresql://") || text.starts_with("postgres://");
}

}  // namespace

CommandLine<ReceiveOptions> ParseReceiveCommandLine(const std::vector<std::string>& args)
{
    ReceiveOptions options;
    const auto usage = [](const std::string& message) { return UsageEnd(kProgram, message); };
    std::optional<std::string> source;
    const std::string help = std::string(kUsage) + kListEscapesHelp + kExitStatusHelp;
    bool optionsEnd = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        bool missing = false;
        if (optionsEnd || !IsOption(arg)) {
            if (source)
                return usage("only one SOURCE, not also '" + std::string(arg) + "'");
            source = arg;
        } else if (arg == "--") {
            optionsEnd = true;
        } else if (auto end = HelpOrVersion(arg, kProgram, help)) {
            return *std::move(end);
        } else if (arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "--limits") {
            options.limits = true;
        } else if (arg == "--on-red") {
            // Everything up to "--" is the command, taken as it stands.
            std::vector<std::string> command;
            std::size_t end = i + 1;
            for (; end < args.size() && args[end] != "--"; ++end)
                command.push_back(args[end]);
            if (end >= args.size())
                return usage("--on-red CMD [ARG...] must end with --");
            if (command.empty())
                return usage("--on-red needs a command before --");
            options.onRed = std::move(command);
            i = end;
        } else if (std::string error; TakeSharingOption(args, i, options.sharing, error)) {
            if (!error.empty())
                return usage(error);
        } else if (arg == "--archive") {
            // The URL is optional: the next argument is one only by its scheme, never a SOURCE.
            options.archive.emplace();
            if (i + 1 < args.size() && IsDatabaseUrl(args[i + 1])) {
                options.archive = args[++i];
                options.archiveArgument = i;
            }
        } else if (arg.starts_with("--archive=")) {
            options.archive = std::string(arg.substr(std::string_view("--archive=").size()));
            options.archiveArgument = i;
        } else if (const auto seconds = OptionValue("--on-red-holdoff", args, i, missing)) {
            if (missing)
                return usage("--on-red-holdoff needs a number of seconds");
            char* end = nullptr;
            const std::string text(*seconds);
            const double value = std::strtod(text.c_str(), &end);
            if (text.empty() || end != text.c_str() + text.size() || !(value >= 0) || value > 1e9 ||
                text.find_first_not_of("0123456789.") != std::string::npos)
                return usage("--on-red-holdoff takes a number of seconds from 0 on, not '" + text + "'");
            options.holdoff = value;
        } else if (const auto file = OptionValue("--config", args, i, missing)) {
            if (missing)
                return usage("--config needs a FILE");
            options.config = std::string(*file);
        } else if (const auto file = OptionValue("--record", args, i, missing)) {
            if (missing || file->empty())
                return usage("--record needs a FILE");
            options.record = *file;
        } else if (const auto count = OptionValue("--count", args, i, missing)) {
            if (missing)
                return usage("--count needs a number");
            if (!ParsePositiveNumber(*count, options.count))
                return usage("--count takes a number from 1 on, not '" + std::string(*count) + "'");
        } else {
            return usage("unknown option '" + std::string(arg) + "'");
        }
    }
    if (!source)
        return usage("no SOURCE given");
    const Result<SourceAddress> address = ParseSource(QString::fromLocal8Bit(source->c_str()));
    if (!address)
        return usage(QString::fromStdString(address.error()).toLocal8Bit().toStdString());
    options.source = *address;
    return options;
}

}  // namespace nixa
