// nixa-export: decodes KISS logs as one batch and writes the window's exports without a display.
#include <QLocale>
#include <QTimeZone>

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
#include "decoder/receive_instant.h"
#include "base/config.h"
#include "base/satellite_sets.h"
#include "base/station.h"
#include "orbit/passes.h"
#include "app/command_line.h"
#include "app/export_command_line.h"
#include "export/batch.h"
#include "export/export_files.h"
#include "export/file_names.h"
#include "export/list_line.h"
#include "export/timed_lines.h"

namespace {

using namespace nixa;

using Options = ExportOptions;

int UsageError(const std::string& message) { return nixa::UsageError("nixa-export", message); }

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
// to the next) and hands over each beacon as it is read; none is kept. With a
// zone, each beacon has its receive instant too.
// A named pipe is waited on for its writer only where `kinds` says so: its
// bytes can be read once, so the other passes over the batch take it as it is.
// RxTimes::LeftOut where nothing of the pass shows a receive time.
template <typename Take>
BatchRead DecodeBatch(const std::vector<std::string>& files, bool reportErrors, const QTimeZone* zone, Take&& take,
                      FileKinds kinds = FileKinds::Logs, RxTimes times = RxTimes::Read)
{
    BatchRead batch;
    std::string rxTimeText;
    std::optional<std::int64_t> rxMs;
    for (const std::string& path : files) {
        std::size_t beacons = 0;
        const KissReadResult result = ReadKissBeacons(
            rxTimeText, rxMs, zone, path,
            [&](const RawBeacon& beacon) {
                ++beacons;
                take(beacon);
            },
            kinds, times);
        // A last FILE that has gone must not have its earlier exports replaced by the others' beacons.
        if (result.opened) {
            batch.lastOpened = path;
            ++batch.opened;
        }
        // Read whole and nothing in it (a picture renamed .kss): its exports hold headers
        // only, as the window's. Said in the pass that waits for a pipe's writer, the main one.
        if (result.opened && !result.error && beacons == 0 && kinds == FileKinds::Logs) {
            FlushOut();
            std::fprintf(stderr, "no beacons in %s\n", path.c_str());
        }
        if (result.error) {
            batch.allRead = false;
            if (reportErrors) {
                FlushOut();
                std::fprintf(stderr, "%s\n", OpenErrorText(*result.error, "\n").c_str());
            }
        }
    }
    return batch;
}

// Where the satellite stood for this station at each beacon's receive instant.
class SkyLook {
public:
    SkyLook(std::vector<orbit::ElementSet> sets, const orbit::Geodetic& place)
        : m_predictor(std::move(sets)), m_observer(orbit::MakeObserver(place))
    {
    }

