/*
 * Turns nixa-predict's arguments into PredictOptions, or into an end for help, version or a usage
 * error. A single pass takes the one command word and collects each option's text unparsed, since
 * which options are allowed depends on the command, and the command may come after them. The texts
 * are then checked: instants become Unix seconds, and options that belong to the other command are
 * refused. passes returns after its range checks; ephemeris accepts either --minutes alone or
 * --from, --to and --step together.
 */
#include "app/predict_command_line.h"

#include <charconv>
#include <cmath>

#include "orbit/element_sets.h"
#include "orbit/elements.h"

namespace nixa {

namespace {

constexpr char kProgram[] = "nixa-predict";

// Printed for --help through HelpOrVersion.
constexpr char kUsage[] =
    "Usage: nixa-predict [--tle FILE] [--satellite NORAD] [--config FILE] passes\n"
    "                    [--from TIME] [--days N] [--min-elevation DEG]\n"
    "       nixa-predict [--tle FILE] [--satellite NORAD] ephemeris --minutes START:STOP:STEP\n"
    "       nixa-predict [--tle FILE] [--satellite NORAD] [--config FILE] ephemeris\n"
    "                    --from TIME --to TIME --step SECONDS\n"
    "Predicts the satellite's passes over the station and where it is, from its\n"
    "element sets (SGP4/SDP4).\n"
    "\n"
    "  --tle FILE            element sets: two-line (with or without name lines) or\n"
    "                        CCSDS OMM as KVN, XML, JSON or CSV; default conf.ini TLE_FILE\n"
    "  --satellite NORAD     the catalogue number to use; default conf.ini NORAD_ID,\n"
    "                        else the one satellite in FILE\n"
    "  --from TIME           passes: from this instant (default now); ephemeris: the first line\n"
    "  --days N              passes: for N days (default 2)\n"
    "  --min-elevation DEG   passes: AOS and LOS where the elevation crosses DEG (default 0)\n"
    "  --minutes START:STOP:STEP\n"
    "                        ephemeris: the state in TEME at these minutes from the epoch\n"
    "                        of the latest element set\n"
    "  --to TIME             ephemeris: the last line at or before TIME\n"
    "  --step SECONDS        ephemeris: between lines\n"
    "  --config FILE         read conf.ini's settings from FILE\n"
    "  --help                print this help and exit\n"
    "  --version             print the version and exit\n"
    "\n"
    "passes prints one tab-separated line per pass: AOS, TCA and LOS (UTC), the\n"
    "maximum elevation, the azimuth at AOS and at LOS (degrees), and the fraction\n"
    "of the pass in full sunlight. ephemeris --minutes prints minutes, x y z (km)\n"
    "and xdot ydot zdot (km/s), space-separated with 8 decimals, as the SGP4\n"
    "verification output is written; ephemeris --from prints per instant: UTC time,\n"
    "latitude and longitude of the point below the satellite, altitude (km),\n"
    "azimuth and elevation (degrees), range (km), range rate (km/s), Doppler shift\n"
    "(Hz, with conf.ini DOWNLINK_HZ, else empty) and sunlit, penumbra or umbra.\n"
    "The station is conf.ini LATITUDE, LONGITUDE and ALTITUDE (metres).\n"
    "TIME is ISO 8601 UTC: 2026-03-01T12:00:00Z, fractions of a second allowed.\n"
    "At any instant the element set in force is the latest not after it, else the\n"
    "earliest. A set that cannot be read is named with its line and left out.\n"
    "Exit status: 0 done, 1 no element set could be read or the propagation failed\n"
    "(the error and its instant on standard error), 2 usage error.\n";

// Accepts one leading '+', which from_chars refuses on its own; the whole text must be consumed
// and the value must be finite. "+1.5" gives 1.5. "", "+", "1.5x", "inf" and "nan" are refused,
// and so is "1e999", which from_chars reports as out of range.
bool ParseReal(std::string_view text, double& value)
{
    if (text.starts_with('+'))
        text.remove_prefix(1);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

}  // namespace

CommandLine<PredictOptions> ParsePredictCommandLine(const std::vector<std::string>& args)
{
    PredictOptions options;
    const auto usage = [](const std::string& message) { return UsageEnd(kProgram, message); };
    // These hold option texts only; parsing waits until the command is known.
    std::optional<std::string> satellite, from, to, days, minElevation, minutes, step;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        OptionValues value(args, i);
        if (!IsOption(arg)) {
            // A second bare word is refused, since there is only one command.
            if (!options.command.empty())
                return usage("unexpected argument '" + std::string(arg) + "'");
            options.command = arg;
        } else if (auto end = HelpOrVersion(arg, kProgram, kUsage)) {
            return *std::move(end);
        } else if (value("--tle", options.tle) || value("--config", options.config) ||
                   value("--satellite", satellite) || value("--from", from) || value("--to", to) ||
                   value("--days", days) || value("--min-elevation", minElevation) || value("--minutes", minutes) ||
                   value("--step", step)) {
            if (value.missing())
                return usage(std::string(arg) + " needs a value");
        } else {
            return usage("unknown option '" + std::string(arg) + "'");
        }
    }
    if (options.command.empty())
        return usage("name a command: passes or ephemeris");
    if (options.command != "passes" && options.command != "ephemeris")
        return usage("unknown command '" + options.command + "' (passes or ephemeris)");

