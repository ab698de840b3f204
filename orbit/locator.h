#pragma once

#include <string_view>

#include "decoder/result.h"
#include "orbit/observer.h"

namespace nixa::orbit {

// A Maidenhead locator of 4, 6 or 8 characters (JO62, JO62qm, JO62qm34, letters
// of either case): the centre of its square, at altitude 0.
Result<Geodetic> LocatorCentre(std::string_view locator);

// A network observer named by its callsign and locator after the last hyphen
// (DL0ABC-JO62qm): the centre of that square; a failure without a locator there.
Result<Geodetic> ObserverPlace(std::string_view observer);

}  // namespace nixa::orbit
