#include "app/receive_sharing.h"

#include <cstdio>

#include "app/command_line.h"
#include "live/forwarder.h"
#include "live/kiss_server.h"
#include "live/kiss_source.h"
#include "base/config.h"
#include "base/version.h"

namespace nixa {

namespace {

void Say(const QString& line) { std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData()); }

}  // namespace

ReceiveSharing::ReceiveSharing() = default;
ReceiveSharing::~ReceiveSharing() = default;

std::optional<int> ReceiveSharing::check(const SharingOptions& options, const ConfigKeys& keys)
{
    if (options.kissServer) {
        QString reason;
        m_serve = ParseServeAddress(QString::fromLocal8Bit(options.kissServer->c_str()), &reason);
        if (!m_serve)
            return UsageError("nixa-receive", "--kiss-server " + reason.toLocal8Bit().toStdString());
    }
    std::string error;
    m_settings = ReadForwardSettings(keys, options.forward, options.dryRun, error);
    if (!m_settings)
        return UsageError("nixa-receive", error);
    m_dryRun = options.dryRun;
    if (m_settings->urls.empty() && !m_dryRun)
        m_settings.reset();
    return std::nullopt;
}

std::optional<int> ReceiveSharing::start(const std::string& recordPath, KissSource& source,
                                         std::function<void(const std::string&)> printLine)
{
    if (m_serve) {
        QString reason;
        m_server = std::make_unique<KissServer>();
        if (!m_server->listen(*m_serve, reason)) {
            Say("nixa-receive: " + reason);
            return kExitFailed;
        }
        Say("serving KISS on " + m_serve->name());
        QObject::connect(m_server.get(), &KissServer::message, m_server.get(), &Say);
        QObject::connect(&source, &KissSource::streamRecorded, m_server.get(), &KissServer::send);
    }
    if (!m_settings)
        return std::nullopt;
    m_settings->station.version = QString::fromLatin1(kVersionNumber);
    m_forwarder = std::make_unique<Forwarder>(std::move(*m_settings), recordPath, m_dryRun);
    Forwarder* forwarder = m_forwarder.get();
    QObject::connect(forwarder, &Forwarder::message, forwarder, &Say);
    QObject::connect(forwarder, &Forwarder::dryRunBody, forwarder, [printLine](const QByteArray& body) {
        printLine(body.toStdString() + "\n");
    });
    QObject::connect(&source, &KissSource::beaconDecoded, forwarder, &Forwarder::beaconRecorded);
    QObject::connect(&source, &KissSource::stateChanged, forwarder, [forwarder](KissSource::State state) {
        if (state == KissSource::State::Stopped)
            forwarder->stop();
    });
    std::string error;
    if (!forwarder->start(error)) {
        Say(QString::fromLocal8Bit(error.c_str()));
        return kExitFailed;
    }
    return std::nullopt;
}

}  // namespace nixa
