#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "archive/archive.h"
#include "base/config.h"

namespace nixa {

// What nixa-archive is asked to do: the command (import, export, passes,
// stations, forward, network or serve) and its options; forward's URL is the one of files. After parsing, --limits without --json means --list.
struct ArchiveOptions {
    std::optional<std::string> db;
    // The argument that holds --db's URL, to be overwritten once read: a
    // password in it must leave the process list.
    std::optional<std::size_t> dbArgument;
    std::optional<std::string> station;
    std::optional<std::string> config;
    std::optional<std::string> from, to;
    TimeRange range;  // --from and --to read
    std::optional<std::string> csv, tlm;  // network import: csv is the database's export to read
    std::optional<std::string> norad, url;  // network import: the satellite and the database's address
    std::optional<std::string> listen;  // serve: HOST:PORT
    bool list = false;
    bool limits = false;
    bool json = false;
    bool times = false;
    std::string command;
    std::vector<std::string> files;
};

CommandLine<ArchiveOptions> ParseArchiveCommandLine(const std::vector<std::string>& args);

// The archive a program reads or feeds: the URL given,
// else conf.ini's ARCHIVE, else the default; the zone of text receive times
// (conf.ini RX_TIME_ZONE); the station (conf.ini CALLSIGN, else the host name).
struct ArchivePlace {
    DatabaseUrl url;
    QTimeZone zone;
    std::string station;
};
// A usage error when the zone or the URL is wrong; checked before anything
// is opened, so that a mistake leaves no new archive behind.
std::variant<ArchivePlace, CommandLineEnd> FindArchive(std::string_view program, const std::optional<std::string>& url,
                                                       const ConfigSettings& settings);

}  // namespace nixa
