#include "base/station.h"

#include <string>

namespace nixa {

Result<std::optional<orbit::Geodetic>> StationPlace(const ConfigSettings& settings)
{
    if (!settings.latitude || !settings.longitude)
        return std::optional<orbit::Geodetic>();
    const struct {
        const char* key;
        const std::string& value;
        char positive, negative;
        double limit;
        const char* example;
    } coordinates[] = {
        {"LATITUDE", *settings.latitude, 'N', 'S', 90, "LATITUDE = 52.5200 (or 33.8688S)"},
        {"LONGITUDE", *settings.longitude, 'E', 'W', 180, "LONGITUDE = 13.4050 (or 0.1278W)"},
    };
    double degrees[2] = {};
    for (int i = 0; i < 2; ++i) {
        const auto& c = coordinates[i];
        const auto parsed = ParseDegrees(c.value, c.positive, c.negative, c.limit);
        if (!parsed)
            return Fail(std::string("conf.ini: ") + c.key + " \"" + c.value.substr(0, 40) + "\" is not degrees from -" +
                        std::to_string(static_cast<int>(c.limit)) + " to " + std::to_string(static_cast<int>(c.limit)) +
                        ", for example: " + c.example);
        degrees[i] = *parsed;
    }
    orbit::Geodetic site;
    site.latitude = degrees[0];
    site.longitude = degrees[1];
    site.altitude = settings.altitude.value_or(0.0) / 1000.0;
    return std::optional<orbit::Geodetic>(site);
}

}  // namespace nixa
