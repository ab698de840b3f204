#pragma once

#include <string>
#include <string_view>

namespace nixa {

// A telemetry server's URL as confirmations of what it received are kept and
// compared: without user information and without a query that carries a
// secret (a token, key, password or signature), so that neither is stored,
// and a changed password does not make the whole history new again.
std::string ForwardConfirmationUrl(std::string_view url);

}  // namespace nixa
