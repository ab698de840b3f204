// nixa-receive: decodes the beacons of a live KISS stream as they arrive and records the stream to a log.
#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "app/archive_command_line.h"
#include "app/command_line.h"
#include "app/line_output.h"
#include "app/receive_command_line.h"
#include "app/receive_sharing.h"
#include "app/stop_signals.h"
#include "base/config.h"
#include "base/station.h"
#include "decoder/receive_instant.h"
#include "live/receive_session.h"
#include "live/red_alert.h"

namespace {

using namespace nixa;

// What may wait for a standard error nobody reads: some hundred messages, on
// top of what the pipe itself holds.
constexpr std::size_t kMessageBufferBytes = 16 * 1024;
constexpr auto kMessagesGrace = std::chrono::milliseconds(200);

// Standard error while receiving: said beside reception, as the lines are printed.
class Messages {
public:
    Messages()
        : m_output(
              STDERR_FILENO, [](int) {},
              [](std::uint64_t lost) {
                  return "standard error stalled: " + GroupedNumber(lost) + " message" + (lost == 1 ? "" : "s") + " not written\n";
              },
              nullptr, kMessageBufferBytes)
    {
    }
    // Whatever finishes the program first, what waits is written, as long as
    // a stop signal's grace allows.
    ~Messages() { finish(); }

