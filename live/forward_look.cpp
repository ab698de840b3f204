#include "live/forward_look.h"

#include <cmath>

#include "orbit/omm.h"
#include "orbit/passes.h"

namespace nixa {

ForwardLook::ForwardLook(std::vector<orbit::ElementSet> sets, const orbit::Geodetic& station,
                         std::optional<double> downlinkHz)
    : m_predictor(std::make_unique<orbit::Predictor>(std::move(sets))),
      m_observer(orbit::MakeObserver(station)),
      m_downlinkHz(downlinkHz)
{
}

ForwardLook::~ForwardLook() = default;

const std::vector<orbit::ElementSet>& ForwardLook::sets() const { return m_predictor->sets(); }

QByteArray ForwardLook::fields(qint64 receivedMs)
{
    const orbit::Observation o = orbit::Observe(*m_predictor, m_observer, static_cast<double>(receivedMs) / 1000.0);
    if (o.teme.error != orbit::Sgp4Error::None)
        return {};
    QByteArray text = "&azimuth=" + AzimuthNumber(o.look.azimuth) + "&elevation=" + LookNumber(o.look.elevation);
    if (m_downlinkHz) {
        const double heard = *m_downlinkHz + orbit::DopplerShift(*m_downlinkHz, o.look.rangeRate);
        text += "&fDown=" + QByteArray::number(static_cast<qint64>(std::llround(heard)));
    }
    return text;
}

QByteArray LookNumber(double value)
{
    QByteArray text = QByteArray::number(value, 'f', 2);
    if (text == "-0.00")
        text = "0.00";
    return text;
}

QByteArray AzimuthNumber(double degrees)
{
    // 359.995 and up would round to 360.00, which is north again.
    return LookNumber(degrees >= 359.995 ? 0.0 : degrees);
}

Result<std::shared_ptr<ForwardLook>> ReadForwardLook(const std::string& tleFile, long long noradId,
                                                     const orbit::Geodetic& station, std::optional<double> downlinkHz)
{
    const auto file = orbit::ReadElementFile(tleFile);
    if (!file)
        return Fail("conf.ini: TLE_FILE: " + file.error());
    std::vector<orbit::ElementSet> sets;
    for (const orbit::ElementSet& set : file->sets)
        if (set.catalogNumber == noradId)
            sets.push_back(set);
    if (sets.empty())
        return Fail("conf.ini: TLE_FILE: " + tleFile + " holds no usable element set of NORAD_ID " +
                    std::to_string(noradId));
    return std::make_shared<ForwardLook>(std::move(sets), station, downlinkHz);
}

}  // namespace nixa
