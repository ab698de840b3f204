#pragma once

#include <string>
#include <string_view>

#include "decoder/result.h"
#include "orbit/element_sets.h"

namespace nixa::orbit {

// The text forms an element file comes in.
enum class ElementFormat { TwoLine, OmmKvn, OmmXml, OmmJson, OmmCsv };

// Told by the text itself: "<" XML, "[" or "{" JSON, a CCSDS_OMM_VERS line
// KVN, a header line of OMM keywords CSV, else two-line sets.
ElementFormat DetectElementFormat(std::string_view text);

// CCSDS Orbit Mean-elements Messages, as the public catalogues serve them:
// KVN, XML, JSON and CSV. Only mean elements of the SGP4 theory are taken.
// A refused message is named by its line (its number in the JSON array).
ElementFile ParseOmm(std::string_view text, ElementFormat format, std::string_view source);

// Any of the forms above, told by DetectElementFormat.
ElementFile ParseElementText(std::string_view text, std::string_view source);

// A regular file of element sets, read whole; "<path> could not be read: <reason>" if not.
Result<ElementFile> ReadElementFile(const std::string& path);

}  // namespace nixa::orbit