    void say(std::string_view message)
    {
        std::string line(message);
        line += '\n';
        m_output.put(line);
    }
    void say(const QByteArray& message) { say(std::string_view(message.constData(), static_cast<std::size_t>(message.size()))); }
    void finish()
    {
        // After a stop signal standard output had its moment; the messages,
        // among them what it lost, get one of their own.
        const auto begun = std::chrono::steady_clock::now();
        m_output.finish([begun] { return StopGraceOver() && std::chrono::steady_clock::now() - begun > kMessagesGrace; });
    }
    LineOutput& output() { return m_output; }

private:
    LineOutput m_output;
};

// Standard output that fails: the reader gone, as with head, ends the program
// as a pipeline expects, with the log complete; any other failure ends it with exit 1.
class OutputFailure {
public:
    OutputFailure(ReceiveSession& session, Messages& messages) : m_session(session), m_messages(messages) {}
    void failed(int error)
    {
        if (m_error)
            return;
        m_error = error;
        if (error != EPIPE)
            m_messages.say("nixa-receive: standard output could not be written: " + std::string(std::strerror(error)));
        m_session.stop();
    }
    const std::optional<int>& error() const { return m_error; }

private:
    ReceiveSession& m_session;
    Messages& m_messages;
    std::optional<int> m_error;
};

// SILENCE_TIMEOUT and ALERT_HOLDOFF come from conf.ini too, so it is always read.
std::optional<int> CheckConfig(const ReceiveOptions& options, const ConfigSettings& config)
{
    for (const std::string& warning : config.warnings)
        std::fprintf(stderr, "%s\n", warning.c_str());
    // Refused even where no text time is read yet: a mistyped zone must not
    // wait for the day forwarding or the archive is switched on.
    if (const Result<QTimeZone> zone = ReceiveTimeZone(config.rxTimeZone); !zone)
        return UsageError("nixa-receive", zone.error());
    const LimitTable& limits = config.limits;
    // An unattended station must not believe in an alert that can never come.
    if (!options.onRed.empty() && !HasLimits(limits))
        return UsageError("nixa-receive", kNoLimits);
    if (options.limits)
        WarnWithoutLimits("nixa-receive", limits, options.config);
    return std::nullopt;
}

// Receives until the source stops or a stop signal comes; the exit status.
int Receive(QCoreApplication& app, const ReceiveOptions& options, const ConfigSettings& config, char* argv[])
{
    const LimitTable& limits = config.limits;
    auto sharing = ReadReceiveSharing(options.sharing, SharingKeys(config));
    // A server's password off the process list once read, as the archive's.
    for (const std::size_t at : options.sharing.forwardArguments)
        HidePasswordInArgument(argv[at + 1]);
    if (const auto* end = std::get_if<CommandLineEnd>(&sharing))
        return Finish(*end);
    FollowerPlan plan = std::get<FollowerPlan>(std::move(sharing));
    plan.program = "nixa-receive";
    if (options.archive) {
        // Off the process list once read.
        if (options.archiveArgument)
            HidePasswordInArgument(argv[*options.archiveArgument + 1]);
        auto place = FindArchive("nixa-receive", options.archive->empty() ? std::nullopt : options.archive, config);
        if (const auto* end = std::get_if<CommandLineEnd>(&place))
            return Finish(*end);
        ArchivePlace& archive = std::get<ArchivePlace>(place);
        // The station's place, for its receptions' sky.
        const Result<std::optional<orbit::Geodetic>> site = StationPlace(config);
        if (!site)
            return UsageError("nixa-receive", site.error());
        plan.archive = FollowerPlan::Archive{std::move(archive.url), std::move(archive.station), std::move(archive.zone), *site};
    }

    // Outlives the session and its followers, which say things to the end.
    Messages messages;
    const auto say = [&messages](const QByteArray& message) { messages.say(message); };
    BeaconStore store;
    // Its servers and sockets end before the application does.
    ReceiveSession session(store);
    RecordFollowers followers(session);
    session.setKeepRecords(false);
    session.setMessageSink(say);
    KissSource& source = session.source();
    source.setBeaconLimit(options.count);
    if (const auto silence = config.silenceTimeoutMs())
        source.setSilenceTimeout(*silence);
    if (!options.onRed.empty()) {
        const double holdoff = options.holdoff.value_or(config.alertHoldoff.value_or(RedAlert::kDefaultHoldoffSeconds));
        session.setAlert(std::make_unique<RedAlert>(options.onRed, limits, SpawnCommands(), holdoff), limits);
    }
    OutputFailure outputFailure(session, messages);
    LineOutput output(
        STDOUT_FILENO,
        [&](int error) { QMetaObject::invokeMethod(&app, [&, error] { outputFailure.failed(error); }, Qt::QueuedConnection); },
        [](std::uint64_t lost) {
            return "standard output stalled: " + GroupedNumber(lost) + " line" + (lost == 1 ? "" : "s") + " not printed\n";
        },
        &messages.output());
    session.setOutput([&output](std::string_view line) { output.put(line); });
    if (!options.quiet)
        session.printBeacons(QLocale::system(), options.limits ? &limits : nullptr);

    int exitCode = kExitOk;
    QObject::connect(&source, &KissSource::stateChanged, &app, [&](KissSource::State state, const QString& text) {
        say(text.toLocal8Bit());
        if (state == KissSource::State::Stopped) {
            app.exit(outputFailure.error() ? kExitFailed : exitCode);
            // Forwarding stops; what the log holds by now goes to the archive,
            // when it can be reached; else the next run catches up.
            followers.finish();
        }
    });
    QObject::connect(&source, &KissSource::recordError, &app, [&](const QString& message) {
        say(message.toLocal8Bit());
        exitCode = kExitFailed;
    });
    QObject::connect(&source, &KissSource::recordNotice, &app, [&](const QString& message) { say(message.toLocal8Bit()); });
    if (!CatchStopSignals(&app, [&session] { session.stop(); })) {
        messages.say("nixa-receive: cannot catch SIGINT and SIGTERM: " + std::string(std::strerror(errno)));
        return kExitFailed;
    }

    // File-system bytes as given: a name need not be UTF-8. The default name is
    // never shared with another receiver started in the same second.
    const bool named = options.record.has_value();
    if (!session.start(options.source, named ? *options.record : RecordLogName(QDateTime::currentDateTimeUtc()).toStdString(),
                       named ? KissSource::Record::Append : KissSource::Record::New)) {
        output.finish([] { return true; });
        return kExitFailed;
    }
    // The first beacon waits for the event loop: forwarding starts before it.
    if (const Result<> started = followers.start(std::move(plan)); !started.ok()) {
        say(QByteArray::fromStdString(started.error()));
        session.stop();
        output.finish([] { return true; });
        return kExitFailed;
    }
    messages.say("recording to " + source.recordFile());
    const int status = app.exec();
    output.finish([&] { return outputFailure.error().has_value() || StopGraceOver(); });
    // A failure while the last lines were written, after the event loop ended.
    if (const int error = output.error(); error != 0 && !outputFailure.error())
        outputFailure.failed(error);
    messages.finish();
    DisarmStopDeadline();
    if (outputFailure.error() == EPIPE) {
        std::signal(SIGPIPE, SIG_DFL);
        std::raise(SIGPIPE);
    }
    return outputFailure.error() ? kExitFailed : status;
}

}  // namespace

int main(int argc, char* argv[])
{
    HoldClosedStandardStreams();
    // A failed write to standard output is handled where it happens: see Receive's LineOutput.
    std::signal(SIGPIPE, SIG_IGN);
    // The system's reasons in the user's language; QLocale reads LC_ALL, LC_NUMERIC and LANG itself.
    std::setlocale(LC_ALL, "");
    const CommandLine<ReceiveOptions> commandLine = ParseReceiveCommandLine(Arguments(argc, argv));
    if (const auto* end = std::get_if<CommandLineEnd>(&commandLine))
        return Finish(*end);
    const ReceiveOptions& options = std::get<ReceiveOptions>(commandLine);

    const Result<ConfigSettings> config = ReadProgramConfig(options.config);
    if (!config)
        return UsageError("nixa-receive", "--config " + config.error());
    if (const auto end = CheckConfig(options, *config))
        return *end;
    QCoreApplication app(argc, argv);
    return Receive(app, options, *config, argv);
}
