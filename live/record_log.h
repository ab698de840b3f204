#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nixa {

// The log a live session records to. An existing log is appended to, never
// truncated. Each append goes to the file at once; syncing to disk is the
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
    bool m_regular = false;  // only a regular file can be cut back
    bool m_unsynced = false;
};

}  // namespace nixa
