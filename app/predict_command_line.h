#pragma once

#include <optional>
#include <string>

#include "app/command_line.h"

namespace nixa {

// What nixa-predict is asked to do: passes or ephemeris, and their options, read and checked.
struct PredictOptions {
    std::optional<std::string> tle;
    std::optional<long long> satellite;
    std::optional<std::string> config;
    std::string command;  // "passes" or "ephemeris"
    // passes; from also for ephemeris --from. UTC seconds since 1970.
    std::optional<double> from;
    double days = 2;
    double minElevation = 0;
    // ephemeris --minutes START:STOP:STEP
    bool minutes = false;
    double start = 0, stop = 0, step = 0;
    // ephemeris --from --to --step
    std::optional<double> to;
    double stepSeconds = 0;
};

CommandLine<PredictOptions> ParsePredictCommandLine(const std::vector<std::string>& args);

}  // namespace nixa
