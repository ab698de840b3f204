// nixa-export: decodes KISS logs as one batch and writes the window's exports without a display.
#include <QLocale>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/kiss_reader.h"
#include "decoder/locale_texts.h"
#include "app/command_line.h"
#include "export/export_files.h"
#include "export/file_names.h"
#include "export/list_line.h"

namespace {

using namespace nixa;

constexpr char kUsage[] =
    "Usage: nixa-export [--csv] [--tlm] [--frame N] [--list] FILE...\n"
    "Decodes the NIXA beacons of the KISS log FILEs as one batch (sorted by path)\n"
    "and writes the exports beside the last FILE that could be read.\n"
    "\n"
    "  --csv        write the CSV export (<that FILE up to its first dot>.csv)\n"
    "  --tlm        write the TLM report (<that FILE up to its first dot>.tlm)\n"
    "  --frame N    show frame N in the report's channel table (default 1)\n"
    "  --list       print one tab-separated line per beacon: frame number,\n"
    "               RX time, OBC time and the eleven channel values\n"
    "  --help       print this help and exit\n"
    "  --version    print the version and exit\n"
    "\n"
    "Without --csv, --tlm and --list both files are written; --list alone writes none.\n";
constexpr char kExitStatusHelp[] =
    "Exit status: 0 all read and written, 1 a FILE could not be read, an export\n"
    "not written or standard output not written, 2 usage error.\n";

struct Options {
    bool csv = false;
    bool tlm = false;
    bool list = false;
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
    if (!options.csv && !options.tlm && !options.list)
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

void PrintList(const BeaconStore& store, const QLocale& locale, char mark)
{
    std::string buffer;
    for (int n = 1; n <= store.FrameCount(); ++n) {
        AppendListLine(buffer, n, store.Frame(n), locale, mark);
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
        std::fprintf(stderr, "%s could not be written: it is one of the input files\n", path.c_str());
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

    // The same order as the window's sorted list: by path, code point by code point.
    std::sort(options.files.begin(), options.files.end());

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
        PrintList(store, locale, mark);
    FlushOut();

    // A mistyped name must not replace a good earlier export with an empty one.
    if (opened == 0) {
        if (options.csv || options.tlm)
            std::fputs("nixa-export: no FILE could be read; nothing written\n", stderr);
        return kExitFailed;
    }

    if (options.csv) {
        allDone &= Export(ExportFileName(store.CurrentFile, ".csv"), options.files, [&](const std::string& path) {
            return WriteCsvFile(path, store, ChannelCaptions(), mark);
        });
    }
    if (options.tlm) {
        const TlmTable table = TableOfFrame(store, options.frame, mark);
        allDone &= Export(ExportFileName(store.CurrentFile, ".tlm"), options.files,
                          [&](const std::string& path) { return WriteTlmFile(path, store, table); });
    }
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
