#include "export/atomic_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>

namespace nixa {

namespace {

std::atomic<bool> g_namedOnly = false;

// Named temporary files that SIGINT, SIGTERM and SIGHUP remove before the
// program ends. Fixed storage, since a signal handler may neither allocate nor
// lock; a slot is free (0), being filled (1) or armed (2).
struct CleanupSlot {
    std::atomic<int> state = 0;
    char name[PATH_MAX];
};
CleanupSlot g_cleanup[8];

extern "C" void RemoveTemporaryFilesAndEnd(int signal)
{
    for (CleanupSlot& slot : g_cleanup) {
        if (slot.state.load() == 2)
            ::unlink(slot.name);
    }
    // The handler was reset on entry: the signal now ends the program as it would have.
    ::raise(signal);
}

extern "C" void IgnoreSignal(int) {}

// Only a signal left at its default is taken over; one the program ignores or
// handles itself stays as it is.
bool AtDefault(int signal)
{
    struct sigaction current {};
    return ::sigaction(signal, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
           current.sa_handler == SIG_DFL;
}

void Handle(int signal, void (*handler)(int), int flags)
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    ::sigaction(signal, &action, nullptr);
}

int ArmCleanup(const std::string& name)
{
    if (name.size() >= PATH_MAX)
        return -1;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        if (AtDefault(signal))
            Handle(signal, RemoveTemporaryFilesAndEnd, SA_RESETHAND);
    }
    for (int i = 0; i < static_cast<int>(std::size(g_cleanup)); ++i) {
        int expected = 0;
        if (g_cleanup[i].state.compare_exchange_strong(expected, 1)) {
            std::memcpy(g_cleanup[i].name, name.c_str(), name.size() + 1);
            g_cleanup[i].state.store(2);
            return i;
        }
    }
    return -1;  // more files at once than slots: written all the same, without the cleanup
}

std::string FolderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// A short name of its own, so that an export name of any legal length still works.
std::string TemporaryName(const std::string& folder)
{
    static std::atomic<std::uint64_t> counter = 0;
    std::uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits))
        bits = (static_cast<std::uint64_t>(::getpid()) << 32) ^ counter++;
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = folder + "/.nixa-";
    for (int i = 0; i < 10; ++i) {
        name += kLetters[bits % 36];
        bits /= 36;
    }
    return name;
}

constexpr int kNameAttempts = 100;

// Gives the unnamed file open at fd a name; fails with EEXIST if the name is taken.
bool LinkUnnamed(int fd, const std::string& name)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace

void CatchFileSizeSignal()
{
    if (AtDefault(SIGXFSZ))
        Handle(SIGXFSZ, IgnoreSignal, SA_RESTART);
}

void AtomicFile::SetNamedTemporaryFiles(bool named) { g_namedOnly = named; }

AtomicFile::AtomicFile(std::string path) : m_path(std::move(path)) {}

AtomicFile::~AtomicFile() { discard(); }

bool AtomicFile::fail(int number)
{
    if (m_error.empty())
        m_error = std::strerror(number);
    discard();
    return false;
}

