#pragma once

#include <string>
#include <vector>

namespace nixa {

// The order of a batch of logs, the window's and nixa-export's alike: by
// absolute path, byte by byte, which for UTF-8 names is code point order. A
// name given from the current folder sorts where its absolute path does.
bool BatchOrderLess(const std::string& a, const std::string& b);
// Stable; each path keeps the text it was given.
void SortBatch(std::vector<std::string>& paths);

// Why an export is not written over a log of its batch (IsInputFile):
// "<path> could not be written: it is one of the input files".
std::string InputFileRefusal(const std::string& path);

}  // namespace nixa
