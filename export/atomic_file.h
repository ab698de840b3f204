#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace nixa {

// A size limit (ulimit -f) then fails a write with "File too large" instead of
// ending the program by SIGXFSZ. Caught rather than ignored, so that programs
// started from here get the signal's default back; a disposition the program
// chose itself stays as it is.
void CatchFileSizeSignal();

// A file that replaces whatever stands at its name only when it is complete.
// The content goes to an unnamed file in the target's folder, which commit()
// names and renames over the target: a kill or a failure at any point leaves
// the earlier file as it was and no other file behind. A symbolic link at the
// name is replaced like a file; its target is never opened. A device at the
// name (/dev/full, /dev/null) is written in place, and so is a regular file
// the user may write in a folder that takes no new file from the user (not
// atomic, as with a shell redirect).
class AtomicFile {
public:
    explicit AtomicFile(std::string path);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // The new file's permission bits, in place of the earlier file's (or the
    // umask's): 0600 for a file whose content is the user's own business.
    void setMode(unsigned mode) { m_mode = mode; }
    // Refuses an existing file that the user may not write, as a shell
    // redirect would.
    bool open();
    bool write(std::string_view bytes);
    bool commit();
    // Drops the new content; the target stays untouched.
    void discard();

    const std::string& path() const { return m_path; }
    // The system's reason for the first failure, for example "Not a directory".
    const std::string& errorText() const { return m_error; }

    // For filesystems without unnamed files, and for tests of them: a named
    // temporary file, removed on SIGINT, SIGTERM and SIGHUP.
    static void SetNamedTemporaryFiles(bool named);

private:
    bool fail(int number);
    bool takeTemporaryName(bool linkUnnamed);
    void forgetNamed();

    std::string m_path;
    std::string m_folder;
    std::string m_temporary;  // the named temporary file, while there is one
    std::string m_error;
    int m_fd = -1;
    std::size_t m_written = 0;
    std::size_t m_writeBackFrom = 0;  // written before this has been handed to the disk
    static constexpr std::size_t kWriteBackStep = 8 << 20;
    int m_cleanupSlot = -1;   // where the signal handlers find m_temporary
    bool m_inPlace = false;   // a device, written straight into
    bool m_cutAtEnd = false;  // a regular file written in place: cut to its new length at commit
    std::optional<unsigned> m_mode;
    bool m_replaces = false;  // something stood at the name when the file was opened
};

}  // namespace nixa