bool AtomicFile::open()
{
    CatchFileSizeSignal();

    if (m_path.empty())
        return fail(ENOENT);
    m_folder = FolderOf(m_path);

    // lstat: whatever stands at the name, never what a link there points to.
    struct stat info {};
    const bool exists = ::lstat(m_path.c_str(), &info) == 0;
    if (!exists && errno != ENOENT)
        return fail(errno);
    m_replaces = exists;
    if (exists && S_ISDIR(info.st_mode))
        return fail(EISDIR);
    if (exists && !S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
        // A device or pipe cannot be replaced by renaming; it takes the bytes as they come.
        m_inPlace = true;
        m_fd = ::open(m_path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
        return m_fd >= 0 || fail(errno);
    }
    // The rename would replace a write-protected file that a shell redirect
    // may not write. Root may write any file, as a redirect may.
    if (exists && S_ISREG(info.st_mode) && ::faccessat(AT_FDCWD, m_path.c_str(), W_OK, AT_EACCESS) != 0)
        return fail(errno);
    // A folder that takes no new file (another user's) may still hold a file
    // this user may write, which a shell redirect would write: so is this one,
    // in place, cut to its new length at the end. Not atomic: a failure
    // part-way leaves it mixed. Never through a link.
    if (exists && S_ISREG(info.st_mode) && ::faccessat(AT_FDCWD, m_folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        m_inPlace = true;
        m_cutAtEnd = true;
        m_fd = ::open(m_path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
        return m_fd >= 0 || fail(errno);
    }

    // Naming an unnamed file goes through /proc/self/fd.
    if (!g_namedOnly && ::access("/proc/self/fd", X_OK) == 0) {
        m_fd = ::open(m_folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        const bool unsupported = m_fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL);
        if (m_fd < 0 && !unsupported)
            return fail(errno);
    }
    if (m_fd < 0 && !takeTemporaryName(false))
        return false;

    if (exists && S_ISREG(info.st_mode)) {
        // The new file takes the earlier one's place: its owner where allowed, and its permissions.
        // Where the system refuses (another user's file, for anyone but root), it stays the writer's.
        if (info.st_uid != ::geteuid() || info.st_gid != ::getegid()) {
            [[maybe_unused]] const int kept = ::fchown(m_fd, info.st_uid, info.st_gid);
        }
        // Without set-user-ID and set-group-ID: a write in place would clear them too.
        if (!m_mode && ::fchmod(m_fd, info.st_mode & 0777) != 0)
            return fail(errno);
    }
    if (m_mode && ::fchmod(m_fd, *m_mode) != 0)
        return fail(errno);
    return true;
}

// Gives the new content a temporary name beside the target: a new file of
// that name, or a link to the unnamed file already open.
bool AtomicFile::takeTemporaryName(bool linkUnnamed)
{
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string name = TemporaryName(m_folder);
        // Armed before the name exists, so that no moment is left in which a kill would leave it.
        m_cleanupSlot = ArmCleanup(name);
        if (!linkUnnamed)
            m_fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (linkUnnamed ? LinkUnnamed(m_fd, name) : m_fd >= 0) {
            m_temporary = name;
            return true;
        }
        const int number = errno;
        forgetNamed();
        if (number != EEXIST)
            return fail(number);
    }
    return fail(EEXIST);
}

void AtomicFile::forgetNamed()
{
    if (m_cleanupSlot >= 0) {
        g_cleanup[m_cleanupSlot].state.store(0);
        m_cleanupSlot = -1;
    }
    m_temporary.clear();
}

bool AtomicFile::write(std::string_view bytes)
{
    if (m_fd < 0)
        return fail(EBADF);
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(m_fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
        m_written += static_cast<std::size_t>(n);
    }
    // The disk starts on what is written while the rest is made, so that the
    // sync at commit has little left to wait for. Only a hint: commit's sync
    // reports any failure.
    if (!m_inPlace || m_cutAtEnd) {
        if (m_written - m_writeBackFrom >= kWriteBackStep) {
            ::sync_file_range(m_fd, static_cast<off_t>(m_writeBackFrom), static_cast<off_t>(m_written - m_writeBackFrom),
                              SYNC_FILE_RANGE_WRITE);
            m_writeBackFrom = m_written;
        }
    }
    return true;
}

bool AtomicFile::commit()
{
    if (m_fd < 0)
        return fail(EBADF);
    if (m_cutAtEnd) {
        const off_t end = ::lseek(m_fd, 0, SEEK_CUR);
        if (end < 0 || ::ftruncate(m_fd, end) != 0 || ::fsync(m_fd) != 0)
            return fail(errno);
    }
    if (m_inPlace) {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0 || fail(errno);
    }
    // The data must be on disk before the file gets its name, or a crash
    // could leave an empty file in place of the earlier one.
    if (::fsync(m_fd) != 0)
        return fail(errno);
    if (m_temporary.empty()) {
        // Nothing to replace: the name itself, in one step that fails if
        // something has taken the name since.
        if (!m_replaces) {
            if (LinkUnnamed(m_fd, m_path)) {
                const int fd = m_fd;
                m_fd = -1;
                return ::close(fd) == 0 || fail(errno);
            }
            if (errno != EEXIST)
                return fail(errno);
        }
        if (!takeTemporaryName(true))
            return false;
    }
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0)
        return fail(errno);
    if (::rename(m_temporary.c_str(), m_path.c_str()) != 0)
        return fail(errno);
    forgetNamed();
    return true;
}

void AtomicFile::discard()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temporary.empty())
        ::unlink(m_temporary.c_str());
    forgetNamed();
}

}  // namespace nixa
