#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "archive/archive.h"

namespace nixa {

// What nixa-archive is asked to do: the command (import, export, passes or
// stations) and its options. After parsing, --limits without --json means --list.
struct ArchiveOptions {
    std::optional<std::string> db;
    // The argument that holds --db's URL, to be overwritten once read: a
    // password in it must leave the process list.
    std::optional<std::size_t> dbArgument;
    std::optional<std::string> station;
    std::optional<std::string> config;
    std::optional<std::string> from, to;
    TimeRange range;  // --from and --to read
    std::optional<std::string> csv, tlm;
    bool list = false;
    bool limits = false;
    bool json = false;
    bool times = false;
    std::string command;
    std::vector<std::string> files;
};

CommandLine<ArchiveOptions> ParseArchiveCommandLine(const std::vector<std::string>& args);

}  // namespace nixa
