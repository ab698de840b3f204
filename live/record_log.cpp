#include "live/record_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "export/atomic_file.h"

namespace nixa {

namespace {

Failure Reason(int number) { return Fail(std::strerror(number)); }

constexpr char kLinkRefusal[] = "is a symbolic link; not recording into it";
constexpr char kKindRefusal[] = "is not a regular file; not recording into it";
constexpr int kMaxNumberedNames = 1000;

// /dev/null takes a session whose log is not wanted.
bool IsDevNull(const struct stat& info)
{
    struct stat null {};
    return S_ISCHR(info.st_mode) && ::stat("/dev/null", &null) == 0 && info.st_rdev == null.st_rdev;
}

Failure Refuse(const char* reason, bool* refused)
{
    if (refused)
        *refused = true;
    return Fail(reason);
}

}  // namespace

std::string NumberedName(const std::string& path, int attempt)
{
    if (attempt <= 1)
        return path;
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    const bool extension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    const std::size_t at = extension ? dot : path.size();
    return path.substr(0, at) + "-" + std::to_string(attempt) + path.substr(at);
}

Result<> RecordLog::open(const std::string& path, bool* refused)
{
    return openAt(path, O_CREAT, refused);
}

Result<> RecordLog::openNew(std::string& path, bool* refused)
{
    Result<> opened;
    bool taken = false;
    for (int attempt = 1; attempt <= kMaxNumberedNames; ++attempt) {
        const std::string name = NumberedName(path, attempt);
        // O_EXCL: two receivers started in the same second never share a log.
        // Whatever stands at a name, a link or a pipe as much as a log, takes it.
        opened = openAt(name, O_CREAT | O_EXCL, &taken);
        if (opened.error() != std::strerror(EEXIST) && !taken) {
            path = name;
            break;
        }
    }
    if (refused)
        *refused = taken;
    return opened;
}

Result<> RecordLog::openAt(const std::string& path, int flags, bool* refused)
{
    (void)close();
    if (refused)
        *refused = false;
    CatchFileSizeSignal();
    // Refused before opening: opening a device may do something to it.
    struct stat before {};
    const bool exists = ::lstat(path.c_str(), &before) == 0;
    const bool created = !exists && errno == ENOENT;
    if (exists) {
        if (S_ISLNK(before.st_mode))
            return Refuse(kLinkRefusal, refused);
        if (!S_ISREG(before.st_mode) && !S_ISDIR(before.st_mode) && !IsDevNull(before))
            return Refuse(kKindRefusal, refused);
    }
    // O_NOFOLLOW: a link planted after the look above is not followed either.
    // O_NONBLOCK: a named pipe put there meanwhile fails at once instead of blocking the open.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | flags, 0666);
    if (fd < 0) {
        if (errno == ELOOP)
            return Refuse(kLinkRefusal, refused);
        if (errno == ENXIO)
            return Refuse(kKindRefusal, refused);
        return Reason(errno);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        const int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
        ::close(fd);
        return Reason(error);
    }
    if (!S_ISREG(info.st_mode) && !IsDevNull(info)) {
        ::close(fd);
        return Refuse(kKindRefusal, refused);
    }
    m_regular = S_ISREG(info.st_mode);
    if (const int fileFlags = ::fcntl(fd, F_GETFL); fileFlags >= 0)
        ::fcntl(fd, F_SETFL, fileFlags & ~O_NONBLOCK);
    m_fd = fd;
    m_path = path;
    m_created = created;
    return {};
}

Result<> RecordLog::append(std::string_view bytes, Moved* moved)
{
    if (moved)
        *moved = Moved::No;
    if (Result<> written = write(bytes); !written)
        return written;
    Moved now = Moved::No;
    if (Result<> followed = follow(now); !followed)
        return followed;
    if (moved)
        *moved = now;
    // What went into a deleted file goes into the new one too.
    return now == Moved::Removed ? write(bytes) : Result<>();
}

Result<> RecordLog::follow(Moved& moved)
{
    moved = Moved::No;
    if (m_fd < 0 || !m_regular)
        return {};
    struct stat own {}, named {};
    if (::fstat(m_fd, &own) != 0)
        return Reason(errno);
    if (own.st_nlink == 0)
        moved = Moved::Removed;
    else if (::lstat(m_path.c_str(), &named) != 0 || named.st_dev != own.st_dev || named.st_ino != own.st_ino)
        moved = Moved::RenamedAway;
    else
        return {};
    const std::string path = m_path;
    return open(path);
}

Result<> RecordLog::write(std::string_view bytes)
{
    if (m_fd < 0)
        return Reason(EBADF);
    // Where a failed write is cut back to; another program appending meanwhile is not expected.
    const off_t start = m_regular ? ::lseek(m_fd, 0, SEEK_END) : -1;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            m_unsynced = true;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            const int error = n < 0 ? errno : ENOSPC;
            if (done > 0 && start >= 0)
                (void)!::ftruncate(m_fd, start);  // failing that too, the write's failure is what counts
            return Reason(error);
        }
    }
    // The disk starts on the log as it grows, so that the once-a-second sync
    // and the last one find little left to wait for. Only a hint: the syncs
    // report any failure.
    m_sinceWriteBack += bytes.size();
    if (m_regular && m_sinceWriteBack >= kWriteBackStep) {
        ::sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        m_sinceWriteBack = 0;
    }
    return {};
}

Result<> RecordLog::syncData()
{
    if (m_fd < 0 || !m_unsynced)
        return {};
    m_unsynced = false;
    // Pipes and devices such as /dev/null cannot be synced and need not be.
    if (::fdatasync(m_fd) != 0 && errno != EINVAL && errno != EROFS)
        return Reason(errno);
    return {};
}

Result<> RecordLog::sync(Moved* moved)
{
    if (moved)
        *moved = Moved::No;
    if (m_fd < 0 || !m_unsynced)
        return {};
    if (Result<> synced = syncData(); !synced)
        return synced;
    // A log removed while recording would take every later beacon with it when closed.
    Moved now = Moved::No;
    Result<> followed = follow(now);
    if (moved)
        *moved = now;
    return followed;
}

Result<> RecordLog::close()
{
    if (m_fd < 0)
        return {};
    Result<> closed = syncData();
    struct stat info {};
    const bool empty = m_created && m_regular && ::fstat(m_fd, &info) == 0 && info.st_size == 0;
    if (::close(m_fd) != 0 && closed && errno != EINTR)
        closed = Reason(errno);
    m_fd = -1;
    if (empty)
        ::unlink(m_path.c_str());
    return closed;
}

}  // namespace nixa
