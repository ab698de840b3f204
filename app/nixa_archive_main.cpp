// nixa-archive: the mission archive from the command line: import logs, export, passes, stations.
#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <QSysInfo>

#include <stdlib.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/archive_forward.h"
#include "app/command_line.h"
#include "archive/archive.h"
#include "archive/archive_time.h"
#include "archive/database_url.h"
#include "decoder/beacon_decoder.h"
#include "decoder/limits.h"
#include "decoder/locale_texts.h"
#include "decoder/receive_instant.h"
#include "export/export_files.h"
#include "export/list_line.h"
#include "export/timed_lines.h"
#include "base/config.h"

namespace {

using namespace nixa;

constexpr char kProgram[] = "nixa-archive";

constexpr char kUsage[] =
    "Usage: nixa-archive [--db URL] [--station NAME] [--config FILE] import FILE...\n"
    "       nixa-archive [--db URL] export [--from TIME] [--to TIME] [--station NAME]\n"
    "                    [--times] (--list | --limits | --json | --csv FILE | --tlm FILE)\n"
    "       nixa-archive [--db URL] passes [--from TIME] [--to TIME]\n"
    "       nixa-archive [--db URL] stations\n"
    "       nixa-archive [--db URL] forward URL [--from TIME] [--to TIME] [--station NAME]\n"
    "Keeps every beacon of every station in one archive, SQLite or PostgreSQL.\n"
    "\n"
    "  --db URL         the archive: sqlite:PATH or\n"
    "                   postgresql://[USER[:PASSWORD]@]HOST[:PORT]/DBNAME; default\n"
    "                   conf.ini ARCHIVE, else sqlite:$XDG_DATA_HOME/nixa-decoder/archive.sqlite\n"
    "  --station NAME   import, forward: the receiving station (default conf.ini\n"
    "                   CALLSIGN, else the host name); export: only that station's\n"
    "                   receptions\n"
    "  --from TIME      from this receive time on (inclusive)\n"
    "  --to TIME        up to this receive time (exclusive)\n"
    "  --list           print one tab-separated line per beacon as nixa-export --list\n"
    "  --limits         --list with the fifteenth field of nixa-export --limits;\n"
    "                   with --json, its limits member\n"
    "  --json           print JSON Lines, one object per beacon, as nixa-export --json\n"
    "  --csv FILE       write the beacons as the CSV export to FILE\n"
    "  --times          with --csv: begin each line with n;rx_time_utc;obc_time_utc;\n"
    "                   and name each channel with its unit, as nixa-export --times\n"
    "  --tlm FILE       write the beacons as the TLM report to FILE\n"
    "  --config FILE    read conf.ini's settings from FILE\n"
    "  --help           print this help and exit\n"
    "  --version        print the version and exit\n"
    "\n"
    "import prints per FILE how many beacons were new, already known (heard by\n"
    "another station) and heard again by this station; a log imported before is\n"
    "read on from where that import ended. export writes each beacon once, by\n"
    "receive time, with its earliest reception's receive time. passes prints one\n"
    "line per pass and station (no gap over 10 minutes): station, first and last\n"
    "receive time, beacons, red beacons under the conf.ini limits. stations prints\n"
    "each station, its first and last reception and its count of receptions.\n"
    "forward sends the beacons the station received (--station, else conf.ini\n"
    "CALLSIGN, else the host name) that the telemetry server at URL has not\n"
    "confirmed, in the form and with the retries of nixa-receive; what the server\n"
    "confirmed is kept in the archive, so a second run sends none of it again.\n"
    "TIME is ISO 8601 (2017-05-29T11:00:00Z, 2017-05-29 11:00, 2017-05-29), UTC\n"
    "unless it carries an offset. Text receive times in logs are UTC unless\n"
    "conf.ini RX_TIME_ZONE names another zone (an IANA name, or local).\n"
    "A password may come from ~/.pgpass or PGPASSWORD instead of the URL.\n";
constexpr char kExitStatusHelp[] =
    "Exit status: 0 done, 1 a FILE could not be read, the archive could not be\n"
    "opened or written, or an export not written, 2 usage error.\n";

constexpr std::int64_t kPassGapMs = 10 * 60 * 1000;

struct Options {
    std::optional<std::string> db;
    std::optional<std::string> station;
    std::optional<std::string> config;
    std::optional<std::string> from, to;
    std::optional<std::string> csv, tlm;
    bool list = false;
    bool limits = false;
    bool json = false;
    bool times = false;
    std::string command;
    std::vector<std::string> files;
};

int UsageError(const std::string& message) { return nixa::UsageError(kProgram, message); }

std::optional<int> ParseArguments(int argc, char* argv[], Options& options)
{
    const std::string help = std::string(kUsage) + kListEscapesHelp + kExitStatusHelp;
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        bool missing = false;
        const auto value = [&](std::string_view name, std::optional<std::string>& into) {
            const auto given = OptionValue(name, argc, argv, i, missing);
            if (given && !missing)
                into = std::string(*given);
            return given.has_value();
        };
        if (optionsEnd || arg.size() < 2 || arg[0] != '-') {
            if (options.command.empty())
                options.command = arg;
            else
                options.files.emplace_back(arg);
        } else if (arg == "--") {
            optionsEnd = true;
        } else if (const auto exit = HelpOrVersion(arg, kProgram, help)) {
            return *exit;
        } else if (arg == "--list") {
            options.list = true;
        } else if (arg == "--limits") {
            options.limits = true;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--times") {
            options.times = true;
        } else if (value("--db", options.db)) {
            if (missing)
                return UsageError("--db needs a URL");
            // Off the process list once read.
            HidePasswordInArgument(argv[i]);
        } else if (value("--station", options.station) || value("--config", options.config) || value("--from", options.from) ||
                   value("--to", options.to) || value("--csv", options.csv) || value("--tlm", options.tlm)) {
            if (missing)
                return UsageError(std::string(arg) + " needs a value");
        } else {
            return UsageError("unknown option '" + std::string(arg) + "'");
        }
    }
    const std::string& c = options.command;
    if (c.empty())
        return UsageError("no command given (import, export, passes, stations or forward)");
    if (c != "import" && c != "export" && c != "passes" && c != "stations" && c != "forward")
        return UsageError("unknown command '" + c + "' (import, export, passes, stations or forward)");
    if (c == "import" && options.files.empty())
        return UsageError("import: no FILE given");
    if (c == "forward" && options.files.size() != 1)
        return UsageError(options.files.empty() ? "forward: no URL given" : "forward: unexpected argument '" + options.files[1] + "'");
    if (c != "import" && c != "forward" && !options.files.empty())
        return UsageError(c + ": unexpected argument '" + options.files.front() + "'");
    // --limits alone adds its field to --list; with --json, to the objects.
    if (options.limits && !options.json)
        options.list = true;
    const int outputs = (options.list ? 1 : 0) + (options.json ? 1 : 0) + (options.csv ? 1 : 0) + (options.tlm ? 1 : 0);
    if (c == "export" && outputs == 0)
        return UsageError("export: --list, --limits, --json, --csv FILE or --tlm FILE needed");
    if (c != "export" && (outputs > 0 || options.times))
        return UsageError(c + ": --list, --limits, --json, --csv, --times and --tlm belong to export");
    // Silently ignored, it would leave the user wondering where the times went.
    if (options.times && !options.csv)
        return UsageError("export: --times belongs to --csv FILE");
    if ((options.from || options.to) && c != "export" && c != "passes" && c != "forward")
        return UsageError(c + ": --from and --to belong to export, passes and forward");
    return std::nullopt;
}

