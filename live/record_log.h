#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nixa {

// FEND, the frame KISS-escaped, FEND: one frame as a log holds it.
void AppendKissFrame(std::string& out, const std::uint8_t* frame, std::size_t length);

// The log a live session records to. An existing log is appended to, never
// truncated; a log this one made and left empty is removed again at close, so
// a session that never received a frame leaves nothing behind. Each append goes to the file at once; syncing to disk is the
// caller's to time. Failures come back as the system's reason, empty when none.
class RecordLog {
public:
    RecordLog() = default;
    ~RecordLog() { close(); }
    RecordLog(const RecordLog&) = delete;
    RecordLog& operator=(const RecordLog&) = delete;

    std::string open(const std::string& path);
    bool isOpen() const { return m_fd >= 0; }
    // The bytes whole or not at all: a write that fails part-way is cut off
    // again, so the log never ends in half a frame of ours.
    std::string append(std::string_view bytes);
    std::string sync();
    // Syncs what was written since the last sync, then closes.
    std::string close();

private:
    int m_fd = -1;
    std::string m_path;
    bool m_created = false;  // no file stood at the path before open
    bool m_regular = false;  // only a regular file can be cut back
    bool m_unsynced = false;
};

}  // namespace nixa
