#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "decoder/result.h"

namespace nixa {

// "<dir>/nixa-x.kss" for attempt 1, then "<dir>/nixa-x-2.kss", "-3" ...: the
// names a new log tries when an earlier one stands at its name.
std::string NumberedName(const std::string& path, int attempt);

// The log a live session records to. An existing log is appended to, never
// truncated; a log this one made and left empty is removed again at close, so
// a session that never received a frame leaves nothing behind. Each append goes to the file at once; syncing to disk is the
// caller's to time. A failure says the system's reason.
//
// Only a regular file is recorded into (or /dev/null): a symbolic link at the
// name is never followed, since in a shared folder another user may have
// planted it, and a named pipe or device could hold up the session. Those are
// refused with a reason that reads after the path ("is a symbolic link; ...").
class RecordLog {
public:
    RecordLog() = default;
    ~RecordLog() { (void)close(); }
    RecordLog(const RecordLog&) = delete;
    RecordLog& operator=(const RecordLog&) = delete;

    // refused: set when the reason is a refusal rather than the system's.
    Result<> open(const std::string& path, bool* refused = nullptr);
    // A log of a name nobody else records to: path, or when something stands
    // there already the first free NumberedName; path becomes the name taken.
    Result<> openNew(std::string& path, bool* refused = nullptr);
    bool isOpen() const { return m_fd >= 0; }

    // Whether recording went on in a new log at the name.
    enum class Moved {
        No,
        Removed,      // the log was deleted
        RenamedAway,  // the name no longer leads to the log (logrotate without copytruncate)
    };
    // The bytes whole or not at all, in one write on the appending descriptor
    // (so that another program appending to the same log never splits them):
    // a write that fails part-way is cut off again, so the log never ends in
    // half a frame of ours. Checked after each write: a log removed meanwhile
    // is made again at its name and the bytes written there too, so none is
    // only in a deleted file; a log renamed away keeps them, and the next go
    // to a new log at the name.
    Result<> append(std::string_view bytes, Moved* moved = nullptr);
    // Syncs to disk. A log removed or renamed away meanwhile is opened again
    // under its name, and moved says so.
    Result<> sync(Moved* moved = nullptr);
    // Syncs what was written since the last sync, then closes.
    Result<> close();

private:
    Result<> openAt(const std::string& path, int flags, bool* refused);
    Result<> syncData();
    Result<> write(std::string_view bytes);
    // Where the name leads now, the log opened again there when it moved on.
    Result<> follow(Moved& moved);

    int m_fd = -1;
    std::string m_path;
    bool m_created = false;  // no file stood at the path before open
    bool m_regular = false;  // only a regular file can be cut back
    bool m_unsynced = false;
    std::size_t m_sinceWriteBack = 0;  // bytes appended since the disk was last asked to start on them
    static constexpr std::size_t kWriteBackStep = 4 << 20;
};

}  // namespace nixa
