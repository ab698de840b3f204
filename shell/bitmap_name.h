#pragma once

#include <string>
#include <string_view>

namespace nixa {

// The screenshot's bitmap path: imagePath, used as a plain prefix, followed by
// the log's file name with every "kss" (exact case) turned into "bmp". A result
// that does not end in ".bmp", or that would name the log itself, gets ".bmp"
// appended, so the bitmap (and the converter's -D) can never hit the log.
std::string BitmapPath(std::string_view imagePath, std::string_view currentFile);

// The converter's PNG beside the bitmap: the final ".bmp" as ".png".
std::string PngPath(std::string_view bitmapPath);

}  // namespace nixa
