#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace nixa {

// One frame as the community telemetry database lists it: what a station
// heard, when and where it came from.
struct TelemetryFrame {
    QByteArray frame;             // the frame's bytes, without a KISS command byte
    std::int64_t timestampMs = 0;  // UTC
    QString observer;             // a callsign, often with its locator: "DL0ABC-JO62qm"
    std::optional<std::int64_t> stationId;
    QString appSource;
    std::optional<std::int64_t> observationId;
    std::optional<std::int64_t> noradCatId;
};

}  // namespace nixa
