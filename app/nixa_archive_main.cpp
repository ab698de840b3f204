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
#include "archive/passes.h"
#include "decoder/beacon_decoder.h"
#include "decoder/limits.h"
#include "decoder/locale_texts.h"
#include "decoder/receive_instant.h"
#include "export/export_files.h"
#include "export/list_line.h"
#include "export/timed_lines.h"
#include "base/config.h"
#include "station/archive_forward.h"
#include "web/serve_settings.h"
#include "web/web_server.h"

namespace {

using namespace nixa;

constexpr char kProgram[] = "nixa-archive";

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

// The reception's instant as a UTC receive-time text; none without one.
std::string UtcReceiveText(const ArchivedBeacon& beacon) { return beacon.rxMs ? nixa::UtcReceiveText(*beacon.rxMs) : std::string(); }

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
    const Result<std::vector<Pass>> passes = FindPasses(archive, range, limits);
    if (!passes) {
        std::fprintf(stderr, "%s: %s\n", kProgram, passes.error().c_str());
        return kExitFailed;
    }
    for (const Pass& p : *passes)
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

int Serve(Archive& archive, const ServeSettings& settings, const LimitTable& limits)
{
    WebServer server(archive, limits, settings.token);
    const Result<quint16> port = server.start(settings.address, settings.port);
    if (!port) {
        std::fprintf(stderr, "%s: %s\n", kProgram, port.error().c_str());
        return kExitFailed;
    }
    const std::string host = settings.address.protocol() == QAbstractSocket::IPv6Protocol ? "[" + settings.hostText + "]" : settings.hostText;
    std::fprintf(stderr, "%s: serving the archive on http://%s:%u/\n", kProgram, host.c_str(), static_cast<unsigned>(*port));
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
    std::optional<Result<ServeSettings>> serve;
    if (options.command == "serve" &&
        !(serve = ReadServeSettings(options.listen, config.settings.serveToken, std::getenv("NIXA_SERVE_TOKEN")))->ok())
        return UsageError(serve->error());
    // Serving only reads: an archive that is not there is not made.
    if (serve && where.url.engine == DatabaseUrl::Engine::Sqlite && !QFileInfo(QString::fromStdString(where.url.path)).isFile()) {
        std::fprintf(stderr, "%s: serve: no archive at %s\n", kProgram, where.url.path.c_str());
        return kExitFailed;
    }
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
    if (options.command == "serve")
        return Serve(*archive, **serve, config.settings.limits);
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