std::optional<TimeRange> ParseRange(const Options& options, int& exit)
{
    TimeRange range;
    for (const auto& [name, text, into] : {std::tuple{"--from", &options.from, &range.from}, std::tuple{"--to", &options.to, &range.to}}) {
        if (!*text)
            continue;
        *into = ParseTimeArgument(**text);
        if (!*into) {
            exit = UsageError(std::string(name) + " takes an ISO 8601 time (2017-05-29T11:00:00Z, 2017-05-29 11:00, 2017-05-29), not '" +
                              **text + "'");
            return std::nullopt;
        }
    }
    return range;
}

// A name on a line of its own, bytes that would break it escaped as --list escapes them.
std::string Field(std::string_view text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

std::string OptionalInstant(const std::optional<std::int64_t>& ms) { return ms ? InstantText(*ms) : std::string("-"); }

// One beacon decoded into a one-record store, as the exports take it.
void DecodeInto(BeaconStore& store, const std::string& frame, const std::string& rxText)
{
    store.RxTimeText = rxText;
    DecodeBeacon(store, reinterpret_cast<const std::uint8_t*>(frame.data()));
}

// The reception's instant as a UTC receive-time text, so --json and --times give
// the instant the import stored, whatever zone the log's own text was in.
std::string UtcReceiveText(const ArchivedBeacon& beacon)
{
    if (!beacon.rxMs)
        return {};
    std::string text = InstantText(*beacon.rxMs).substr(0, 19);  // "2017-05-29T11:00:00"
    text[10] = ' ';
    return text;
}

std::string StationName(const Options& options, const ConfigSettings& settings)
{
    return options.station ? *options.station : settings.callsign ? *settings.callsign : QSysInfo::machineHostName().toStdString();
}

int Import(Archive& archive, const Options& options, const ConfigSettings& settings, const QTimeZone& zone)
{
    const std::string station = StationName(options, settings);
    bool allDone = true;
    for (const std::string& path : options.files) {
        // The same log by whatever name it is given.
        char* real = ::realpath(path.c_str(), nullptr);
        const std::string source = real ? real : path;
        std::free(real);
        std::string error;
        const std::optional<ImportCounts> counts = archive.importLog(path, source, station, zone, error);
        if (!counts) {
            FlushOut();
            std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
            allDone = false;
            continue;
        }
        Out(path + ": " + std::to_string(counts->newBeacons) + " new, " + std::to_string(counts->known) + " already known, " +
            std::to_string(counts->heardAgain) + " heard again\n");
    }
    return allDone ? kExitOk : kExitFailed;
}

int Export(Archive& archive, const Options& options, const TimeRange& range, const LimitTable& limits)
{
    const QLocale locale = QLocale::system();
    const char mark = DecimalMark(locale);
    BeaconStore all;    // for the CSV and the TLM report
    BeaconStore timed;  // for the CSV of --times
    BeaconStore one;    // for a --list or --json line
    std::string buffer;
    int number = 0;
    const bool files = (options.csv && !options.times) || options.tlm;
    std::string error;
    const bool read = archive.exportBeacons(range, options.station, [&](const ArchivedBeacon& beacon) {
        const LimitTable* lineLimits = options.limits ? &limits : nullptr;
        ++number;
        if (options.list) {
            one.ResetChannels();
            DecodeInto(one, beacon.frame, beacon.rxText);
            AppendListLine(buffer, number, one.Frame(1), locale, mark, lineLimits);
        }
        if (options.json) {
            one.ResetChannels();
            DecodeInto(one, beacon.frame, UtcReceiveText(beacon));
            AppendJsonLine(buffer, number, one.Frame(1), lineLimits);
        }
        if (buffer.size() >= (1 << 16)) {
            Out(buffer);
            buffer.clear();
        }
        if (files)
            DecodeInto(all, beacon.frame, beacon.rxText);
        if (options.times)
            DecodeInto(timed, beacon.frame, UtcReceiveText(beacon));
    }, error);
    Out(buffer);
    FlushOut();
    if (!read) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        return kExitFailed;
    }
    bool allDone = true;
    const auto report = [&](const ExportOutcome& outcome) {
        if (outcome.written)
            Out(outcome.status + "\n");
        else
            std::fprintf(stderr, "%s\n", outcome.status.c_str());
        allDone &= outcome.written;
    };
    if (options.csv)
        report(options.times ? WriteTimedCsvFile(*options.csv, timed, mark) : WriteCsvFile(*options.csv, all, ChannelCaptions(), mark));
    if (options.tlm)
        report(WriteTlmFile(*options.tlm, all, TableOfFrame(all, 1, mark)));
    return allDone ? kExitOk : kExitFailed;
}

