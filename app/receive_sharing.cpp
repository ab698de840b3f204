#include "app/receive_sharing.h"

namespace nixa {

namespace {

constexpr char kProgram[] = "nixa-receive";

}  // namespace

std::variant<FollowerPlan, CommandLineEnd> ReadReceiveSharing(const SharingOptions& options, const ConfigKeys& keys)
{
    std::optional<ServeAddress> serve;
    if (options.kissServer) {
        Result<ServeAddress> parsed = ParseServeAddress(QString::fromLocal8Bit(options.kissServer->c_str()));
        if (!parsed)
            return UsageEnd(kProgram, "--kiss-server " + QString::fromStdString(parsed.error()).toLocal8Bit().toStdString());
        serve = std::move(parsed).value();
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
