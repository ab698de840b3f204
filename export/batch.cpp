#include "export/batch.h"

#include "decoder/files.h"

#include <algorithm>
#include <utility>

namespace nixa {

bool BatchOrderLess(const std::string& a, const std::string& b)
{
    // std::string compares as memcmp does, bytes unsigned: bytes from 0x80 on sort after ASCII.
    return AbsolutePath(a) < AbsolutePath(b);
}

void SortBatch(std::vector<std::string>& paths)
{
    // Each absolute path made once, not at every comparison.
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(paths.size());
    for (std::string& path : paths)
        keyed.emplace_back(AbsolutePath(path), std::move(path));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (std::size_t i = 0; i < paths.size(); ++i)
        paths[i] = std::move(keyed[i].second);
}

std::string InputFileRefusal(const std::string& path) { return path + " could not be written: it is one of the input files"; }

std::string OpenErrorText(const FileError& error, std::string_view lineEnd)
{
    std::string text = "The following error with " + error.path + " occured: ";
    text.append(lineEnd).append("Error # ").append(std::to_string(error.number)).append(lineEnd);
    return text + error.description;
}

}  // namespace nixa
