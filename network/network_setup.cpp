#include "network/network_setup.h"

#include "network/network_token.h"

namespace nixa {

Result<NetworkSetup> NetworkSetupOf(const NetworkRequest& request, const ConfigSettings& settings, const std::string& ownStation)
{
    NetworkSetup setup;
    setup.csv = request.csv;
    setup.csvStation = request.station.value_or("SatNOGS DB");
    setup.fetch.ownStation = ownStation;
    setup.fetch.ownCallsign = settings.callsign.value_or("");
    if (request.csv)
        return setup;
    const std::optional<std::string> norad = request.norad ? request.norad : settings.noradId;
    bool number = false;
    const qlonglong id = norad ? QString::fromStdString(*norad).toLongLong(&number) : 0;
    if (!number || id <= 0)
        return Fail(norad ? "network import: the satellite's NORAD ID is a number (--norad ID, conf.ini NORAD_ID = 12345), not '" +
                                *norad + "'"
                          : std::string("network import: which satellite? give --norad ID or NORAD_ID = 12345 in conf.ini"));
    setup.fetch.norad = id;
    if (request.url)
        setup.fetch.base = QUrl(QString::fromStdString(*request.url));
    if (Result<> base = CheckTelemetryBase(setup.fetch.base); !base)
        return Fail("network import: --url " + base.error());
    Result<QByteArray> token = NetworkToken(settings.networkToken);
    if (!token)
        return Fail("network import: " + token.error());
    setup.fetch.token = *token;
    setup.fetch.fromMs = request.range.from;
    setup.fetch.toMs = request.range.to;
    return setup;
}

Result<std::string> ImportNetworkCsv(Archive& archive, const NetworkSetup& setup)
{
    const std::string path = setup.csv.value_or(std::string());
    const Result<NetworkImportSummary> done =
        ImportFrameCsvFile(archive, path, setup.csvStation, setup.fetch.ownStation, setup.fetch.ownCallsign);
    if (!done)
        return done.failure();
    return path + ": " + SummaryLine(*done).toStdString();
}

NetworkApiImport::NetworkApiImport(Archive& archive, const NetworkSetup& setup)
    : m_where(ShownUrl(setup.fetch.base).toStdString() + ", satellite " + std::to_string(setup.fetch.norad)),
      m_import(archive, setup.fetch)
{
}

void NetworkApiImport::start(NetworkImport::NoticeHandler onNotice, std::function<void(const Result<std::string>& line)> onDone)
{
    m_import.start(std::move(onNotice), [this, onDone = std::move(onDone)](const Result<NetworkImportSummary>& done) {
        if (!done)
            onDone(done.failure());
        else
            onDone(m_where + ": " + SummaryLine(*done).toStdString());
    });
}

}  // namespace nixa
