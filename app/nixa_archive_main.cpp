// nixa-archive: the mission archive from the command line: import logs, export, passes, stations.
#include <QCoreApplication>
#include <QLocale>

#include <stdlib.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/archive_command_line.h"
#include "app/command_line.h"
#include "archive/archive.h"
#include "archive/archive_export.h"
#include "archive/database_url.h"
#include "archive/passes.h"
#include "base/config.h"
#include "base/station.h"
#include "decoder/limits.h"
#include "network/network_setup.h"
#include "orbit/omm.h"
#include "station/archive_forward.h"
#include "web/next_passes.h"
#include "web/serve_settings.h"
#include "web/web_server.h"

namespace {

using namespace nixa;

constexpr char kProgram[] = "nixa-archive";

using Options = ArchiveOptions;

int UsageError(const std::string& message) { return nixa::UsageError(kProgram, message); }

int Import(Archive& archive, const Options& options, const ArchivePlace& where, const std::optional<orbit::Geodetic>& place)
{
    const std::string station = options.station.value_or(where.station);
    const QTimeZone& zone = where.zone;
    // conf.ini's place is its own station's (CALLSIGN, else the host name), not another's given by --station.
    if (place && station == where.station) {
        const Result<std::int64_t> placed = archive.placeStation(station, *place);
        if (!placed) {
            std::fprintf(stderr, "%s: %s\n", kProgram, placed.error().c_str());
            return kExitFailed;
        }
    }
    bool allDone = true;
    for (const std::string& path : options.files) {
        // The same log by whatever name it is given.
        char* real = ::realpath(path.c_str(), nullptr);
        const std::string source = real ? real : path;
        std::free(real);
        const Result<ImportCounts> counts = archive.importLog(path, source, station, zone);
        if (!counts) {
            FlushOut();
            std::fprintf(stderr, "%s: %s\n", kProgram, counts.error().c_str());
            allDone = false;
            continue;
        }
        Out(path + ": " + std::to_string(counts->newBeacons) + " new, " + std::to_string(counts->known) + " already known, " +
            std::to_string(counts->heardAgain) + " heard again\n");
    }
    return allDone ? kExitOk : kExitFailed;
}

// The element sets of the FILEs for the archive's satellite: --norad, else
// conf.ini NORAD_ID, else the one the archive keeps, else the files' only one.
int ImportElements(Archive& archive, const Options& options, const ConfigSettings& settings)
{
    bool allDone = true;
    std::vector<std::pair<std::string, std::vector<orbit::ElementSet>>> files;
    std::set<long long> numbers;
    for (const std::string& path : options.files) {
        Result<orbit::ElementFile> file = orbit::ReadElementFile(path);
        if (!file) {
            std::fprintf(stderr, "%s: %s\n", kProgram, file.error().c_str());
            allDone = false;
            continue;
        }
        // A bad set is named with its line and refused; the others are stored.
        for (const std::string& refused : file->refused)
            std::fprintf(stderr, "%s: %s\n", kProgram, refused.c_str());
        allDone &= file->refused.empty();
        for (const orbit::ElementSet& set : file->sets)
            numbers.insert(set.catalogNumber);
        files.emplace_back(path, std::move(file->sets));
    }
    std::optional<std::string> norad = options.norad ? options.norad : settings.noradId;
    std::optional<long long> satellite;
    if (norad) {
        bool ok = false;
        const long long number = QByteArray::fromStdString(*norad).toLongLong(&ok);
        if (!ok || number < 1)
            return UsageError("elements import: the satellite's NORAD ID is a number (--norad ID, conf.ini NORAD_ID = 12345), not '" +
                              norad->substr(0, 40) + "'");
        satellite = number;
    } else {
        const Result<std::vector<orbit::ElementSet>> stored = archive.elementSets();
        if (!stored) {
            std::fprintf(stderr, "%s: %s\n", kProgram, stored.error().c_str());
            return kExitFailed;
        }
        if (!stored->empty())
            satellite = stored->front().catalogNumber;
        else if (numbers.size() > 1)
            return UsageError("elements import: the files hold element sets of " + std::to_string(numbers.size()) +
                              " satellites: choose one with --norad ID");
        else if (!numbers.empty())
            satellite = *numbers.begin();
    }
    for (auto& [path, sets] : files) {
        std::erase_if(sets, [&](const orbit::ElementSet& set) { return set.catalogNumber != satellite; });
        const Result<ElementImportCounts> counts = archive.importElementSets(sets);
        if (!counts) {
            FlushOut();
            std::fprintf(stderr, "%s: %s: %s\n", kProgram, path.c_str(), counts.error().c_str());
            allDone = false;
            continue;
        }
        for (const std::string& kept : counts->kept)
            std::fprintf(stderr, "%s: %s: %s\n", kProgram, path.c_str(), kept.c_str());
        Out(path + ": " + std::to_string(counts->added) + " new, " + std::to_string(counts->known) + " already stored; " +
            std::to_string(counts->retagged) + " receptions placed in the sky anew\n");
    }
    return allDone ? kExitOk : kExitFailed;
}

int Export(Archive& archive, const Options& options, const LimitTable& limits)
{
    ArchiveExport request;
    request.range = options.range;
    request.station = options.station;
    request.list = options.list;
    request.json = options.json;
    request.times = options.times;
    request.limits = options.limits ? &limits : nullptr;
    request.csv = options.csv;
    request.tlm = options.tlm;
    const Result<std::vector<ExportOutcome>> outcomes = ExportArchived(archive, request, QLocale::system(), Out);
    FlushOut();
    if (!outcomes) {
        std::fprintf(stderr, "%s: %s\n", kProgram, outcomes.error().c_str());
        return kExitFailed;
    }
    bool allDone = true;
    for (const ExportOutcome& outcome : *outcomes) {
        if (outcome.written)
            Out(outcome.status + "\n");
        else
            std::fprintf(stderr, "%s\n", outcome.status.c_str());
        allDone &= outcome.written;
    }
    return allDone ? kExitOk : kExitFailed;
}

int Passes(Archive& archive, const Options& options, const ConfigSettings& settings)
{
    const Result<std::vector<PassSummary>> passes =
        FindPasses(archive, options.range, options.station, settings.limits, settings.beaconInterval.value_or(kDefaultBeaconInterval));
    if (!passes) {
        std::fprintf(stderr, "%s: %s\n", kProgram, passes.error().c_str());
        return kExitFailed;
    }
    for (const PassSummary& pass : *passes)
        Out(PassLine(pass));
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
    NextPasses nextPasses(archive);
    server.api().setNextPassFinder(
        [&nextPasses](const std::string& station, std::int64_t afterMs) { return nextPasses.next(station, afterMs); });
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
    const Result<std::vector<StationSummary>> list = archive.stations();
    if (!list) {
        std::fprintf(stderr, "%s: %s\n", kProgram, list.error().c_str());
        return kExitFailed;
    }
    for (const StationSummary& station : *list)
        Out(StationLine(station));
    return kExitOk;
}

int ImportNetwork(Archive& archive, const NetworkSetup& setup)
{
    int status = kExitOk;
    const auto done = [&status](const Result<std::string>& line) {
        if (!line) {
            std::fprintf(stderr, "%s: %s\n", kProgram, line.error().c_str());
            status = kExitFailed;
        } else {
            Out(*line + "\n");
        }
    };
    if (setup.csv) {
        done(ImportNetworkCsv(archive, setup));
        return status;
    }
    NetworkApiImport import(archive, setup);
    import.start([](const QString& line) { std::fprintf(stderr, "%s: %s\n", kProgram, line.toLocal8Bit().constData()); },
                 [&](const Result<std::string>& line) {
                     done(line);
                     QCoreApplication::exit(0);
                 });
    QCoreApplication::exec();
    return status;
}

int Run(const Options& options)
{
    const Result<ConfigSettings> config = ReadProgramConfig(options.config);
    if (!config)
        return UsageError("--config " + config.error());
    if (options.limits || options.command == "passes") {
        for (const std::string& warning : config->warnings)
            std::fprintf(stderr, "%s\n", warning.c_str());
    }

    const auto place = FindArchive(kProgram, options.db, *config);
    if (const auto* end = std::get_if<CommandLineEnd>(&place))
        return Finish(*end);
    const ArchivePlace& where = std::get<ArchivePlace>(place);
    std::optional<Result<ForwardSettings>> forward;
    if (options.command == "forward" && !(forward = ArchiveForwardSettings(*config, options.files.front()))->ok())
        return UsageError(forward->error());
    std::optional<Result<NetworkSetup>> network;
    if (options.command == "network" &&
        !(network = NetworkSetupOf({options.csv, options.station, options.norad, options.url, options.range}, *config,
                                   where.station))
             ->ok())
        return UsageError(network->error());
    std::optional<Result<ServeSettings>> serve;
    if (options.command == "serve" &&
        !(serve = ReadServeSettings(options.listen, config->serveToken, std::getenv("NIXA_SERVE_TOKEN")))->ok())
        return UsageError(serve->error());
    // Where this station stands, checked before anything is opened.
    std::optional<orbit::Geodetic> stationPlace;
    if (options.command == "import") {
        const Result<std::optional<orbit::Geodetic>> read = StationPlace(*config);
        if (!read)
            return UsageError(read.error());
        stationPlace = *read;
    }
    // Only import, network import, elements import and forward write; the rest leave the archive as it is, and serve a read-only one.
    const bool writes = options.command == "import" || options.command == "forward" || options.command == "network" ||
                        options.command == "elements";
    Result<std::unique_ptr<Archive>> opened = Archive::open(where.url, writes ? Archive::Access::ReadWrite : Archive::Access::ReadOnly);
    if (!opened) {
        std::fprintf(stderr, "%s: %s\n", kProgram, opened.error().c_str());
        return kExitFailed;
    }
    const std::unique_ptr<Archive> archive = std::move(opened).value();
    if (options.command == "import")
        return Import(*archive, options, where, stationPlace);
    if (options.command == "elements")
        return ImportElements(*archive, options, *config);
    if (options.command == "export")
        return Export(*archive, options, config->limits);
    if (options.command == "passes")
        return Passes(*archive, options, *config);
    if (network)
        return ImportNetwork(*archive, **network);
    if (options.command == "forward")
        return Forward(*archive, std::move(**forward), options.station.value_or(where.station), options.range);
    if (options.command == "serve")
        return Serve(*archive, **serve, config->limits);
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
