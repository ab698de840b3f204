// nixa-archive: the mission archive from the command line: import logs, export, passes, stations.
#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>

#include <stdlib.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/archive_command_line.h"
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
#include "station/archive_forward.h"

namespace {

using namespace nixa;

constexpr char kProgram[] = "nixa-archive";

constexpr std::int64_t kPassGapMs = 10 * 60 * 1000;

using Options = ArchiveOptions;

int UsageError(const std::string& message) { return nixa::UsageError(kProgram, message); }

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

int Import(Archive& archive, const Options& options, const ArchivePlace& where)
{
    const std::string station = options.station.value_or(where.station);
    const QTimeZone& zone = where.zone;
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
    BeaconStore one;    // for a --list, --json or --times line
    std::string buffer;
    int number = 0;
    const bool files = (options.csv && !options.times) || options.tlm;
    // --json and --times give the instant the import stored, whatever zone the log's own text was in.
    std::optional<ExportStream> timedFile;
    std::optional<CsvWriter> timed;
    if (options.csv && options.times) {
        timedFile.emplace(*options.csv);
        timed.emplace(CsvWriter::Timed{}, mark, [&timedFile](std::string_view bytes) { return timedFile->write(bytes); });
    }
    std::string error;
    const bool read = archive.exportBeacons(range, options.station, [&](const ArchivedBeacon& beacon) {
        const LimitTable* lineLimits = options.limits ? &limits : nullptr;
        ++number;
        if (options.list || options.json || timed) {
            one.ResetChannels();
            DecodeInto(one, beacon.frame, beacon.rxText);
        }
        if (options.list)
            AppendListLine(buffer, number, one.Frame(1), locale, mark, lineLimits);
        if (options.json)
            AppendJsonLine(buffer, number, one.Frame(1), beacon.rxMs, lineLimits);
        if (buffer.size() >= (1 << 16)) {
            Out(buffer);
            buffer.clear();
        }
        if (files)
            DecodeInto(all, beacon.frame, beacon.rxText);
        if (timed)
            timed->add(one.Frame(1), beacon.rxMs);
    }, error);
    Out(buffer);
    FlushOut();
    if (!read) {
        if (timedFile)
            timedFile->finish(false);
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
        report(timed ? timedFile->finish(timed->finish()) : WriteCsvFile(*options.csv, all, ChannelCaptions(), mark));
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

int Forward(Archive& archive, ForwardSettings settings, const std::string& station, const TimeRange& range)
{
    ArchiveForward forward(archive, std::move(settings), station, range);
    QObject::connect(&forward, &ArchiveForward::message, [](const QString& line) { std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData()); });
    QObject::connect(&forward, &ArchiveForward::done, [](const Result<>& result) {
        if (!result.ok())
            std::fprintf(stderr, "%s: %s\n", kProgram, result.error().c_str());
        QCoreApplication::exit(result.ok() ? kExitOk : kExitFailed);
    });
    forward.start();
    return QCoreApplication::exec();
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

int Run(const Options& options)
{
    const ProgramConfig config = ReadProgramConfig(options.config);
    if (!config.error.empty())
        return UsageError("--config " + config.error);
    if (options.limits || options.command == "passes") {
        for (const std::string& warning : config.settings.warnings)
            std::fprintf(stderr, "%s\n", warning.c_str());
    }

    const auto place = FindArchive(kProgram, options.db, config.settings);
    if (const auto* end = std::get_if<CommandLineEnd>(&place))
        return Finish(*end);
    const ArchivePlace& where = std::get<ArchivePlace>(place);
    std::string error;
    std::optional<Result<ForwardSettings>> forward;
    if (options.command == "forward" && !(forward = ArchiveForwardSettings(config.settings, options.files.front()))->ok())
        return UsageError(forward->error());
    std::unique_ptr<Archive> archive = Archive::open(where.url, error);
    if (!archive) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        return kExitFailed;
    }
    if (options.command == "import")
        return Import(*archive, options, where);
    if (options.command == "export")
        return Export(*archive, options, options.range, config.settings.limits);
    if (options.command == "passes")
        return Passes(*archive, options.range, config.settings.limits);
    if (options.command == "forward")
        return Forward(*archive, std::move(**forward), options.station.value_or(where.station), options.range);
    return Stations(*archive);
}

}  // namespace

int main(int argc, char* argv[])
{
    HoldClosedStandardStreams();
    std::setlocale(LC_ALL, "");
    // Qt SQL finds its drivers through the application object.
    QCoreApplication app(argc, argv);
    const CommandLine<ArchiveOptions> line = ParseArchiveCommandLine(Arguments(argc, argv));
    int status = kExitOk;
    if (const auto* options = std::get_if<ArchiveOptions>(&line)) {
        // Off the process list once read.
        if (options->dbArgument)
            HidePasswordInArgument(argv[*options->dbArgument + 1]);
        status = Run(*options);
    } else {
        status = Finish(std::get<CommandLineEnd>(line));
    }
    FlushOut();
    if (StandardOutputError() != 0) {
        std::fprintf(stderr, "%s: standard output could not be written: %s\n", kProgram, std::strerror(StandardOutputError()));
        if (status == kExitOk)
            status = kExitFailed;
    }
    return status;
}
