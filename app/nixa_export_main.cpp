// nixa-export: decodes KISS logs as one batch and writes the window's exports without a display.
#include <QLocale>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <functional>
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

struct BatchRead {
    int opened = 0;
    std::string lastOpened;  // the last FILE actually read, which names the exports
    bool allRead = true;
};

// Decodes the FILEs in turn as one batch (the receive time carries from one
// to the next) and hands over each record as it is decoded; no more than one
// read chunk's records are ever held.
BatchRead DecodeBatch(const std::vector<std::string>& files, bool reportErrors,
                      const std::function<void(const BeaconFrame& frame)>& take)
{
    BatchRead batch;
    BeaconStore store;
    const auto drain = [&take](BeaconStore& chunk) {
        for (std::size_t i = 0; i < chunk.Frames.size(); ++i)
            take(chunk.Frames[i]);
        chunk.ResetChannels();
    };
    for (const std::string& path : files) {
        const KissReadResult result = ReadKissFile(store, path, drain);
        // A last FILE that has gone must not have its earlier exports replaced by the others' beacons.
        if (result.opened) {
            batch.lastOpened = path;
            ++batch.opened;
        }
        if (result.error) {
            batch.allRead = false;
            if (reportErrors) {
                FlushOut();
                std::fprintf(stderr, "%s\n", TerminalText(OpenErrorText(*result.error)).c_str());
            }
        }
    }
    return batch;
}

// The CSV and the TLM report of a batch, written while it is decoded into
// files that replace the earlier exports only once complete.
class BatchExports {
public:
    BatchExports(const Options& options, char mark, const std::string& namedAfter)
        : m_options(options), m_mark(mark), m_csvPath(ExportFileName(namedAfter, ".csv")),
          m_tlmPath(ExportFileName(namedAfter, ".tlm"))
    {
        // An export named as one of the logs is refused at finish(), never opened.
        if (options.csv && !IsInputFile(m_csvPath, options.files)) {
            m_csvFile.emplace(m_csvPath);
            const auto write = [this](std::string_view bytes) { return m_csvFile->write(bytes); };
            if (options.times)
                m_csv.emplace(CsvWriter::Timed{}, mark, write);
            else
                m_csv.emplace(ChannelCaptions(), mark, write);
        }
        if (options.tlm && !IsInputFile(m_tlmPath, options.files)) {
            m_tlmFile.emplace(m_tlmPath);
            m_tlm.emplace([this](std::string_view bytes) { return m_tlmFile->write(bytes); });
        }
    }
    BatchExports(const BatchExports&) = delete;
    BatchExports& operator=(const BatchExports&) = delete;

    void add(const BeaconFrame& frame)
    {
        if (++m_count == m_options.frame)
            m_shown = frame;
        if (m_csv)
            m_csv->add(frame);
        if (m_tlm)
            m_tlm->add(frame);
    }

    // Names the complete files and says so; true when every export asked for was written.
    bool finish()
    {
        bool done = true;
        if (m_options.csv) {
            done &= Export(m_csvPath, m_options.files,
                           [&](const std::string&) { return m_csvFile->finish(m_csv->finish()); });
        }
        if (m_options.tlm) {
            const TlmTable table = TableOfFrame(m_shown ? &*m_shown : nullptr, m_mark);
            done &= Export(m_tlmPath, m_options.files,
                           [&](const std::string&) { return m_tlmFile->finish(m_tlm->finish(table)); });
        }
        return done;
    }

private:
    const Options& m_options;
    char m_mark;
    std::string m_csvPath;
    std::string m_tlmPath;
    int m_count = 0;
    std::optional<BeaconFrame> m_shown;
    // The files before their writers: a writer's sink writes into its file.
    std::optional<ExportStream> m_csvFile;
    std::optional<CsvWriter> m_csv;
    std::optional<ExportStream> m_tlmFile;
    std::optional<TlmWriter> m_tlm;
};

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

    // A --frame outside the batch is refused before anything is printed or written.
    bool reported = false;
    if (options.frameGiven) {
        int count = 0;
        DecodeBatch(options.files, true, [&count](const BeaconFrame&) { ++count; });
        reported = true;
        if (count > 0 && options.frame > count)
            return UsageError("--frame " + std::to_string(options.frame) + " is outside 1 to " + std::to_string(count));
    }

    // Written as the records come, named after the last FILE; should that one
    // turn out unreadable, they are dropped and made again below.
    std::optional<BatchExports> exports;
    if (options.csv || options.tlm)
        exports.emplace(options, mark, options.files.back());

    ListLines lines(locale, mark);
    const LimitTable* listLimits = options.limits ? &limits : nullptr;
    std::string listed;
    int number = 0;
    bool anyRed = false;
    const BatchRead batch = DecodeBatch(options.files, !reported, [&](const BeaconFrame& frame) {
        ++number;
        if (options.list)
            lines.append(listed, number, frame, listLimits);
        if (options.json)
            AppendJsonLine(listed, number, frame, listLimits);
        if (listed.size() >= (1 << 16)) {
            Out(listed);
            listed.clear();
        }
        if (options.check && !anyRed)
            anyRed = AnyRed(frame, limits);
        if (exports)
            exports->add(frame);
    });
    Out(listed);
    FlushOut();
    bool allDone = batch.allRead;

    // A mistyped name must not replace a good earlier export with an empty one.
    if (batch.opened == 0) {
        if (options.csv || options.tlm)
            std::fputs("nixa-export: no FILE could be read; nothing written\n", stderr);
        return kExitFailed;
    }

    if (exports && batch.lastOpened != options.files.back()) {
        exports.reset();
        exports.emplace(options, mark, batch.lastOpened);
        DecodeBatch(options.files, false, [&](const BeaconFrame& frame) { exports->add(frame); });
    }
    if (exports)
        allDone &= exports->finish();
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
