#pragma once

#include <QByteArray>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "decoder/result.h"
#include "orbit/elements.h"
#include "orbit/observer.h"

namespace nixa {

namespace orbit {
class Predictor;
}

// Where the satellite stood for the station when a beacon was received: the
// optional azimuth, elevation and fDown fields of the telemetry form.
class ForwardLook {
public:
    // The satellite's sets (at least one), the station, its downlink frequency if known.
    ForwardLook(std::vector<orbit::ElementSet> sets, const orbit::Geodetic& station, std::optional<double> downlinkHz);
    ~ForwardLook();

    // "&azimuth=123.45&elevation=12.34&fDown=437501234": degrees, and the
    // frequency heard (the downlink's with its Doppler shift) in whole hertz;
    // empty when the orbit cannot be propagated to that instant.
    QByteArray fields(qint64 receivedMs);
    // By epoch.
    const std::vector<orbit::ElementSet>& sets() const;

private:
    std::unique_ptr<orbit::Predictor> m_predictor;
    orbit::Observer m_observer;
    std::optional<double> m_downlinkHz;
};

// A look's figure with two decimals: one that rounds to zero has no sign ("0.00", never "-0.00").
QByteArray LookNumber(double value);
// An azimuth's figure likewise, wrapped: one that rounds to 360.00 is "0.00".
QByteArray AzimuthNumber(double degrees);

// The look for forwarding from conf.ini's TLE_FILE, NORAD_ID, the station's place
// and DOWNLINK_HZ, all as their readers check them: nothing without TLE_FILE;
// a failure naming the key when the file cannot be read or holds no set of
// the satellite.
Result<std::shared_ptr<ForwardLook>> ReadForwardLook(const std::string& tleFile, long long noradId,
                                                     const orbit::Geodetic& station, std::optional<double> downlinkHz);

}  // namespace nixa
