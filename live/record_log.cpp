#include "live/record_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "decoder/kiss_reader.h"
#include "export/atomic_file.h"

namespace nixa {

void AppendKissFrame(std::string& out, const std::uint8_t* frame, std::size_t length)
{
    out += static_cast<char>(FEND);
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t b = frame[i];
        if (b == FEND || b == FESC) {
            out += static_cast<char>(FESC);
            out += static_cast<char>(b == FEND ? TFEND : TFESC);
        } else {
            out += static_cast<char>(b);
        }
    }
    out += static_cast<char>(FEND);
}

namespace {

std::string Reason(int number) { return std::strerror(number); }

}  // namespace

std::string RecordLog::open(const std::string& path)
{
    close();
    CatchFileSizeSignal();
    struct stat before {};
    const bool created = ::lstat(path.c_str(), &before) != 0 && errno == ENOENT;
    // A named pipe without a reader fails at once instead of blocking the open.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0)
        return Reason(errno);
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        return Reason(EISDIR);
    }
    m_regular = S_ISREG(info.st_mode);
    if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    m_fd = fd;
    m_path = path;
    m_created = created;
    return {};
}

std::string RecordLog::append(std::string_view bytes)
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
    return {};
}

std::string RecordLog::sync()
{
    if (m_fd < 0 || !m_unsynced)
        return {};
    m_unsynced = false;
    // Pipes and devices such as /dev/null cannot be synced and need not be.
    if (::fdatasync(m_fd) != 0 && errno != EINVAL && errno != EROFS)
        return Reason(errno);
    return {};
}

std::string RecordLog::close()
{
    if (m_fd < 0)
        return {};
    std::string reason = sync();
    struct stat info {};
    const bool empty = m_created && m_regular && ::fstat(m_fd, &info) == 0 && info.st_size == 0;
    if (::close(m_fd) != 0 && reason.empty() && errno != EINTR)
        reason = Reason(errno);
    m_fd = -1;
    if (empty)
        ::unlink(m_path.c_str());
    return reason;
}

}  // namespace nixa
