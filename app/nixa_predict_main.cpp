// nixa-predict: passes over the station and the satellite's place, from its element sets.
#include <QDateTime>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "app/command_line.h"
#include "app/predict_command_line.h"
#include "base/config.h"
#include "base/station.h"
#include "orbit/element_sets.h"
#include "orbit/omm.h"
#include "orbit/passes.h"

namespace {

using namespace nixa;
using namespace nixa::orbit;

// The program's name, put before each failure message on standard error and passed to UsageError.
constexpr char kProgram[] = "nixa-predict";

// Prints "nixa-predict: message" to standard error and returns kExitFailed, so a caller can return
// its result directly as the exit status.
int Failed(const std::string& message)
{
    std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
    return kExitFailed;
}

// 2026-03-01T12:00:00.000Z
std::string UtcText(double unixSeconds)
{
    // Unix seconds are rounded to the nearest millisecond before Qt formats them in UTC: 1.0005 s
    // becomes 1001 ms and prints as .001.
    const auto ms = static_cast<qint64>(std::llround(unixSeconds * 1000.0));
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'").toStdString();
}

std::string Format(const char* format, double value)
{
    char text[64];
    // snprintf truncates anything longer than the 64-byte buffer. For example, -0.0004 with "%.3f"
    // prints "-0.000", which the next check turns into "0.000"; "-0.500" keeps its sign, because
    // '5' is not among the spanned characters.
    std::snprintf(text, sizeof text, format, value);
    // -0.000 reads as a sign where there is none.
    if (std::strspn(text, "-0.") == std::strlen(text) && text[0] == '-')
        return text + 1;
    return text;
}

// --tle takes precedence over conf.ini TLE_FILE. With neither given, the result is an empty path,
// which Run refuses as a usage error.
std::string ElementFilePath(const PredictOptions& options, const ConfigSettings& settings)
{
    if (options.tle)
        return *options.tle;
    return settings.tleFile.value_or(std::string());
}

// Propagates from the last element set the Predictor holds, passing each minute value to
// Sgp4Propagate exactly as given on the command line, and prints the TEME position and velocity.
int Minutes(Predictor& predictor, const PredictOptions& options)
{
    Sgp4Model model = Sgp4Init(predictor.sets().back());
    // k runs from 0 to count inclusive, so STOP itself is printed when it falls on a step.
    // 0:1440:360 gives count 4, printing lines at 0, 360, 720, 1080 and 1440. The 1e-9 keeps a
    // quotient that lands just below a whole number from losing its last line.
    const auto count = static_cast<long long>(std::floor((options.stop - options.start) / options.step + 1e-9));
    for (long long k = 0; k <= count; ++k) {
        // Each time is computed as start plus k steps rather than by adding step repeatedly, so
        // rounding error does not build up over long runs.
        const double t = options.start + static_cast<double>(k) * options.step;
        const Sgp4State s = Sgp4Propagate(model, t);
        // The first propagation error ends the run with exit 1; lines already printed stay on
        // standard output.
        if (s.error != Sgp4Error::None)
            return Failed(std::string(Sgp4ErrorText(s.error)) + " at minute " + Format("%.8f", t));
        char line[256];
        std::snprintf(line, sizeof line, "%.8f %.8f %.8f %.8f %.8f %.8f %.8f\n", t, s.r.x, s.r.y, s.r.z, s.v.x, s.v.y,
                      s.v.z);
        Out(line);
    }
    return kExitOk;
}

int Ephemeris(Predictor& predictor, const Observer& observer, const PredictOptions& options,
              const std::optional<double>& downlinkHz)
{
    // ParsePredictCommandLine requires --from, --to and --step for ephemeris without --minutes, so
    // from and to are always set here.
    const double from = *options.from;
    // Counted as in Minutes. From 12:00:00 to 12:01:00 with step 20 gives count 3, printing lines
    // at :00, :20, :40 and 12:01:00.
    const auto count = static_cast<long long>(std::floor((*options.to - from) / options.stepSeconds + 1e-9));
    for (long long k = 0; k <= count; ++k) {
        const double t = from + static_cast<double>(k) * options.stepSeconds;
        const Observation o = Observe(predictor, observer, t);
        if (o.teme.error != Sgp4Error::None)
            return Failed(std::string(Sgp4ErrorText(o.teme.error)) + " at " + UtcText(t));
        const Geodetic below = EcefToGeodetic(o.fixed.r);
        std::string line = UtcText(t);
        for (const auto& [format, value] :
             {std::pair{"%.4f", below.latitude}, {"%.4f", below.longitude}, {"%.3f", below.altitude},
              {"%.3f", o.look.azimuth}, {"%.3f", o.look.elevation}, {"%.3f", o.look.range},
              {"%.5f", o.look.rangeRate}}) {
            line += '\t';
            line += Format(format, value);
        }
        // Without DOWNLINK_HZ the Doppler column is left empty, but its tab is still written so
        // the sunlight column keeps its position.
        line += '\t';
        if (downlinkHz)
            line += Format("%.1f", DopplerShift(*downlinkHz, o.look.rangeRate));
        line += '\t';
        line += SunlightText(ShadowState(o.teme.r, o.sun));
        line += '\n';
        Out(line);
    }
    return kExitOk;
}

int Passes(Predictor& predictor, const Observer& observer, const PredictOptions& options)
{
    // Without --from, the search starts at the current system time, in fractional seconds since
    // the Unix epoch.
    const double from = options.from.value_or(
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
    // The default of 2 days spans 172800 seconds.
    const PassList list = FindPasses(predictor, observer, from, from + options.days * 86400.0, options.minElevation);
    for (const Pass& p : list.passes) {
        Out(UtcText(p.aos) + '\t' + UtcText(p.tca) + '\t' + UtcText(p.los) + '\t' + Format("%.2f", p.maxElevation) +
            '\t' + Format("%.2f", p.aosAzimuth) + '\t' + Format("%.2f", p.losAzimuth) + '\t' +
            Format("%.3f", p.sunlitFraction) + '\n');
    }
    // Passes found before a propagation error are still printed; only then does the error end the
    // run with exit 1.
    if (list.error != Sgp4Error::None)
        return Failed(std::string(Sgp4ErrorText(list.error)) + " at " + UtcText(list.errorTime));
    return kExitOk;
}

int Run(const PredictOptions& options)
{
    // Reads the configuration file in every mode, because the element file, the satellite and the
    // station can all come from conf.ini.
    const Result<ConfigSettings> config = ReadProgramConfig(options.config);
    if (!config)
        return UsageError(kProgram, "--config " + config.error());
    for (const std::string& warning : config->warnings)
        std::fprintf(stderr, "%s\n", warning.c_str());
    const ConfigSettings& settings = *config;

    const std::string path = ElementFilePath(options, settings);
    if (path.empty())
        return UsageError(kProgram, "no element sets: give --tle FILE, or TLE_FILE in conf.ini");
    const auto file = ReadElementFile(path);
    if (!file)
        return Failed(file.error());
    // Element sets that could not be read are reported one by one but do not stop the run.
    for (const std::string& refused : file->refused)
        std::fprintf(stderr, "%s: %s\n", kProgram, refused.c_str());

    // --satellite takes precedence over conf.ini NORAD_ID. NORAD_ID must parse as an integer of at
    // least 1, and at most 40 of its characters are echoed back.
    std::optional<long long> satellite = options.satellite;
    if (!satellite && settings.noradId) {
        bool ok = false;
        const long long number = QByteArray::fromStdString(*settings.noradId).toLongLong(&ok);
        if (!ok || number < 1)
            return UsageError(kProgram, "conf.ini: NORAD_ID \"" + settings.noradId->substr(0, 40) +
                                            "\" is not a catalogue number");
        satellite = number;
    }
    std::set<long long> numbers;
    for (const ElementSet& set : file->sets)
        numbers.insert(set.catalogNumber);
    // With no satellite named, a file holding exactly one catalogue number selects it. A file with
    // several numbers is a usage error. An empty file leaves the satellite unset; then no set
    // matches, and the run ends with "no usable element set".
    if (!satellite) {
        if (numbers.size() > 1)
            return UsageError(kProgram, path + " holds element sets of " + std::to_string(numbers.size()) +
                                            " satellites: choose one with --satellite NORAD");
        if (!numbers.empty())
            satellite = *numbers.begin();
    }
    // A set listed twice (the same epoch) counts once.
    std::vector<ElementSet> sets;
    // When a later set repeats an earlier epoch, it overwrites the earlier one in place: the last
    // copy in the file wins, and the order of first appearance is kept.
    for (const ElementSet& set : file->sets) {
        if (set.catalogNumber != satellite)
            continue;
        const auto same = std::find_if(sets.begin(), sets.end(), [&](const ElementSet& s) { return s.epoch == set.epoch; });
        if (same != sets.end())
            *same = set;
        else
            sets.push_back(set);
    }
    if (sets.empty())
        return Failed(path + " holds no usable element set" +
                      (satellite ? " of " + std::to_string(*satellite) : std::string()));
    Predictor predictor(std::move(sets));

    // --minutes needs no station, so it runs before LATITUDE and LONGITUDE are checked.
    if (options.command == "ephemeris" && options.minutes)
        return Minutes(predictor, options);

    // Two failures are possible: an error for a malformed setting, and an empty optional when the
    // station's place is not set at all.
    const auto place = StationPlace(settings);
    if (!place)
        return UsageError(kProgram, place.error());
    if (!place->has_value())
        return UsageError(kProgram, "the station is not placed: set LATITUDE and LONGITUDE (and ALTITUDE in metres) in conf.ini");
    const Observer observer = MakeObserver(**place);
    if (options.command == "ephemeris")
        return Ephemeris(predictor, observer, options, settings.downlinkHz);
    return Passes(predictor, observer, options);
}

}  // namespace

int main(int argc, char* argv[])
{
    HoldClosedStandardStreams();
    const CommandLine<PredictOptions> line = ParsePredictCommandLine(Arguments(argc, argv));
    int status = kExitOk;
    if (const auto* options = std::get_if<PredictOptions>(&line))
        status = Run(*options);
    else
        status = Finish(std::get<CommandLineEnd>(line));
    // Flushes buffered output before checking for write errors. A write error turns an exit status
    // of 0 into 1 but leaves an earlier failure status as it is.
    FlushOut();
    if (StandardOutputError() != 0) {
        std::fprintf(stderr, "%s: standard output could not be written: %s\n", kProgram,
                     std::strerror(StandardOutputError()));
        if (status == kExitOk)
            status = kExitFailed;
    }
    return status;
}
