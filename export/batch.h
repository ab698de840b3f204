#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "decoder/kiss_reader.h"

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

// Why a log of the batch could not be read, in three lines: the window's box
// ends them with CR LF, a terminal with LF.
std::string OpenErrorText(const FileError& error, std::string_view lineEnd);

}  // namespace nixa