int Passes(Archive& archive, const TimeRange& range, const LimitTable& limits)
{
    struct Pass {
        std::string station;
        std::int64_t first = 0, last = 0;
        std::int64_t beacons = 0, red = 0;
    };
    std::vector<Pass> passes;
    BeaconStore one;
    std::string error;
    const bool read = archive.receptions(range, [&](const TimedReception& r) {
        if (passes.empty() || passes.back().station != r.station || r.rxMs - passes.back().last > kPassGapMs)
            passes.push_back({r.station, r.rxMs, r.rxMs, 0, 0});
        Pass& pass = passes.back();
        pass.last = r.rxMs;
        ++pass.beacons;
        one.ResetChannels();
        DecodeInto(one, r.frame, {});
        if (AnyRed(one.Frame(1), limits))
            ++pass.red;
    }, error);
    if (!read) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        return kExitFailed;
    }
    std::stable_sort(passes.begin(), passes.end(), [](const Pass& a, const Pass& b) {
        return a.station != b.station ? a.station < b.station : a.first < b.first;
    });
    for (const Pass& p : passes)
        Out(Field(p.station) + "\t" + InstantText(p.first) + "\t" + InstantText(p.last) + "\t" + std::to_string(p.beacons) + "\t" +
            std::to_string(p.red) + "\n");
    return kExitOk;
}

