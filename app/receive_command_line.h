#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/receive_sharing.h"
#include "live/source_address.h"

namespace nixa {

// What nixa-receive is asked to do.
struct ReceiveOptions {
    std::optional<std::string> record;
    int count = 0;
    bool quiet = false;
    bool limits = false;
    std::optional<std::string> config;
    std::vector<std::string> onRed;  // the command and its arguments
    SharingOptions sharing;
    std::optional<double> holdoff;   // seconds
    SourceAddress source;
};

CommandLine<ReceiveOptions> ParseReceiveCommandLine(const std::vector<std::string>& args);

}  // namespace nixa
