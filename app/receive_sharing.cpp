#include "app/receive_sharing.h"

#include <cstdio>

#include "live/receive_session.h"

namespace nixa {

namespace {

constexpr char kProgram[] = "nixa-receive";

void Say(const QString& line) { std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData()); }

}  // namespace

std::variant<ReceiveSharing, CommandLineEnd> ReadReceiveSharing(const SharingOptions& options, const ConfigKeys& keys)
{
    std::optional<ServeAddress> serve;
    if (options.kissServer) {
        QString reason;
        serve = ParseServeAddress(QString::fromLocal8Bit(options.kissServer->c_str()), &reason);
        if (!serve)
            return UsageEnd(kProgram, "--kiss-server " + reason.toLocal8Bit().toStdString());
    }
    std::string error;
    std::optional<ForwardSettings> forwarding = ReadForwardSettings(keys, options.forward, options.dryRun, error);
    if (!forwarding)
        return UsageEnd(kProgram, error);
    if (forwarding->urls.empty() && !options.dryRun)
        forwarding.reset();
    return ReceiveSharing{std::move(forwarding), options.dryRun, std::move(serve)};
}

std::optional<int> StartSharing(ReceiveSession& session, ReceiveSharing sharing)
{
    if (sharing.serve) {
        QString reason;
        if (!session.serve(*sharing.serve, reason)) {
            Say(QString(kProgram) + ": " + reason);
            return kExitFailed;
        }
    }
    if (!sharing.forwarding)
        return std::nullopt;
    std::string error;
    if (!session.forward(std::move(*sharing.forwarding), sharing.dryRun, error)) {
        Say(QString::fromLocal8Bit(error.c_str()));
        return kExitFailed;
    }
    return std::nullopt;
}

}  // namespace nixa
