#include "decoder/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

namespace nixa {

ChunkedRead ReadFileInChunks(const std::string& path, std::size_t chunkSize,
                             const std::function<void(const std::uint8_t* bytes, std::size_t length)>& sink,
                             FileKinds kinds, std::uint64_t maxBytes)
{
    ChunkedRead result;
    // A named pipe would block the open until some writer comes, and the window
    // with it; opened without waiting, a pipe that nobody writes into reads as empty.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        result.error = errno;
        return result;
    }
    if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        result.error = errno;
        ::close(fd);
        return result;
    }
    // A log's pipe opened again, now waiting for its writer: its bytes, not an empty read.
    // The first stays open meanwhile, so that a writer's early bytes are not dropped with it.
    if (kinds == FileKinds::Logs && S_ISFIFO(info.st_mode)) {
        const int waiting = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const int openError = errno;
        ::close(fd);
        fd = waiting;
        errno = openError;
        if (fd < 0 || ::fstat(fd, &info) != 0) {
            result.error = errno;
            if (fd >= 0)
                ::close(fd);
            return result;
        }
    }
    // A folder opens for reading here, but holds no bytes to read.
    if (S_ISDIR(info.st_mode) || (kinds == FileKinds::RegularOnly && !S_ISREG(info.st_mode))) {
        ::close(fd);
        result.error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        return result;
    }
    result.opened = true;

    std::vector<std::uint8_t> chunk(chunkSize);
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n > 0) {
            total += static_cast<std::uint64_t>(n);
            if (maxBytes > 0 && total > maxBytes) {
                result.error = EFBIG;
                break;
            }
            sink(chunk.data(), static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            result.error = errno;
            break;
        }
    }
    ::close(fd);
    return result;
}

bool IsSameFile(const std::string& a, const std::string& b)
{
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string AbsolutePath(const std::string& path)
{
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.lexically_normal().string();
}

void MakeFolderFor(const std::string& file)
{
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path(), error);
}

}  // namespace nixa
