#include "app/export_command_line.h"

#include "export/list_line.h"

namespace nixa {

namespace {

constexpr char kProgram[] = "nixa-export";

constexpr char kUsage[] =
    "Usage: nixa-export [--csv] [--times] [--tlm] [--frame N] [--list] [--json]\n"
    "                   [--limits] [--check] [--config FILE] [--tle FILE] FILE...\n"
    "Decodes the NIXA beacons of the KISS log FILEs as one batch (sorted by path)\n"
    "and writes the exports beside the last FILE that could be read.\n"
    "\n"
    "  --csv            write the CSV export (<that FILE up to its first dot>.csv)\n"
    "  --times          begin each CSV line with n;rx_time_utc;obc_time_utc; (ISO\n"
    "                   8601 UTC, 2017-05-29T11:16:00Z, empty when unknown) and\n"
    "                   name each channel with its unit: Batt Voltage [V]\n"
    "  --tlm            write the TLM report (<that FILE up to its first dot>.tlm)\n"
    "  --frame N        show frame N in the report's channel table (default 1)\n"
    "  --list           print one tab-separated line per beacon: frame number,\n"
    "                   RX time, OBC time and the eleven channel values\n"
    "  --json           print JSON Lines, one object per beacon: n, rx_time_utc,\n"
    "                   obc_time_utc (or null), path, text, values (the eleven\n"
    "                   values in full precision) and, with --limits, limits\n"
    "  --limits         --list with a fifteenth field: ok, or the channels out of\n"
    "                   their conf.ini limits as <channel>:<red|yellow>, by commas;\n"
    "                   with --json, its limits member\n"
    "  --check          exit with 3 when any beacon is red on any channel\n"
    "  --config FILE    read the limits from FILE instead of conf.ini\n"
    "  --tle FILE       with --json and --times: the satellite's element sets\n"
    "                   (default conf.ini TLE_FILE); with the station's place\n"
    "                   (conf.ini LATITUDE, LONGITUDE, ALTITUDE) each beacon gets\n"
    "                   elevation, azimuth and sunlight (--times: three columns\n"
    "                   after the values)\n"
    "  --help           print this help and exit\n"
    "  --version        print the version and exit\n"
    "\n"
    "Without --csv, --tlm, --list, --json, --limits and --check both files are\n"
    "written; with only some of the last four, none.\n";
constexpr char kExitStatusHelp[] =
    "conf.ini is the window's: beside the program, else\n"
    "$XDG_CONFIG_HOME/nixa-decoder/conf.ini. A LIMIT_ line it refuses is named on\n"
    "standard error (\"conf.ini: LIMIT_1 ignored: ...\") and the run goes on.\n"
    "Exit status: 0 all read and written, 1 a FILE could not be read, an export\n"
    "not written or standard output not written, 2 usage error, a --config FILE\n"
    "that cannot be read or --check with no limits, 3 with --check: a beacon is\n"
    "red, which outranks 1.\n";

}  // namespace

CommandLine<ExportOptions> ParseExportCommandLine(const std::vector<std::string>& args)
{
    ExportOptions options;
    const auto usage = [](const std::string& message) { return UsageEnd(kProgram, message); };
    const std::string help = std::string(kUsage) + kListEscapesHelp + kExitStatusHelp;
    bool optionsEnd = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        bool missing = false;
        if (optionsEnd || !IsOption(arg)) {
            options.files.emplace_back(arg);
        } else if (arg == "--") {
            optionsEnd = true;
        } else if (auto end = HelpOrVersion(arg, kProgram, help)) {
            return *std::move(end);
        } else if (arg == "--csv") {
            options.csv = true;
        } else if (arg == "--tlm") {
            options.tlm = true;
        } else if (arg == "--list") {
            options.list = true;
        } else if (arg == "--times") {
            options.times = true;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--limits") {
            options.limits = true;
        } else if (arg == "--check") {
            options.check = true;
        } else if (const auto file = OptionValue("--config", args, i, missing)) {
            if (missing)
                return usage("--config needs a FILE");
            options.config = std::string(*file);
        } else if (const auto file = OptionValue("--tle", args, i, missing)) {
            if (missing)
                return usage("--tle needs a FILE");
            options.tle = std::string(*file);
        } else if (const auto value = OptionValue("--frame", args, i, missing)) {
            if (missing)
                return usage("--frame needs a frame number");
            if (!ParsePositiveNumber(*value, options.frame))
                return usage("--frame takes a frame number from 1 on, not '" + std::string(*value) + "'");
            options.frameGiven = true;
        } else {
            return usage("unknown option '" + std::string(arg) + "'");
        }
    }
    if (options.files.empty())
        return usage("no FILE given");
    // --limits alone adds its field to --list; with --json, to the objects.
    if (options.limits && !options.json)
        options.list = true;
    if (!options.csv && !options.tlm && !options.list && !options.json && !options.check)
        options.csv = options.tlm = true;
    if (options.tle && !options.json && !options.times)
        return usage("--tle belongs to --json and --times");
    return options;
}

}  // namespace nixa
