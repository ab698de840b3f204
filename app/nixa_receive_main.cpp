// nixa-receive: decodes the beacons of a live KISS stream as they arrive and records the stream to a log.
#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "decoder/locale_texts.h"
#include "app/command_line.h"
#include "app/line_output.h"
#include "export/list_line.h"
#include "live/kiss_source.h"
#include "live/red_alert.h"
#include "app/receive_sharing.h"
#include "base/config.h"

namespace {

using namespace nixa;

constexpr char kUsage[] =
    "Usage: nixa-receive [--record FILE] [--count N] [--quiet] [--limits]\n"
    "                    [--config FILE] [--on-red CMD [ARG...] --]\n"
    "                    [--on-red-holdoff SECONDS] [--forward URL]...\n"
    "                    [--forward-dry-run] [--kiss-server [HOST:]PORT] SOURCE\n"
    "Decodes the NIXA beacons of a live KISS stream as they arrive and records the\n"
    "stream to a log that nixa-export and the window read like any other.\n"
    "\n"
    "SOURCE is a KISS server, HOST:PORT (localhost:8001, [::1]:8001), or a serial\n"
    "TNC, DEVICE or DEVICE@BAUD (/dev/ttyUSB0, /dev/ttyUSB0@19200; 9600 baud, 8N1\n"
    "by default). A lost connection is retried after 1, 2, 4 ... 30 s until stopped.\n"
    "\n"
    "  --record FILE  append the stream to FILE, a regular file or /dev/null and\n"
    "                 never a symbolic link (default: a new nixa-<UTC\n"
    "                 yyyyMMdd-HHmmss>.kss in the current folder, -2, -3 ... added\n"
    "                 when that name is taken)\n"
    "  --count N      stop after N beacons\n"
    "  --quiet        print no beacon lines\n"
    "  --limits       add a fifteenth field to each line: ok, or the channels out\n"
    "                 of their conf.ini limits as <channel>:<red|yellow>, by commas\n"
    "  --config FILE  read the limits, ALERT_HOLDOFF and SILENCE_TIMEOUT from\n"
    "                 FILE instead of conf.ini\n"
    "  --on-red CMD [ARG...] --\n"
    "                 run CMD with its ARGs, never through a shell and never waited\n"
    "                 for, each time a beacon is red on a channel that was not red\n"
    "                 in the beacon before: the beacon's line with the limits field\n"
    "                 on its standard input, NIXA_CHANNEL (the channels that turned\n"
    "                 red: 1 or 1,5), NIXA_RXTIME, NIXA_RECORD (the record log) and\n"
    "                 NIXA_SUPPRESSED (the channels' red turns held back since\n"
    "                 their last command) in its environment, its output on\n"
    "                 standard error; no second one for a channel while the first\n"
    "                 still runs, nor within the hold-off after it\n"
    "  --on-red-holdoff SECONDS\n"
    "                 the hold-off after a channel's command (default: conf.ini\n"
    "                 ALERT_HOLDOFF, else 600)\n"
    "  --forward URL  send every beacon to the telemetry server at URL (http or\n"
    "                 https), one POST each; repeat it for more servers. Without\n"
    "                 it, conf.ini's FORWARD lines name them. NORAD_ID, CALLSIGN,\n"
    "                 LONGITUDE and LATITUDE in conf.ini describe the station\n"
    "  --forward-dry-run\n"
    "                 print each request's body on standard output, send nothing\n"
    "  --kiss-server [HOST:]PORT\n"
    "                 serve the recorded stream to any number of KISS clients on\n"
    "                 HOST (default 127.0.0.1; 0.0.0.0 for every interface)\n"
    "  --help         print this help and exit\n"
    "  --version      print the version and exit\n"
    "\n"
    "Each beacon is printed as it arrives, one tab-separated line in the form of\n"
    "nixa-export's list: frame number (counted from 1 in this run), RX time, OBC\n"
    "time and the eleven channel values.\n";
constexpr char kExitStatusHelp[] =
    "The limits are conf.ini's LIMIT_0 .. LIMIT_10, read as the window reads them:\n"
    "beside the program, else $XDG_CONFIG_HOME/nixa-decoder/conf.ini; a LIMIT_ line\n"
    "it refuses is named on standard error and the run goes on. --on-red without\n"
    "any limits is a usage error. conf.ini's SILENCE_TIMEOUT (seconds; off by\n"
    "default) counts a source that sends nothing for that long as lost.\n"
    "A beacon that arrives without a timestamp frame before it is recorded after one\n"
    "made from its arrival time. The recording and connection states go to standard\n"
    "error. SIGINT or SIGTERM stops within a second with the log complete. A\n"
    "standard output that is not read never holds up recording: lines it cannot\n"
    "take are dropped, and their number is said on standard error.\n"
    "Forwarding: a 2xx answer is delivery, any other 4xx but 429 a refusal (named\n"
    "on standard error, not repeated); everything else is retried after 1, 2, 4 ...\n"
    "300 s or when Retry-After says. What each server confirmed is kept in\n"
    "FILE.forwarded beside the record log, so a run on the same log sends what\n"
    "was not confirmed and nothing that was, but for a beacon whose answer a kill\n"
    "cut off. Each server's state changes go to standard error.\n"
    "Exit status: 0 stopped, 1 the record log or standard output could not be\n"
    "written, 2 usage error, a --config FILE that cannot be read, or --on-red\n"
    "without limits.\n";

struct Options {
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

int UsageError(const std::string& message) { return nixa::UsageError("nixa-receive", message); }

// Fills options; returns an exit status when the program should end at once.
std::optional<int> ParseArguments(int argc, char* argv[], Options& options)
{
    std::optional<std::string> source;
    const std::string help = std::string(kUsage) + kListEscapesHelp + kExitStatusHelp;
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        bool missing = false;
        if (optionsEnd || arg.size() < 2 || arg[0] != '-') {
            if (source)
                return UsageError("only one SOURCE, not also '" + std::string(arg) + "'");
            source = arg;
        } else if (arg == "--") {
            optionsEnd = true;
        } else if (const auto exit = HelpOrVersion(arg, "nixa-receive", help)) {
            return *exit;
        } else if (arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "--limits") {
            options.limits = true;
        } else if (arg == "--on-red") {
            // Everything up to "--" is the command, taken as it stands.
            std::vector<std::string> command;
            int end = i + 1;
            for (; end < argc && std::string_view(argv[end]) != "--"; ++end)
                command.emplace_back(argv[end]);
            if (end >= argc)
                return UsageError("--on-red CMD [ARG...] must end with --");
            if (command.empty())
                return UsageError("--on-red needs a command before --");
            options.onRed = std::move(command);
            i = end;
        } else if (std::string error; TakeSharingOption(argc, argv, i, options.sharing, error)) {
            if (!error.empty())
                return UsageError(error);
        } else if (const auto seconds = OptionValue("--on-red-holdoff", argc, argv, i, missing)) {
            if (missing)
                return UsageError("--on-red-holdoff needs a number of seconds");
            char* end = nullptr;
            const std::string text(*seconds);
            const double value = std::strtod(text.c_str(), &end);
            if (text.empty() || end != text.c_str() + text.size() || !(value >= 0) || value > 1e9 ||
                text.find_first_not_of("0123456789.") != std::string::npos)
                return UsageError("--on-red-holdoff takes a number of seconds from 0 on, not '" + text + "'");
            options.holdoff = value;
        } else if (const auto file = OptionValue("--config", argc, argv, i, missing)) {
            if (missing)
                return UsageError("--config needs a FILE");
            options.config = std::string(*file);
        } else if (const auto file = OptionValue("--record", argc, argv, i, missing)) {
            if (missing || file->empty())
                return UsageError("--record needs a FILE");
            options.record = *file;
        } else if (const auto count = OptionValue("--count", argc, argv, i, missing)) {
            if (missing)
                return UsageError("--count needs a number");
            if (!ParsePositiveNumber(*count, options.count))
                return UsageError("--count takes a number from 1 on, not '" + std::string(*count) + "'");
        } else {
            return UsageError("unknown option '" + std::string(arg) + "'");
        }
    }
    if (!source)
        return UsageError("no SOURCE given");
    QString reason;
    const auto address = ParseSource(QString::fromLocal8Bit(source->c_str()), &reason);
    if (!address)
        return UsageError(reason.toLocal8Bit().toStdString());
    options.source = *address;
    return std::nullopt;
}

// SIGINT and SIGTERM reach the event loop through a socket pair.
int g_signalFds[2] = {-1, -1};
volatile std::sig_atomic_t g_stopSignal = 0;
std::atomic<bool> g_stopRequested{false};
// Whatever blocks, a stop signal ends the program within a second: should the
// orderly stop not be over by then, the signal ends it as if not caught.
constexpr int kStopDeadlineMs = 900;

void OnStopSignal(int signal)
{
    const int saved = errno;
    if (g_stopSignal == 0) {
        g_stopSignal = signal;
        itimerval deadline {};
        deadline.it_value.tv_usec = kStopDeadlineMs * 1000;
        ::setitimer(ITIMER_REAL, &deadline, nullptr);
    }
    g_stopRequested = true;
    const char byte = 1;
    (void)!::write(g_signalFds[0], &byte, 1);  // non-blocking: a flood of signals never blocks here
    errno = saved;
}

void OnStopDeadline(int)
{
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    ::sigaction(g_stopSignal, &byDefault, nullptr);
    ::raise(g_stopSignal);
}

bool CatchStopSignals()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalFds) != 0)
        return false;
    ::fcntl(g_signalFds[0], F_SETFL, O_NONBLOCK);
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    struct sigaction deadline {};
    deadline.sa_handler = OnStopDeadline;
    sigemptyset(&deadline.sa_mask);
    return ::sigaction(SIGINT, &action, nullptr) == 0 && ::sigaction(SIGTERM, &action, nullptr) == 0 &&
           ::sigaction(SIGALRM, &deadline, nullptr) == 0;
}

