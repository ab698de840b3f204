#include "app/receive_sharing.h"

#include <cstdio>

#include "app/command_line.h"
#include "live/forwarder.h"
#include "live/kiss_server.h"
#include "live/kiss_source.h"
#include "shell/config.h"
#include "shell/version.h"

namespace nixa {

namespace {

void Say(const QString& line) { std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData()); }

}  // namespace

bool TakeSharingOption(int argc, char* argv[], int& i, SharingOptions& options, std::string& error)
{
    bool missing = false;
    if (std::string_view(argv[i]) == "--forward-dry-run") {
        options.dryRun = true;
    } else if (const auto url = OptionValue("--forward", argc, argv, i, missing)) {
        if (missing)
            error = "--forward needs a URL";
        options.forward.emplace_back(*url);
    } else if (const auto address = OptionValue("--kiss-server", argc, argv, i, missing)) {
        if (missing)
            error = "--kiss-server needs [HOST:]PORT";
        options.kissServer = std::string(*address);
    } else {
        return false;
    }
    return true;
}

ReceiveSharing::ReceiveSharing() = default;
ReceiveSharing::~ReceiveSharing() = default;

std::optional<int> ReceiveSharing::start(const SharingOptions& options, const std::optional<std::string>& configFile,
                                         const std::string& recordPath, KissSource& source)
{
    if (options.kissServer) {
        QString reason;
        const auto address = ParseServeAddress(QString::fromLocal8Bit(options.kissServer->c_str()), &reason);
        if (!address)
            return UsageError("nixa-receive", "--kiss-server " + reason.toLocal8Bit().toStdString());
        m_server = std::make_unique<KissServer>();
        if (!m_server->listen(*address, reason)) {
            Say("nixa-receive: " + reason);
            return kExitFailed;
        }
        Say("serving KISS on " + address->name());
        QObject::connect(m_server.get(), &KissServer::message, m_server.get(), &Say);
        QObject::connect(&source, &KissSource::streamRecorded, m_server.get(), &KissServer::send);
    }

    // An unreadable --config was refused before; conf.ini may simply be missing.
    const ProgramConfig config = ReadProgramConfig(configFile);
    std::string error;
    std::optional<ForwardSettings> settings = ReadForwardSettings(config.settings.otherKeys, options.forward, options.dryRun, error);
    if (!settings)
        return UsageError("nixa-receive", error);
    if (settings->urls.empty() && !options.dryRun)
        return std::nullopt;
    settings->station.version = QString::fromLatin1(kVersionNumber);
    m_forwarder = std::make_unique<Forwarder>(std::move(*settings), recordPath, options.dryRun);
    Forwarder* forwarder = m_forwarder.get();
    QObject::connect(forwarder, &Forwarder::message, forwarder, &Say);
    QObject::connect(forwarder, &Forwarder::dryRunBody, forwarder, [](const QByteArray& body) {
        Out(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
        Out("\n");
        FlushOut();
    });
    QObject::connect(&source, &KissSource::beaconDecoded, forwarder, &Forwarder::beaconRecorded);
    QObject::connect(&source, &KissSource::stateChanged, forwarder, [forwarder](KissSource::State state) {
        if (state == KissSource::State::Stopped)
            forwarder->stop();
    });
    if (!forwarder->start(error)) {
        Say(QString::fromLocal8Bit(error.c_str()));
        return kExitFailed;
    }
    return std::nullopt;
}

}  // namespace nixa
