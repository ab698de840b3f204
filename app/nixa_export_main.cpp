// nixa-export: decodes KISS logs as one batch and writes the window's exports without a display.
#include <QLocale>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/kiss_reader.h"
#include "decoder/limits.h"
#include "decoder/locale_texts.h"
#include "app/command_line.h"
#include "export/batch.h"
#include "export/export_files.h"
#include "export/file_names.h"
#include "export/list_line.h"
#include "export/timed_lines.h"

namespace {

using namespace nixa;

constexpr char kUsage[] =
    "Usage: nixa-export [--csv] [--times] [--tlm] [--frame N] [--list] [--json]\n"
    "                   [--limits] [--check] [--config FILE] FILE...\n"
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

struct Options {
    bool csv = false;
    bool times = false;
    bool json = false;
    bool tlm = false;
    bool list = false;
    bool limits = false;
    bool check = false;
    std::optional<std::string> config;
    bool frameGiven = false;
    int frame = 1;
    std::vector<std::string> files;
};

int UsageError(const std::string& message) { return nixa::UsageError("nixa-export", message); }

// Fills options; returns an exit status when the program should end at once.
std::optional<int> ParseArguments(int argc, char* argv[], Options& options)
{
    const std::string help = std::string(kUsage) + kListEscapesHelp + kExitStatusHelp;
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        bool missing = false;
        if (optionsEnd || arg.size() < 2 || arg[0] != '-') {
            options.files.emplace_back(arg);
        } else if (arg == "--") {
            optionsEnd = true;
        } else if (const auto exit = HelpOrVersion(arg, "nixa-export", help)) {
            return *exit;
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
        } else if (const auto file = OptionValue("--config", argc, argv, i, missing)) {
            if (missing)
                return UsageError("--config needs a FILE");
            options.config = std::string(*file);
        } else if (const auto value = OptionValue("--frame", argc, argv, i, missing)) {
            if (missing)
                return UsageError("--frame needs a frame number");
            if (!ParsePositiveNumber(*value, options.frame))
                return UsageError("--frame takes a frame number from 1 on, not '" + std::string(*value) + "'");
            options.frameGiven = true;
        } else {
            return UsageError("unknown option '" + std::string(arg) + "'");
        }
    }
    if (options.files.empty())
        return UsageError("no FILE given");
    // --limits alone adds its field to --list; with --json, to the objects.
    if (options.limits && !options.json)
        options.list = true;
    if (!options.csv && !options.tlm && !options.list && !options.json && !options.check)
        options.csv = options.tlm = true;
    return std::nullopt;
}

// The message box text for a terminal: its CR LF become plain line ends.
std::string TerminalText(std::string text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out.push_back(text[i]);
    }
    return out;
}

void PrintList(const BeaconStore& store, const QLocale& locale, char mark, const LimitTable* limits)
{
    std::string buffer;
    for (int n = 1; n <= store.FrameCount(); ++n) {
        AppendListLine(buffer, n, store.Frame(n), locale, mark, limits);
        if (buffer.size() >= (1 << 16)) {
            Out(buffer);
            buffer.clear();
        }
    }
    Out(buffer);
}

void PrintJson(const BeaconStore& store, const LimitTable* limits)
{
    std::string buffer;
    for (int n = 1; n <= store.FrameCount(); ++n) {
        AppendJsonLine(buffer, n, store.Frame(n), limits);
        if (buffer.size() >= (1 << 16)) {
            Out(buffer);
            buffer.clear();
        }
    }
    Out(buffer);
}

// Writes one export unless its name is one of the logs just read; true when written.
template <typename Write>
bool Export(const std::string& path, const std::vector<std::string>& inputs, Write write)
{
    if (IsInputFile(path, inputs)) {
        std::fprintf(stderr, "%s\n", InputFileRefusal(path).c_str());
        return false;
    }
    const ExportOutcome outcome = write(path);
    if (outcome.written)
        Out(outcome.status + "\n");
    else
        std::fprintf(stderr, "%s\n", outcome.status.c_str());
    return outcome.written;
}

int Run(int argc, char* argv[])
{
    Options options;
    if (const auto exit = ParseArguments(argc, argv, options))
        return *exit;

    // Before any log is read: a --config that cannot be read ends the run.
    LimitTable limits;
    if (options.limits || options.check || options.config) {
        const std::optional<LimitTable> read = ReadLimits("nixa-export", options.config);
        if (!read)
            return kExitUsage;
        limits = *read;
    }
    // A check against no limits would pass every beacon without a word.
    if (options.check && !HasLimits(limits))
        return UsageError(kNoLimits);

    SortBatch(options.files);

    const QLocale locale = QLocale::system();
    const char mark = DecimalMark(locale);
    bool allDone = true;

    BeaconStore store;
    int opened = 0;
    for (const std::string& path : options.files) {
        const KissReadResult result = ReadKissFile(store, path);
        // The exports take the name of the last log actually read: a last FILE
        // that has gone must not have its earlier exports replaced by the others' beacons.
        if (result.opened) {
            store.CurrentFile = path;
            ++opened;
        }
        if (result.error) {
            FlushOut();
            std::fprintf(stderr, "%s\n", TerminalText(OpenErrorText(*result.error)).c_str());
            allDone = false;
        }
    }

    if (options.frameGiven && store.FrameCount() > 0 && options.frame > store.FrameCount())
        return UsageError("--frame " + std::to_string(options.frame) + " is outside 1 to " + std::to_string(store.FrameCount()));

    if (options.list)
        PrintList(store, locale, mark, options.limits ? &limits : nullptr);
    if (options.json)
        PrintJson(store, options.limits ? &limits : nullptr);
    FlushOut();

    bool anyRed = false;
    for (int n = 1; options.check && n <= store.FrameCount() && !anyRed; ++n)
        anyRed = AnyRed(store.Frame(n), limits);

    // A mistyped name must not replace a good earlier export with an empty one.
    if (opened == 0) {
        if (options.csv || options.tlm)
            std::fputs("nixa-export: no FILE could be read; nothing written\n", stderr);
        return kExitFailed;
    }

    if (options.csv) {
        allDone &= Export(ExportFileName(store.CurrentFile, ".csv"), options.files, [&](const std::string& path) {
            if (options.times)
                return WriteTimedCsvFile(path, store, mark);
            return WriteCsvFile(path, store, ChannelCaptions(), mark);
        });
    }
    if (options.tlm) {
        const TlmTable table = TableOfFrame(store, options.frame, mark);
        allDone &= Export(ExportFileName(store.CurrentFile, ".tlm"), options.files,
                          [&](const std::string& path) { return WriteTlmFile(path, store, table); });
    }
    // A red beacon is what a timer must hear about, even when something else failed.
    if (anyRed)
        return kExitRed;
    return allDone ? kExitOk : kExitFailed;
}

}  // namespace

int main(int argc, char* argv[])
{
    HoldClosedStandardStreams();
    // The system's reasons in the user's language; QLocale reads LC_ALL, LC_NUMERIC and LANG itself.
    std::setlocale(LC_ALL, "");
    int status = Run(argc, argv);
    // What was not said is a failure too, the last buffered lines included. A
    // pipe closed by its reader (head) still ends the program by SIGPIPE, as usual.
    FlushOut();
    if (StandardOutputError() != 0) {
        std::fprintf(stderr, "nixa-export: standard output could not be written: %s\n", std::strerror(StandardOutputError()));
        if (status == kExitOk)
            status = kExitFailed;
    }
    return status;
}
