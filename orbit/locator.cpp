#include "orbit/locator.h"

#include <string>

namespace nixa::orbit {

Result<Geodetic> LocatorCentre(std::string_view locator)
{
    const auto refused = [&] {
        return Fail("\"" + std::string(locator) + "\" is not a locator of 4, 6 or 8 characters (JO62, JO62qm, JO62qm34)");
    };
    if (locator.size() != 4 && locator.size() != 6 && locator.size() != 8)
        return refused();
    // Each pair narrows the square: fields of 18 letters, squares of 10 digits,
    // subsquares of 24 letters, then 10 digits again; longitude first.
    double longitude = -180.0, latitude = -90.0;
    double longitudeStep = 360.0, latitudeStep = 180.0;
    for (std::size_t pair = 0; pair * 2 < locator.size(); ++pair) {
        const bool letters = pair % 2 == 0;
        const int count = pair == 0 ? 18 : letters ? 24 : 10;
        longitudeStep /= count;
        latitudeStep /= count;
        int index[2];
        for (std::size_t k = 0; k < 2; ++k) {
            char c = locator[pair * 2 + k];
            if (letters && c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
            index[k] = letters ? c - 'A' : c - '0';
            if ((letters ? (c < 'A' || c > 'Z') : (c < '0' || c > '9')) || index[k] >= count)
                return refused();
        }
        longitude += index[0] * longitudeStep;
        latitude += index[1] * latitudeStep;
    }
    return Geodetic{latitude + latitudeStep / 2.0, longitude + longitudeStep / 2.0, 0.0};
}

Result<Geodetic> ObserverPlace(std::string_view observer)
{
    const std::size_t hyphen = observer.rfind('-');
    if (hyphen == std::string_view::npos)
        return Fail("\"" + std::string(observer) + "\" names no locator");
    return LocatorCentre(observer.substr(hyphen + 1));
}

}  // namespace nixa::orbit
