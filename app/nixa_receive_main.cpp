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
#include "app/receive_command_line.h"
#include "app/line_output.h"
#include "export/list_line.h"
#include "live/kiss_source.h"
#include "live/red_alert.h"
#include "app/receive_sharing.h"
#include "base/config.h"

namespace {

using namespace nixa;

using Options = ReceiveOptions;

int UsageError(const std::string& message) { return nixa::UsageError("nixa-receive", message); }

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
    const CommandLine<ReceiveOptions> commandLine = ParseReceiveCommandLine(Arguments(argc, argv));
    if (const auto* end = std::get_if<CommandLineEnd>(&commandLine))
        return Finish(*end);
    const ReceiveOptions& options = std::get<ReceiveOptions>(commandLine);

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
