// The command lines of the four programs, read into options without starting a process.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "app/archive_command_line.h"
#include "app/decoder_command_line.h"
#include "app/export_command_line.h"
#include "app/receive_command_line.h"

namespace nixa {
namespace {

using Args = std::vector<std::string>;

// Builds the exact stderr text of a usage error: program, colon, message, then a pointer to
// --help. For example, Usage("nixa-export", "no FILE given") gives "nixa-export: no FILE
// given\nTry 'nixa-export --help' for more information.\n".
std::string Usage(const std::string& program, const std::string& message)
{
    return program + ": " + message + "\nTry '" + program + " --help' for more information.\n";
}

// The end a command line came to, or a failure naming the options it gave instead.
template <typename Options>
CommandLineEnd EndOf(const CommandLine<Options>& line)
{
    // get_if gives null when the parse produced options rather than an end. The test then records
    // a failure and returns a default end, which also fails the caller's comparison with the
    // expected end.
    if (const auto* end = std::get_if<CommandLineEnd>(&line))
        return *end;
    ADD_FAILURE() << "options, not an end";
    return {};
}

// The mirror of EndOf: it yields the parsed options. If the parse ended early, it reports the exit
// code and both streams, so the failure shows what the parser would have printed, and returns
// default-constructed options.
template <typename Options>
Options OptionsOf(const CommandLine<Options>& line)
{
    if (const auto* end = std::get_if<CommandLineEnd>(&line)) {
        ADD_FAILURE() << "ended with " << end->exit << ": " << end->out << end->err;
        return {};
    }
    // Reached only once the end alternative has been ruled out.
    return std::get<Options>(line);
}

// Every row is compared as a whole options struct, so any field the parser sets but the row leaves
// at its default fails the row.
TEST(ExportCommandLine, OptionsAsGiven)
{
    // Takes the defaults by value and applies the row's lambda to that copy, so each row names
    // only the fields that differ from a plain ExportOptions.
    const auto expect = [](ExportOptions options, auto change) {
        change(options);
        return options;
    };
    const ExportOptions none;
    const struct {
        const char* name;
        Args args;
        ExportOptions expected;
    } rows[] = {
        // No output named: both files.
        {"a log alone", {"a.kss"}, expect(none, [](auto& o) { o.csv = o.tlm = true; o.files = {"a.kss"}; })},
        // The order as given: the batch is sorted later, by absolute path.
        {"--limits means --list", {"--limits", "b.kss", "a.kss"},
         expect(none, [](auto& o) { o.limits = o.list = true; o.files = {"b.kss", "a.kss"}; })},
        {"--limits with --json is its member", {"--json", "--limits", "a"},
         expect(none, [](auto& o) { o.json = o.limits = true; o.files = {"a"}; })},
        {"--check alone writes nothing", {"--check", "a"}, expect(none, [](auto& o) { o.check = true; o.files = {"a"}; })},
        {"after -- an option is a file", {"--frame=3", "--", "--csv", "-"},
         expect(none, [](auto& o) { o.csv = o.tlm = o.frameGiven = true; o.frame = 3; o.files = {"--csv", "-"}; })},
        {"values in both forms", {"--config", "c.ini", "--frame", "12", "--csv", "--times", "a"},
         expect(none, [](auto& o) { o.csv = o.times = o.frameGiven = true; o.frame = 12; o.config = "c.ini"; o.files = {"a"}; })},
        {"--config= may name an empty FILE", {"--config=", "--tlm", "a"},
         expect(none, [](auto& o) { o.tlm = true; o.config = ""; o.files = {"a"}; })},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // When nothing among --csv and --tlm is named, both end up true, as the first and "after
        // --" rows show. Naming one, as --tlm alone, leaves the other false.
        EXPECT_EQ(OptionsOf(ParseExportCommandLine(row.args)), row.expected);
    }
}

// Each row expects exit code 2, nothing on stdout and the usage text on stderr. A value too large
// to hold, 9999999999, gets the same message as a non-number or a zero.
TEST(ExportCommandLine, UsageErrorsInTheOrderGiven)
{
    const struct {
        Args args;
        const char* message;
    } rows[] = {
        {{}, "no FILE given"},
        {{"--csv", "--frame", "1"}, "no FILE given"},
        {{"--xml", "a"}, "unknown option '--xml'"},
        {{"-x", "a"}, "unknown option '-x'"},
        {{"a", "--frame"}, "--frame needs a frame number"},
        {{"--frame", "0", "a"}, "--frame takes a frame number from 1 on, not '0'"},
        {{"--frame=-1", "a"}, "--frame takes a frame number from 1 on, not '-1'"},
        {{"--frame", "1x", "a"}, "--frame takes a frame number from 1 on, not '1x'"},
        {{"--frame", "9999999999", "a"}, "--frame takes a frame number from 1 on, not '9999999999'"},
        {{"a", "--config"}, "--config needs a FILE"},
        {{"a", "--tle"}, "--tle needs a FILE"},
        {{"--tle", "n.tle", "--list", "a"}, "--tle belongs to --json and --times"},
        // The first fault is the one named.
        {{"--bogus", "--frame", "0"}, "unknown option '--bogus'"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        // Every message is wrapped by Usage, so a change to the hint line or the program name
        // breaks every row at once.
        EXPECT_EQ(EndOf(ParseExportCommandLine(row.args)), (CommandLineEnd{2, "", Usage("nixa-export", row.message)}));
    }
}

// --version and -h/--help end the parse wherever they appear. Nothing after them is checked, so
// even an unknown option following them gives exit 0.
TEST(CommandLines, HelpAndVersionComeFirstWhereverTheyStand)
{
    // Three parsers return a CommandLine variant, which EndOf unwraps. The decoder parser returns
    // something that converts straight to an optional end, and it is empty when the decoder should
    // go on to start.
    const auto ends = [](const char* program, const Args& args) -> std::optional<CommandLineEnd> {
        const std::string name = program;
        if (name == "nixa-export")
            return EndOf(ParseExportCommandLine(args));
        if (name == "nixa-receive")
            return EndOf(ParseReceiveCommandLine(args));
        if (name == "nixa-archive")
            return EndOf(ParseArchiveCommandLine(args));
        return ParseDecoderCommandLine(args);
    };
    for (const char* program : {"nixa-export", "nixa-receive", "nixa-archive", "nixa-decoder"}) {
        SCOPED_TRACE(program);
        // Anything after them is not looked at.
        const std::optional<CommandLineEnd> version = ends(program, {"--version", "--bogus"});
        // ASSERT rather than EXPECT, because the dereference below would be undefined on an empty
        // optional.
        ASSERT_TRUE(version);
        // The version goes to stdout as the program name followed by " 0.1" and a newline, with
        // exit 0 and nothing on stderr.
        EXPECT_EQ(*version, (CommandLineEnd{0, std::string(program) + " 0.1\n", ""}));
        // Both the short form in first place and the long form after a file must end the parse
        // with help.
        for (const Args& args : {Args{"-h"}, Args{"a.kss", "--help"}}) {
            const std::optional<CommandLineEnd> help = ends(program, args);
            ASSERT_TRUE(help);
            EXPECT_EQ(help->exit, 0);
            // rfind with start position 0 can only match at the beginning, so this is a
            // starts-with test on "Usage: <program> [".
            EXPECT_EQ(help->out.rfind("Usage: " + std::string(program) + " [", 0), 0u) << help->out;
            EXPECT_EQ(help->err, "");
        }
    }
    // The window's logs are whatever Qt leaves.
    EXPECT_FALSE(ParseDecoderCommandLine({"a.kss", "-platform", "offscreen"}));
}

TEST(ReceiveCommandLine, OptionsAsGiven)
{
    // A HOST:PORT source alone: count 0, no on-red command, and none of the other options set.
    ReceiveOptions o = OptionsOf(ParseReceiveCommandLine({"localhost:8001"}));
    EXPECT_EQ(o.source.kind, SourceAddress::Kind::Tcp);
    EXPECT_EQ(o.source.name(), "localhost:8001");
    EXPECT_EQ(o.count, 0);
    EXPECT_FALSE(o.record || o.config || o.holdoff || o.quiet || o.limits);
    EXPECT_TRUE(o.onRed.empty());

    // The command runs to its "--", options of its own included.
    o = OptionsOf(ParseReceiveCommandLine({"--on-red", "notify", "-u", "critical", "--", "--count=5", "--quiet", "--limits",
                                           "--record", "pass.kss", "--config=c.ini", "/dev/ttyUSB0@19200"}));
    // After this "--", the parser still reads --count, --quiet and the rest as options. So here
    // "--" closes only the --on-red command, unlike the export "--" that turns everything after it
    // into files.
    EXPECT_EQ(o.onRed, (std::vector<std::string>{"notify", "-u", "critical"}));
    EXPECT_EQ(o.count, 5);
    EXPECT_TRUE(o.quiet && o.limits);
    EXPECT_EQ(o.record, "pass.kss");
    EXPECT_EQ(o.config, "c.ini");
    // A device path with "@" is split into device and baud rate: "/dev/ttyUSB0@19200" gives device
    // "/dev/ttyUSB0" and 19200.
    EXPECT_EQ(o.source.kind, SourceAddress::Kind::Serial);
    EXPECT_EQ(o.source.device, "/dev/ttyUSB0");
    EXPECT_EQ(o.source.baudRate, 19200);

    o = OptionsOf(ParseReceiveCommandLine({"--forward", "http://a/", "--forward=https://b/", "--forward-dry-run", "--kiss-server",
                                           "8100", "--on-red-holdoff", "0.5", "--", "[::1]:8001"}));
    // --forward may repeat; the separate and "=" forms both append, in the order given.
    EXPECT_EQ(o.sharing.forward, (std::vector<std::string>{"http://a/", "https://b/"}));
    EXPECT_TRUE(o.sharing.dryRun);
    EXPECT_EQ(o.sharing.kissServer, "8100");
    // Fractional seconds are accepted. 0.5 is exact in binary, so an exact double comparison is
    // sound here.
    EXPECT_EQ(o.holdoff, 0.5);
    // A bracketed IPv6 host keeps its brackets in the source name.
    EXPECT_EQ(o.source.name(), "[::1]:8001");
}

TEST(ReceiveCommandLine, ArchiveTakesAUrlOnlyByItsScheme)
{
    const struct {
        const char* name;
        Args args;
        std::optional<std::string> archive;
        std::optional<std::size_t> argument;  // the one holding the URL
    } rows[] = {
        {"none", {"a:1"}, std::nullopt, std::nullopt},
        {"alone: the default", {"--archive", "a:1"}, "", std::nullopt},
        {"last: the default", {"--record", "r.kss", "a:1", "--archive"}, "", std::nullopt},
        {"sqlite", {"--archive", "sqlite:/x/a.sqlite", "a:1"}, "sqlite:/x/a.sqlite", 1},
        {"postgresql", {"--quiet", "--archive", "postgresql://u:p@h/d", "a:1"}, "postgresql://u:p@h/d", 2},
        {"postgres", {"--archive", "postgres://h/d", "a:1"}, "postgres://h/d", 1},
        {"with =", {"--archive=anything", "a:1"}, "anything", 0},
        {"a device is a SOURCE", {"--archive", "/dev/ttyUSB0"}, "", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const ReceiveOptions o = OptionsOf(ParseReceiveCommandLine(row.args));
        EXPECT_EQ(o.archive, row.archive);
        // archiveArgument indexes args. It is 1 or 2 for a URL that follows --archive, 0 for
        // "--archive=..." where the URL shares the option's argument, and empty when no URL was
        // given.
        EXPECT_EQ(o.archiveArgument, row.argument);
    }
    // "localhost:8001" has no archive scheme, so it becomes the SOURCE and "b:2" is refused as a
    // second one.
    EXPECT_EQ(EndOf(ParseReceiveCommandLine({"--archive", "localhost:8001", "b:2"})),
              (CommandLineEnd{2, "", Usage("nixa-receive", "only one SOURCE, not also 'b:2'")}));
}

// Numbers are read strictly. "1e3" and an empty value after "=" are refused, the empty one quoted
// as ''. A bare host with no port that is not a /dev path is no SOURCE either.
TEST(ReceiveCommandLine, UsageErrors)
{
    const struct {
        Args args;
        const char* message;
    } rows[] = {
        {{}, "no SOURCE given"},
        {{"localhost"}, "SOURCE 'localhost' is neither HOST:PORT nor a device path (/dev/...)"},
        {{"a:1", "b:2"}, "only one SOURCE, not also 'b:2'"},
        {{"--count", "0", "a:1"}, "--count takes a number from 1 on, not '0'"},
        {{"a:1", "--count"}, "--count needs a number"},
        {{"--record=", "a:1"}, "--record needs a FILE"},
        {{"--on-red", "notify", "a:1"}, "--on-red CMD [ARG...] must end with --"},
        {{"--on-red", "--", "a:1"}, "--on-red needs a command before --"},
        {{"--on-red-holdoff", "1e3", "a:1"}, "--on-red-holdoff takes a number of seconds from 0 on, not '1e3'"},
        {{"--on-red-holdoff=", "a:1"}, "--on-red-holdoff takes a number of seconds from 0 on, not ''"},
        {{"a:1", "--on-red-holdoff"}, "--on-red-holdoff needs a number of seconds"},
        {{"a:1", "--forward"}, "--forward needs a URL"},
        {{"a:1", "--kiss-server"}, "--kiss-server needs [HOST:]PORT"},
        {{"-q", "a:1"}, "unknown option '-q'"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        // As with nixa-export, every usage error ends with exit 2, empty stdout and the Usage
        // text.
        EXPECT_EQ(EndOf(ParseReceiveCommandLine(row.args)), (CommandLineEnd{2, "", Usage("nixa-receive", row.message)}));
    }
}

TEST(ArchiveCommandLine, OptionsAsGiven)
{
    // Global options may come before the command. The "--" after "a.kss" makes "-b" a file rather
    // than an option.
    ArchiveOptions o = OptionsOf(ParseArchiveCommandLine({"--station", "DK0X", "--db", "sqlite:/a", "import", "a.kss", "--", "-b"}));
    EXPECT_EQ(o.command, "import");
    EXPECT_EQ(o.files, (std::vector<std::string>{"a.kss", "-b"}));
    EXPECT_EQ(o.station, "DK0X");
    EXPECT_EQ(o.db, "sqlite:/a");
    EXPECT_EQ(o.dbArgument, 3u);  // the URL itself, to be overwritten

    o = OptionsOf(ParseArchiveCommandLine({"--db=postgresql://u:p@h/d", "export", "--from", "2017-05-29", "--to=2017-05-29T12:00:00+02:00",
                                           "--limits"}));
    // With "--db=URL", the URL shares argument 0 with the option, so that whole argument is the
    // one recorded.
    EXPECT_EQ(o.dbArgument, 0u);
    // As in nixa-export, --limits implies --list for export, but only without --json (see the next
    // case).
    EXPECT_TRUE(o.list && o.limits);
    EXPECT_FALSE(o.json);
    // A date alone is midnight UTC in milliseconds since the epoch: 1496016000000.
    // "12:00:00+02:00" is 10:00 UTC, which is 36,000,000 ms later: 1496052000000.
    EXPECT_EQ(o.range.from, 1496016000000);
    EXPECT_EQ(o.range.to, 1496052000000);

    o = OptionsOf(ParseArchiveCommandLine({"forward", "https://db.example.org/api/telemetry/", "--from", "2017-05-29"}));
    EXPECT_EQ(o.command, "forward");
    // forward keeps its single target URL in files, the same field import uses for its FILEs.
    EXPECT_EQ(o.files, (std::vector<std::string>{"https://db.example.org/api/telemetry/"}));
    EXPECT_EQ(o.range.from, 1496016000000);

    // With --json, --limits does not turn on --list. Here --csv takes a FILE, unlike the
    // nixa-export flag, and --times goes with it.
    o = OptionsOf(ParseArchiveCommandLine({"export", "--json", "--limits", "--csv", "b.csv", "--times"}));
    EXPECT_TRUE(o.json && o.limits && o.times);
    EXPECT_FALSE(o.list);
    EXPECT_EQ(o.csv, "b.csv");
    // Neither --from nor --to was given, so the range is unbounded.
    EXPECT_FALSE(o.range.bounded());

    // network takes "import" as a subcommand. --norad, --url and --from all apply to it.
    o = OptionsOf(ParseArchiveCommandLine({"network", "import", "--norad", "12345", "--url", "https://mirror.example.org", "--from", "2017-05-29"}));
    EXPECT_EQ(o.command, "network");
    EXPECT_EQ(o.norad, "12345");
    EXPECT_EQ(o.url, "https://mirror.example.org");
    EXPECT_EQ(o.range.from, 1496016000000);
    o = OptionsOf(ParseArchiveCommandLine({"network", "import", "--csv", "week-12345.csv", "--station", "satnogs"}));
    // The --csv FILE form of network import, which, by the errors below, may not be combined with
    // --from, --to, --norad or --url.
    EXPECT_EQ(o.csv, "week-12345.csv");
}

// Once a command is known, errors about it are prefixed with its name. Errors about an option's
// own value, such as "--db needs a URL", are not. An unknown option is named even when a valid
// command follows it.
TEST(ArchiveCommandLine, UsageErrors)
{
    const struct {
        Args args;
        const char* message;
    } rows[] = {
        {{}, "no command given (import, export, passes, stations, forward, network, serve or elements)"},
        {{"--list"}, "no command given (import, export, passes, stations, forward, network, serve or elements)"},
        {{"backup"}, "unknown command 'backup' (import, export, passes, stations, forward, network, serve or elements)"},
        {{"forward"}, "forward: no URL given"},
        {{"forward", "http://a/", "http://b/"}, "forward: unexpected argument 'http://b/'"},
        {{"import"}, "import: no FILE given"},
        {{"stations", "x"}, "stations: unexpected argument 'x'"},
        {{"export"}, "export: --list, --limits, --json, --csv FILE or --tlm FILE needed"},
        {{"passes", "--list"}, "passes: --list, --limits, --json, --csv, --times and --tlm belong to export"},
        {{"export", "--list", "--times"}, "export: --times belongs to --csv FILE"},
        {{"stations", "--from", "2017-05-29"}, "stations: --from and --to belong to export, passes, forward and network import"},
        {{"network"}, "network: import expected"},
        {{"network", "export"}, "network: unknown command 'export' (import)"},
        {{"network", "import", "x"}, "network import: unexpected argument 'x'"},
        {{"network", "import", "--list"}, "network import: --list, --limits, --json, --times and --tlm belong to export"},
        {{"network", "import", "--csv", "a.csv", "--from", "2017-05-29"}, "network import: --csv FILE takes no --from, --to, --norad or --url"},
        {{"export", "--list", "--norad", "12345"}, "export: --norad and --url belong to network import"},
        {{"passes", "--to", "yesterday"},
         "--to takes an ISO 8601 time (2017-05-29T11:00:00Z, 2017-05-29 11:00, 2017-05-29), not 'yesterday'"},
        {{"stations", "--db"}, "--db needs a URL"},
        {{"export", "--list", "--station"}, "--station needs a value"},
        {{"--bogus", "stations"}, "unknown option '--bogus'"},
        {{"stations", "--listen", "127.0.0.1:1"}, "stations: --listen belongs to serve"},
        {{"serve", "--listen"}, "--listen needs a value"},
        {{"serve", "x"}, "serve: unexpected argument 'x'"},
        {{"elements"}, "elements: import expected"},
        {{"elements", "import"}, "elements import: no FILE given"},
        {{"elements", "import", "--url", "https://a/", "a.tle"}, "elements import: --url belongs to network import"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        // Every row must end with exit 2, empty stdout and the nixa-archive usage text.
        EXPECT_EQ(EndOf(ParseArchiveCommandLine(row.args)), (CommandLineEnd{2, "", Usage("nixa-archive", row.message)}));
    }
}

}  // namespace
}  // namespace nixa
