#include "app/archive_command_line.h"

#include <tuple>

#include "archive/archive_feed.h"
#include "archive/archive_time.h"
#include "decoder/receive_instant.h"
#include "export/list_line.h"

namespace nixa {

namespace {

constexpr char kProgram[] = "nixa-archive";

constexpr char kUsage[] =
    "Usage: nixa-archive [--db URL] [--station NAME] [--config FILE] import FILE...\n"
    "       nixa-archive [--db URL] export [--from TIME] [--to TIME] [--station NAME]\n"
    "                    [--times] (--list | --limits | --json | --csv FILE | --tlm FILE)\n"
    "       nixa-archive [--db URL] passes [--from TIME] [--to TIME] [--station NAME]\n"
    "       nixa-archive [--db URL] stations\n"
    "       nixa-archive [--db URL] forward URL [--from TIME] [--to TIME] [--station NAME]\n"
    "       nixa-archive [--db URL] network import [--from TIME] [--to TIME] [--norad ID] [--url BASE]\n"
    "       nixa-archive [--db URL] network import --csv FILE [--station NAME]\n"
    "       nixa-archive [--db URL] serve [--listen HOST:PORT]\n"
    "       nixa-archive [--db URL] elements import [--norad ID] FILE...\n"
    "Keeps every beacon of every station in one archive, SQLite or PostgreSQL.\n"
    "\n"
    "  --db URL         the archive: sqlite:PATH or\n"
    "                   postgresql://[USER[:PASSWORD]@]HOST[:PORT]/DBNAME; default\n"
    "                   conf.ini ARCHIVE, else sqlite:$XDG_DATA_HOME/nixa-decoder/archive.sqlite\n"
    "  --station NAME   import, forward: the receiving station (default conf.ini\n"
    "                   CALLSIGN, else the host name); export, passes: only that\n"
    "                   station's receptions\n"
    "  --from TIME      from this receive time on (inclusive)\n"
    "  --to TIME        up to this receive time (exclusive)\n"
    "  --list           print one tab-separated line per beacon as nixa-export --list\n"
    "  --limits         --list with the fifteenth field of nixa-export --limits;\n"
    "                   with --json, its limits member\n"
    "  --json           print JSON Lines, one object per beacon, as nixa-export --json\n"
    "  --csv FILE       write the beacons as the CSV export to FILE; network import:\n"
    "                   read the telemetry database's CSV export FILE\n"
    "  --norad ID       network import, elements import: the satellite (default\n"
    "                   conf.ini NORAD_ID)\n"
    "  --url BASE       network import: the telemetry database (default\n"
    "                   https://db.satnogs.org)\n"
    "  --times          with --csv: begin each line with n;rx_time_utc;obc_time_utc;\n"
    "                   and name each channel with its unit, as nixa-export --times\n"
    "  --tlm FILE       write the beacons as the TLM report to FILE\n"
    "  --listen HOST:PORT  serve: where to answer (default 127.0.0.1:8631); any\n"
    "                   HOST but loopback needs conf.ini SERVE_TOKEN or\n"
    "                   NIXA_SERVE_TOKEN\n"
    "  --config FILE    read conf.ini's settings from FILE\n"
    "  --help           print this help and exit\n"
    "  --version        print the version and exit\n"
    "\n"
    "import prints per FILE how many beacons were new, already known (heard by\n"
    "another station) and heard again by this station; a log imported before is\n"
    "read on from where that import ended. export writes each beacon once, by\n"
    "receive time, with its earliest reception's receive time. passes prints one\n"
    "line per pass and station (no gap over 10 minutes), tab-separated: station,\n"
    "first and last receive time (UTC), beacons, red beacons under the conf.ini\n"
    "limits. stations prints each station, its first and last reception (UTC, - for\n"
    "none) and its count of receptions, and \"network\" after a station of the\n"
    "community network.\n"
    "forward sends the beacons the station received (--station, else conf.ini\n"
    "CALLSIGN, else the host name) that the telemetry server at URL has not\n"
    "confirmed, in the form and with the retries of nixa-receive; what the server\n"
    "confirmed is kept in the archive, so a second run sends none of it again.\n"
    "network import stores the satellite's frames that the community telemetry\n"
    "database holds, each with its observer as the station, and goes on where the\n"
    "last run stopped; its API token comes from NIXA_NETWORK_TOKEN in the\n"
    "environment, else conf.ini NETWORK_TOKEN.\n"
    "elements import stores the satellite's element sets (two-line or OMM files,\n"
    "as nixa-predict reads them), each epoch once, and works out each reception's\n"
    "azimuth, elevation, range rate and sunlight where its station has a place;\n"
    "import places the station of conf.ini (CALLSIGN, else the host name) at\n"
    "conf.ini LATITUDE, LONGITUDE and ALTITUDE. With element sets, export --json\n"
    "and --times add elevation, azimuth and sunlight, and passes are predicted:\n"
    "station, AOS, LOS, beacons, red, maximum elevation and the beacons the pass\n"
    "could hold at conf.ini BEACON_INTERVAL (default 30 s).\n"
    "serve answers the dashboard at / and the JSON API under /api/v1/ over HTTP,\n"
    "read-only, until ended; with a token, every request must carry\n"
    "Authorization: Bearer TOKEN, or a browser logs in once with it.\n"
    "TIME is ISO 8601 (2017-05-29T11:00:00Z, 2017-05-29 11:00, 2017-05-29), UTC\n"
    "unless it carries an offset. Text receive times in logs are UTC unless\n"
    "conf.ini RX_TIME_ZONE names another zone (an IANA name, or local).\n"
    "A password may come from ~/.pgpass or PGPASSWORD instead of the URL.\n";
constexpr char kExitStatusHelp[] =
    "Exit status: 0 done, 1 a FILE could not be read, the archive could not be\n"
    "opened or written, or an export not written, 2 usage error.\n";

}  // namespace

CommandLine<ArchiveOptions> ParseArchiveCommandLine(const std::vector<std::string>& args)
{
    ArchiveOptions options;
    const auto usage = [](const std::string& message) { return UsageEnd(kProgram, message); };
    const std::string help = std::string(kUsage) + kListEscapesHelp + kExitStatusHelp;
    bool optionsEnd = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        OptionValues value(args, i);
        if (optionsEnd || !IsOption(arg)) {
            if (options.command.empty())
                options.command = arg;
            else
                options.files.emplace_back(arg);
        } else if (arg == "--") {
            optionsEnd = true;
        } else if (auto end = HelpOrVersion(arg, kProgram, help)) {
            return *std::move(end);
        } else if (arg == "--list") {
            options.list = true;
        } else if (arg == "--limits") {
            options.limits = true;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--times") {
            options.times = true;
        } else if (value("--db", options.db)) {
            if (value.missing())
                return usage("--db needs a URL");
            options.dbArgument = i;
        } else if (value("--station", options.station) || value("--config", options.config) || value("--from", options.from) ||
                   value("--to", options.to) || value("--csv", options.csv) || value("--tlm", options.tlm) ||
                   value("--norad", options.norad) || value("--url", options.url) || value("--listen", options.listen)) {
            if (value.missing())
                return usage(std::string(arg) + " needs a value");
        } else {
            return usage("unknown option '" + std::string(arg) + "'");
        }
    }
    const std::string& c = options.command;
    if (c.empty())
        return usage("no command given (import, export, passes, stations, forward, network, serve or elements)");
    if (c != "import" && c != "export" && c != "passes" && c != "stations" && c != "forward" && c != "network" &&
        c != "serve" && c != "elements")
        return usage("unknown command '" + c + "' (import, export, passes, stations, forward, network, serve or elements)");
    if (c == "network") {
        if (options.files.empty() || options.files.front() != "import")
            return usage(options.files.empty() ? "network: import expected" : "network: unknown command '" + options.files.front() + "' (import)");
        if (options.files.size() > 1)
            return usage("network import: unexpected argument '" + options.files[1] + "'");
        if (options.list || options.limits || options.json || options.times || options.tlm)
            return usage("network import: --list, --limits, --json, --times and --tlm belong to export");
        if (options.csv && (options.from || options.to || options.norad || options.url))
            return usage("network import: --csv FILE takes no --from, --to, --norad or --url");
    } else if (c == "elements") {
        if (options.files.empty() || options.files.front() != "import")
            return usage(options.files.empty() ? "elements: import expected" : "elements: unknown command '" + options.files.front() + "' (import)");
        options.files.erase(options.files.begin());
        if (options.files.empty())
            return usage("elements import: no FILE given");
        if (options.url)
            return usage("elements import: --url belongs to network import");
    } else if (options.norad || options.url) {
        return usage(c + ": --norad and --url belong to network import");
    }
    if (options.listen && c != "serve")
        return usage(c + ": --listen belongs to serve");
    if (c == "import" && options.files.empty())
        return usage("import: no FILE given");
    if (c == "forward" && options.files.size() != 1)
        return usage(options.files.empty() ? "forward: no URL given" : "forward: unexpected argument '" + options.files[1] + "'");
    if (c != "import" && c != "forward" && c != "network" && c != "elements" && !options.files.empty())
        return usage(c + ": unexpected argument '" + options.files.front() + "'");
    // --limits alone adds its field to --list; with --json, to the objects.
    if (options.limits && !options.json)
        options.list = true;
    const int outputs = (options.list ? 1 : 0) + (options.json ? 1 : 0) + (options.csv ? 1 : 0) + (options.tlm ? 1 : 0);
    if (c == "export" && outputs == 0)
        return usage("export: --list, --limits, --json, --csv FILE or --tlm FILE needed");
    if (c != "export" && c != "network" && (outputs > 0 || options.times))
        return usage(c + ": --list, --limits, --json, --csv, --times and --tlm belong to export");
    // Silently ignored, it would leave the user wondering where the times went.
    if (options.times && !options.csv)
        return usage("export: --times belongs to --csv FILE");
    if ((options.from || options.to) && c != "export" && c != "passes" && c != "forward" && c != "network")
        return usage(c + ": --from and --to belong to export, passes, forward and network import");
    for (const auto& [name, text, into] : {std::tuple{"--from", &options.from, &options.range.from},
                                           std::tuple{"--to", &options.to, &options.range.to}}) {
        if (!*text)
            continue;
        *into = ParseTimeArgument(**text);
        if (!*into)
            return usage(std::string(name) + " takes an ISO 8601 time (2017-05-29T11:00:00Z, 2017-05-29 11:00, 2017-05-29), not '" +
                         **text + "'");
    }
    return options;
}

std::variant<ArchivePlace, CommandLineEnd> FindArchive(std::string_view program, const std::optional<std::string>& url,
                                                       const ConfigSettings& settings)
{
    const Result<QTimeZone> zone = ReceiveTimeZone(settings.rxTimeZone);
    if (!zone)
        return UsageEnd(program, zone.error());
    const std::string text = url ? *url : settings.archive ? *settings.archive : DefaultArchiveUrl();
    Result<DatabaseUrl> parsed = ParseDatabaseUrl(text);
    if (!parsed)
        return UsageEnd(program, parsed.error());
    return ArchivePlace{std::move(*parsed), *zone, ArchiveStationName(settings.callsign)};
}

}  // namespace nixa
