#pragma once

#include <string>
#include <string_view>

namespace nixa {

// A file that replaces its earlier version only when it is complete: the
// content goes to a temporary file beside the target, which commit() renames
// over it. A failure at any point leaves the earlier file as it was.
class AtomicFile {
public:
    explicit AtomicFile(std::string path);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    bool open();
    bool write(std::string_view bytes);
    bool commit();
    // Drops the temporary file; the target stays untouched.
    void discard();

    const std::string& path() const { return m_path; }
    // The system's reason for the first failure, for example "Not a directory".
    const std::string& errorText() const { return m_error; }

private:
    bool fail(int number);

    std::string m_path;
    std::string m_target;     // m_path with a symbolic link resolved
    std::string m_temporary;  // empty when writing straight into the target
    std::string m_error;
    int m_fd = -1;
};

}  // namespace nixa