    std::optional<SkyFields> at(const std::optional<std::int64_t>& rxMs)
    {
        if (!rxMs)
            return std::nullopt;
        const std::optional<orbit::SkyPlace> sky = orbit::SkyPlaceAt(m_predictor, m_observer, static_cast<double>(*rxMs) / 1000.0);
        if (!sky)
            return std::nullopt;
        return SkyFields{sky->elevation, sky->azimuth, orbit::SunlightText(sky->sunlight)};
    }

private:
    orbit::Predictor m_predictor;
    orbit::Observer m_observer;
};

// The look for --json and --times: --tle FILE, else conf.ini TLE_FILE, with
// the station's place; none without sets or a place (a usage error for --tle).
Result<std::optional<SkyLook>> ReadSkyLook(const Options& options, const ConfigSettings& settings)
{
    const std::optional<std::string> path = options.tle ? options.tle : settings.tleFile;
    if (!path || path->empty())
        return std::optional<SkyLook>();
    const Result<std::optional<orbit::Geodetic>> place = StationPlace(settings);
    if (!place)
        return place.failure();
    if (!*place) {
        if (options.tle)
            return Fail("--tle: the station is not placed: set LATITUDE and LONGITUDE (and ALTITUDE in metres) in conf.ini");
        return std::optional<SkyLook>();
    }
    Result<SatelliteSets> sets = ReadSatelliteSets(*path, settings.noradId);
    if (!sets)
        return Fail((options.tle ? "--tle " : "conf.ini: TLE_FILE: ") + sets.error());
    for (const std::string& refused : sets->refused)
        std::fprintf(stderr, "nixa-export: %s\n", refused.c_str());
    return std::optional<SkyLook>(std::in_place, std::move(sets->sets), **place);
}

// The CSV and the TLM report of a batch, written while it is decoded into
// files that replace the earlier exports only once complete.
class BatchExports {
public:
    BatchExports(const Options& options, char mark, const std::string& namedAfter, SkyLook* sky)
        : m_options(options), m_mark(mark), m_csvPath(ExportFileName(namedAfter, ".csv")),
          m_tlmPath(ExportFileName(namedAfter, ".tlm")), m_sky(sky)
    {
        // An export named as one of the logs is refused at finish(), never opened.
        if (options.csv && !IsInputFile(m_csvPath, options.files)) {
            m_csvFile.emplace(m_csvPath);
            const auto write = [this](std::string_view bytes) { return m_csvFile->write(bytes); };
            if (options.times)
                m_csv.emplace(CsvWriter::Timed{}, mark, write, sky != nullptr);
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

    void add(const RawBeacon& beacon)
    {
        ++m_count;
        if (m_csv)
            m_csv->add(beacon, m_sky && m_options.times ? m_sky->at(beacon.rxMs) : std::nullopt);
        // Only the report needs the records decoded: their receive times and the one shown.
        if (m_tlm) {
            DecodeBeacon(m_decoded, beacon);
            if (m_count == m_options.frame)
                m_shown = m_decoded;
            m_tlm->add(m_decoded);
        }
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
    SkyLook* m_sky;
    int m_count = 0;
    BeaconFrame m_decoded;
    std::optional<BeaconFrame> m_shown;
    // The files before their writers: a writer's sink writes into its file.
    std::optional<ExportStream> m_csvFile;
    std::optional<CsvWriter> m_csv;
    std::optional<ExportStream> m_tlmFile;
    std::optional<TlmWriter> m_tlm;
};

int Run(Options options)
{
    // Before any log is read: a --config that cannot be read ends the run, and
    // so does a zone no clock has wherever conf.ini is read.
    LimitTable limits;
    QTimeZone zone = QTimeZone::utc();
    const bool timed = options.json || options.times;
    std::optional<SkyLook> sky;
    if (options.limits || options.check || options.config || timed) {
        const Result<ConfigSettings> config = ReadProgramConfig(options.config);
        if (!config)
            return UsageError("--config " + config.error());
        const Result<QTimeZone> read = ReceiveTimeZone(config->rxTimeZone);
        if (!read)
            return UsageError(read.error());
        zone = *read;
        // The limits' own warnings only where limits are asked for.
        if (options.limits || options.check || options.config) {
            for (const std::string& warning : config->warnings)
                std::fprintf(stderr, "%s\n", warning.c_str());
            limits = config->limits;
        }
        if (timed) {
            Result<std::optional<SkyLook>> look = ReadSkyLook(options, *config);
            if (!look)
                return UsageError(look.error());
            sky = std::move(*look);
        }
    }
    // Only the timed outputs need the instants; the others never pay for them.
    const QTimeZone* instantZone = timed ? &zone : nullptr;
    // A check against no limits would pass every beacon without a word.
    if (options.check && !HasLimits(limits))
        return UsageError(kNoLimits);
    if (options.limits)
        WarnWithoutLimits("nixa-export", limits, options.config);

    SortBatch(options.files);

    const QLocale locale = QLocale::system();
    const char mark = DecimalMark(locale);

    // A --frame outside the batch is refused before anything is printed or written.
    bool reported = false;
    if (options.frameGiven) {
        int count = 0;
        DecodeBatch(options.files, true, nullptr, [&count](const RawBeacon&) { ++count; }, FileKinds::AllButFolders,
                    RxTimes::LeftOut);
        reported = true;
        if (count > 0 && options.frame > count)
            return UsageError("--frame " + std::to_string(options.frame) + " is outside 1 to " + std::to_string(count));
    }

    // Written as the records come, named after the last FILE; should that one
    // turn out unreadable, they are dropped and made again below.
    std::optional<BatchExports> exports;
    if (options.csv || options.tlm)
        exports.emplace(options, mark, options.files.back(), sky ? &*sky : nullptr);

    ListLines lines(locale, mark);
    const LimitTable* listLimits = options.limits ? &limits : nullptr;
    std::string listed;
    int number = 0;
    bool anyRed = false;
    const bool decode = options.list || options.json || options.check;
    // The plain CSV takes a beacon's bytes alone.
    const RxTimes rxTimes = decode || timed || options.tlm ? RxTimes::Read : RxTimes::LeftOut;
    BeaconFrame frame;
    const BatchRead batch = DecodeBatch(options.files, !reported, instantZone, [&](const RawBeacon& beacon) {
        ++number;
        if (decode)
            DecodeBeacon(frame, beacon);
        if (options.list)
            lines.append(listed, number, frame, listLimits);
        if (options.json) {
            const std::optional<SkyFields> place = sky ? sky->at(beacon.rxMs) : std::nullopt;
            AppendJsonLine(listed, number, frame, beacon.rxMs, listLimits, place ? &*place : nullptr);
        }
        if (listed.size() >= (1 << 16)) {
            Out(listed);
            listed.clear();
        }
        if (options.check && !anyRed)
            anyRed = AnyRed(frame, limits);
        if (exports)
            exports->add(beacon);
    }, FileKinds::Logs, rxTimes);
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
        exports.emplace(options, mark, batch.lastOpened, sky ? &*sky : nullptr);
        DecodeBatch(options.files, false, instantZone, [&](const RawBeacon& beacon) { exports->add(beacon); }, FileKinds::AllButFolders,
                    rxTimes);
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
    const CommandLine<ExportOptions> line = ParseExportCommandLine(Arguments(argc, argv));
    int status = std::holds_alternative<ExportOptions>(line) ? Run(std::get<ExportOptions>(line)) : Finish(std::get<CommandLineEnd>(line));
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