// After a stop signal, what standard output still holds gets a moment, not more.
bool StopGraceOver()
{
    using Clock = std::chrono::steady_clock;
    static std::optional<Clock::time_point> since;
    if (!g_stopRequested)
        return false;
    if (!since)
        since = Clock::now();
    return Clock::now() - *since > std::chrono::milliseconds(300);
}

}  // namespace

int main(int argc, char* argv[])
{
    HoldClosedStandardStreams();
    // A failed write to standard output is handled where it happens; see LineOutput below.
    std::signal(SIGPIPE, SIG_IGN);
    // The system's reasons in the user's language; QLocale reads LC_ALL, LC_NUMERIC and LANG itself.
    std::setlocale(LC_ALL, "");
    Options options;
    if (const auto exit = ParseArguments(argc, argv, options))
        return *exit;

    // SILENCE_TIMEOUT and ALERT_HOLDOFF come from conf.ini too, so it is always read.
    const ProgramConfig config = ReadProgramConfig(options.config);
    if (!config.error.empty())
        return UsageError("--config " + config.error);
    for (const std::string& warning : config.settings.warnings)
        std::fprintf(stderr, "%s\n", warning.c_str());
    const LimitTable& limits = config.settings.limits;
    // An unattended station must not believe in an alert that can never come.
    if (!options.onRed.empty() && !HasLimits(limits))
        return UsageError(kNoLimits);
    if (options.limits)
        WarnWithoutLimits("nixa-receive", limits, options.config);

    QCoreApplication app(argc, argv);
    // Its servers and sockets end before the application does.
    ReceiveSharing sharing;
    if (const auto exit = sharing.check(options.sharing, SharingKeys(config.settings)))
        return *exit;
    const QLocale locale = QLocale::system();
    const char mark = DecimalMark(locale);

    BeaconStore store;
    KissSource source(store);
    source.setBeaconLimit(options.count);
    if (config.settings.silenceTimeout)
        source.setSilenceTimeout(static_cast<int>(std::min(std::ceil(*config.settings.silenceTimeout * 1000), 2e9)));
    int exitCode = kExitOk;
    std::string line;
    ListLines lines(locale, mark);

    std::optional<RedAlert> alert;
    if (!options.onRed.empty()) {
        const double holdoff = options.holdoff.value_or(config.settings.alertHoldoff.value_or(RedAlert::kDefaultHoldoffSeconds));
        alert.emplace(options.onRed, limits, SpawnCommands(), holdoff);
    }
    std::string recordForAlert;

    // Standard output that fails: the reader gone, as with head, ends the
    // program as a pipeline expects, with the log complete; any other failure
    // ends it with exit 1.
    std::optional<int> outputError;
    const auto outputFailed = [&](int error) {
        if (outputError)
            return;
        outputError = error;
        exitCode = kExitFailed;
        if (error != EPIPE)
            std::fprintf(stderr, "nixa-receive: standard output could not be written: %s\n", std::strerror(error));
        source.stop();
    };
    LineOutput output(STDOUT_FILENO, [&](int error) {
        QMetaObject::invokeMethod(&app, [&, error] { outputFailed(error); }, Qt::QueuedConnection);
    });

    QObject::connect(&source, &KissSource::stateChanged, &app, [&](KissSource::State state, const QString& text) {
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        if (state == KissSource::State::Stopped)
            app.exit(exitCode);
    });
    QObject::connect(&source, &KissSource::recordError, &app, [&](const QString& message) {
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        exitCode = kExitFailed;
    });
    QObject::connect(&source, &KissSource::recordNotice, &app, [&](const QString& message) {
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    });
    QObject::connect(&source, &KissSource::beaconDecoded, &app, [&](int n) {
        const BeaconFrame& frame = store.Frame(n);
        // The log has the beacon already; the alert comes before the line, so that
        // a failed standard output never costs an alert.
        if (alert) {
            line.clear();
            lines.append(line, source.beaconCount(), frame, &limits);
            if (const auto message = alert->beacon(frame, line, recordForAlert))
                std::fprintf(stderr, "%s\n", message->c_str());
        }
        if (!options.quiet) {
            line.clear();
            lines.append(line, source.beaconCount(), frame, options.limits ? &limits : nullptr);
            output.put(line);
        }
        // Only the receive time carries over; memory stays flat however long the station runs.
        store.ResetChannels();
    });

    if (!CatchStopSignals()) {
        std::fprintf(stderr, "nixa-receive: cannot catch SIGINT and SIGTERM: %s\n", std::strerror(errno));
        return kExitFailed;
    }
    QSocketNotifier stopNotifier(g_signalFds[1], QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &app, [&] {
        char bytes[64];
        (void)!::read(g_signalFds[1], bytes, sizeof bytes);
        source.stop();
    });

    // File-system bytes as given: a name need not be UTF-8. The default name is
    // never shared with another receiver started in the same second.
    const bool named = options.record.has_value();
    if (!source.start(options.source, named ? *options.record : RecordLogName(QDateTime::currentDateTimeUtc()).toStdString(),
                      named ? KissSource::Record::Append : KissSource::Record::New)) {
        output.finish([] { return true; });
        return kExitFailed;
    }
    const std::string& recordPath = source.recordFile();
    // The first beacon waits for the event loop: forwarding starts before it.
    if (const auto exit = sharing.start(recordPath, source, [&output](const std::string& body) { output.put(body); })) {
        source.stop();
        output.finish([] { return true; });
        return *exit;
    }
    std::error_code noPath;
    recordForAlert = std::filesystem::absolute(recordPath, noPath).string();
    if (noPath)
        recordForAlert = recordPath;
    std::fprintf(stderr, "recording to %s\n", recordPath.c_str());
    const int status = app.exec();
    output.finish([&] { return outputError.has_value() || StopGraceOver(); });
    // Stopped in time: what follows (and a sanitizer's leak check at exit) is no stop that hangs.
    const itimerval disarmed {};
    ::setitimer(ITIMER_REAL, &disarmed, nullptr);
    // A failure while the last lines were written, after the event loop ended.
    if (const int error = output.error(); error != 0 && !outputError)
        outputFailed(error);
    if (outputError == EPIPE) {
        std::signal(SIGPIPE, SIG_DFL);
        std::raise(SIGPIPE);
    }
    return outputError ? kExitFailed : status;
}
