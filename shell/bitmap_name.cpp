#include "shell/bitmap_name.h"

#include "decoder/files.h"

namespace nixa {

namespace {

constexpr std::string_view kBitmapExtension = ".bmp";

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to)
{
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t hit = text.find(from); hit != std::string_view::npos; hit = text.find(from, start)) {
        out.append(text.substr(start, hit - start));
        out.append(to);
        start = hit + from.size();
    }
    out.append(text.substr(start));
    return out;
}

std::string_view FileNameOf(std::string_view path)
{
#ifdef _WIN32
    const std::size_t slash = path.find_last_of("/\\");
#else
    const std::size_t slash = path.rfind('/');
#endif
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string BitmapPath(std::string_view imagePath, std::string_view currentFile)
{
    std::string path(imagePath);
    path += ReplaceAll(FileNameOf(currentFile), "kss", "bmp");
    // The file check also catches a prefix such as "/logs/./" that spells the log's path differently.
    if (!path.ends_with(kBitmapExtension) || path == currentFile || IsSameFile(path, std::string(currentFile)))
        path += kBitmapExtension;
    return path;
}

std::string PngPath(std::string_view bitmapPath)
{
    std::string path(bitmapPath);
    if (path.ends_with(kBitmapExtension))
        path.replace(path.size() - kBitmapExtension.size(), kBitmapExtension.size(), ".png");
    return path;
}

}  // namespace nixa
