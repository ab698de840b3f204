#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"

namespace nixa {

// What nixa-export is asked to do. After parsing, --limits alone means --list,
// and with none of the outputs asked for both files are written.
struct ExportOptions {
    bool csv = false;
    bool times = false;
    bool json = false;
    bool tlm = false;
    bool list = false;
    bool limits = false;
    bool check = false;
    std::optional<std::string> config;
    std::optional<std::string> tle;  // element sets for --json and --times, else conf.ini TLE_FILE
    bool frameGiven = false;
    int frame = 1;
    std::vector<std::string> files;  // as given, not yet in batch order
    bool operator==(const ExportOptions&) const = default;
};

CommandLine<ExportOptions> ParseExportCommandLine(const std::vector<std::string>& args);

}  // namespace nixa
