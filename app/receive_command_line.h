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
    // --archive: the URL given, empty for the default one.
    std::optional<std::string> archive;
    // The argument that holds --archive's URL, to be overwritten once read.
    std::optional<std::size_t> archiveArgument;
    SourceAddress source;
};

CommandLine<ReceiveOptions> ParseReceiveCommandLine(const std::vector<std::string>& args);

}  // namespace nixa
