#include "app/receive_sharing.h"

namespace nixa {

namespace {

constexpr char kProgram[] = "nixa-receive";

}  // namespace

std::variant<FollowerPlan, CommandLineEnd> ReadReceiveSharing(const SharingOptions& options, const ConfigKeys& keys)
{
    std::optional<ServeAddress> serve;
    if (options.kissServer) {
        QString reason;
        serve = ParseServeAddress(QString::fromLocal8Bit(options.kissServer->c_str()), &reason);
        if (!serve)
            return UsageEnd(kProgram, "--kiss-server " + reason.toLocal8Bit().toStdString());
    }
    Result<ForwardSettings> forwarding = ReadForwardSettings(keys, options.forward, options.dryRun);
    if (!forwarding)
        return UsageEnd(kProgram, forwarding.error());
    FollowerPlan plan;
    if (!forwarding->urls.empty() || options.dryRun)
        plan.forwarding = std::move(forwarding).value();
    plan.dryRun = options.dryRun;
    plan.serve = std::move(serve);
    return plan;
}

}  // namespace nixa