int Stations(Archive& archive)
{
    std::string error;
    const auto list = archive.stations(error);
    if (!list) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        return kExitFailed;
    }
    for (const StationSummary& s : *list)
        Out(Field(s.name) + "\t" + OptionalInstant(s.first) + "\t" + OptionalInstant(s.last) + "\t" + std::to_string(s.receptions) + "\n");
    return kExitOk;
}

int Run(int argc, char* argv[])
{
    Options options;
    if (const auto exit = ParseArguments(argc, argv, options))
        return *exit;
    int exit = kExitOk;
    const std::optional<TimeRange> range = ParseRange(options, exit);
    if (!range)
        return exit;

    const ProgramConfig config = ReadProgramConfig(options.config);
    if (!config.error.empty())
        return UsageError("--config " + config.error);
    if (options.limits || options.command == "passes") {
        for (const std::string& warning : config.settings.warnings)
            std::fprintf(stderr, "%s\n", warning.c_str());
    }

    // Before the archive is opened, so a mistyped zone leaves no new archive behind.
    const std::optional<QTimeZone> zone = ReceiveTimeZone(config.settings.rxTimeZone);
    if (!zone)
        return UsageError("conf.ini: RX_TIME_ZONE: no time zone is named '" + *config.settings.rxTimeZone + "'");

    std::string error;
    std::optional<ForwardSettings> forward;
    if (options.command == "forward" && !(forward = ArchiveForwardSettings(config.settings, options.files.front(), error)))
        return UsageError(error);

    const std::string urlText = options.db ? *options.db : config.settings.archive ? *config.settings.archive : DefaultArchiveUrl();
    const std::optional<DatabaseUrl> url = ParseDatabaseUrl(urlText, error);
    if (!url)
        return UsageError(error);
    std::unique_ptr<Archive> archive = Archive::open(*url, error);
    if (!archive) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        return kExitFailed;
    }
    if (options.command == "import")
        return Import(*archive, options, config.settings, *zone);
    if (options.command == "export")
        return Export(*archive, options, *range, config.settings.limits);
    if (options.command == "passes")
        return Passes(*archive, *range, config.settings.limits);
    if (options.command == "forward")
        return ForwardArchived(*archive, *forward, StationName(options, config.settings), *range);
    return Stations(*archive);
}

}  // namespace

int main(int argc, char* argv[])
{
    HoldClosedStandardStreams();
    std::setlocale(LC_ALL, "");
    // Qt SQL finds its drivers through the application object.
    QCoreApplication app(argc, argv);
    int status = Run(argc, argv);
    FlushOut();
    if (StandardOutputError() != 0) {
        std::fprintf(stderr, "%s: standard output could not be written: %s\n", kProgram, std::strerror(StandardOutputError()));
        if (status == kExitOk)
            status = kExitFailed;
    }
    return status;
}
