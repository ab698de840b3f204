#pragma once

#include <string>
#include <string_view>

namespace nixa {

// The export's path beside the log: the file name up to its first "." (never a
// dot in a folder name), followed by the extension; a name without "." gets
// the extension appended. ExportFileName("/data/pass.2017-05-28.kss", ".csv")
// gives "/data/pass.csv".
std::string ExportFileName(std::string_view currentFile, std::string_view extension);

}  // namespace nixa
