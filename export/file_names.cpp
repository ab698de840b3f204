#include "export/file_names.h"

namespace nixa {

std::string ExportFileName(std::string_view currentFile, std::string_view extension)
{
    const std::size_t slash = currentFile.rfind('/');
    const std::size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
    const std::size_t dot = currentFile.find('.', nameStart);
    std::string name(currentFile.substr(0, dot));
    name += extension;
    return name;
}

}  // namespace nixa