    // Must be the whole text and an integer of at least 1. from_chars refuses "+25544" and stops
    // at the dot in "25544.0"; "-5" parses but is refused as below 1.
    if (satellite) {
        long long number = 0;
        const auto [end, ec] = std::from_chars(satellite->data(), satellite->data() + satellite->size(), number);
        if (ec != std::errc() || end != satellite->data() + satellite->size() || number < 1)
            return usage("--satellite '" + *satellite + "' is not a catalogue number");
        options.satellite = number;
    }
    // ParseEpoch's result is counted in days, so subtracting kDays1950ToUnix and multiplying by
    // 86400 gives Unix seconds. An epoch equal to kDays1950ToUnix gives 0, and one a day later
    // gives 86400.
    const auto instant = [&](const char* name, const std::optional<std::string>& text,
                             std::optional<double>& into) -> std::optional<CommandLineEnd> {
        if (!text)
            return std::nullopt;
        const auto epoch = orbit::ParseEpoch(*text);
        if (!epoch)
            return usage(std::string(name) + " " + epoch.error());
        into = (*epoch - orbit::kDays1950ToUnix) * 86400.0;
        return std::nullopt;
    };
    if (auto end = instant("--from", from, options.from))
        return *end;
    if (auto end = instant("--to", to, options.to))
        return *end;

    // Yields a usage end naming the option and the command when the option was given, and nothing
    // otherwise.
    const auto notFor = [&](const std::optional<std::string>& given, const char* name) {
        return given ? std::optional(usage(std::string(name) + " is not an option of " + options.command))
                     : std::nullopt;
    };
    if (options.command == "passes") {
        // passes refuses --to, --minutes and --step.
        for (const auto& [given, name] : {std::pair{&to, "--to"}, {&minutes, "--minutes"}, {&step, "--step"}})
            if (auto end = notFor(*given, name))
                return *end;
        // Days must lie in the range above 0 up to 3660: "0" is refused, "0.5" means 12 hours, and
        // "3660" is accepted. When --days is absent, the default in options is left as it is.
        if (days && (!ParseReal(*days, options.days) || options.days <= 0 || options.days > 3660))
            return usage("--days '" + *days + "' is not a number of days from above 0 to 3660");
        // Strictly between -90 and 90, so "90" and "-90" are refused.
        if (minElevation &&
            (!ParseReal(*minElevation, options.minElevation) || std::abs(options.minElevation) >= 90))
            return usage("--min-elevation '" + *minElevation + "' is not degrees above -90 and below 90");
        return options;
    }

    // ephemeris refuses --days and --min-elevation.
    for (const auto& [given, name] : {std::pair{&days, "--days"}, {&minElevation, "--min-elevation"}})
        if (auto end = notFor(*given, name))
            return *end;
    if (minutes) {
        if (from || to || step)
            return usage("--minutes goes without --from, --to and --step");
        // The text is split at its first two colons, and everything after the second goes to STEP.
        // "0:1440:360" gives start 0, stop 1440 and step 360. "0:10:1:2" leaves "1:2" for STEP,
        // which ParseReal refuses, and a text with fewer than two colons is refused. A negative
        // start such as "-60:60:10" is allowed.
        const auto first = minutes->find(':');
        const auto second = first == std::string::npos ? std::string::npos : minutes->find(':', first + 1);
        const std::string_view m = *minutes;
        if (second == std::string::npos || !ParseReal(m.substr(0, first), options.start) ||
            !ParseReal(m.substr(first + 1, second - first - 1), options.stop) ||
            !ParseReal(m.substr(second + 1), options.step) || options.step <= 0 || options.stop < options.start)
            return usage("--minutes '" + *minutes + "' is not START:STOP:STEP with STOP not below START and STEP above 0");
        options.minutes = true;
        return options;
    }
    if (!from || !to || !step)
        return usage("ephemeris needs --minutes START:STOP:STEP, or --from, --to and --step");
    // Steps below a millisecond are refused; "0.001" is the smallest accepted step.
    if (!ParseReal(*step, options.stepSeconds) || options.stepSeconds < 0.001)
        return usage("--step '" + *step + "' is not a number of seconds from 0.001 on");
    // Equal --from and --to are allowed and give a single line.
    if (*options.to < *options.from)
        return usage("--to is before --from");
    return options;
}

}  // namespace nixa
