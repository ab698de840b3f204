#include "tests/support/fixtures.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QThread>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "decoder/kiss_reader.h"

namespace nixa::test {

Bytes Beacon(std::initializer_list<std::pair<int, std::uint8_t>> bytes)
{
    Bytes beacon(82, 0);
    for (const auto& [position, value] : bytes)
        beacon.at(static_cast<std::size_t>(position - 1)) = value;
    return beacon;
}

Bytes BeaconOfValue(std::uint8_t value)
{
    Bytes beacon(82, 0);
    for (int position = 26; position <= 36; ++position)
        beacon[static_cast<std::size_t>(position - 1)] = value;
    return beacon;
}

Bytes KissFrame(const Bytes& frame)
{
    Bytes out{FEND};
    for (std::uint8_t b : frame) {
        if (b == FEND) {
            out.push_back(FESC);
            out.push_back(TFEND);
        } else if (b == FESC) {
            out.push_back(FESC);
            out.push_back(TFESC);
        } else {
            out.push_back(b);
        }
    }
    out.push_back(FEND);
    return out;
}

Bytes TimestampFrame(std::string_view text)
{
    Bytes frame(text.size() + 1, 0x00);
    std::copy(text.begin(), text.end(), frame.begin() + 1);
    return frame;
}

Bytes MillisecondFrame(std::uint64_t milliseconds)
{
    Bytes frame{0x09};
    for (int shift = 56; shift >= 0; shift -= 8)
        frame.push_back(static_cast<std::uint8_t>(milliseconds >> shift));
    return frame;
}

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes FromText(std::string_view text) { return Bytes(text.begin(), text.end()); }

void WriteFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write fixture " + path);
}

void WriteFile(const std::string& path, std::string_view text) { WriteFile(path, FromText(text)); }

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::map<std::string, std::size_t> Snapshot(const std::string& folder)
{
    std::map<std::string, std::size_t> files;
    QDirIterator it(QString::fromStdString(folder), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const std::string path = it.next().toStdString();
        files[path] = it.fileInfo().isFile() ? std::hash<std::string>{}(ReadFile(path)) : 0;
    }
    return files;
}

FileSizeLimit::FileSizeLimit(rlim_t bytes)
{
    getrlimit(RLIMIT_FSIZE, &m_saved);
    const rlimit limit{bytes, m_saved.rlim_max};
    setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &m_saved); }

std::string Replaced(std::string text, const std::string& what, const std::string& with)
{
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

std::string InChild(const std::function<std::string()>& work, bool asNobody)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return "pipe failed";
    const pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        constexpr uid_t kNobody = 65534;
        if (asNobody && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
            _exit(2);
        const std::string reply = work();
        const bool written = write(pipeFds[1], reply.data(), reply.size()) == static_cast<ssize_t>(reply.size());
        _exit(written ? 0 : 3);
    }
    close(pipeFds[1]);
    std::string reply;
    char buffer[512];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        reply.append(buffer, static_cast<std::size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the child failed, status " + std::to_string(status);
    return reply;
}

std::string AsNobody(const std::function<std::string()>& work)
{
    return geteuid() == 0 ? InChild(work, true) : work();
}

bool SpinUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

void Spin(int ms)
{
    QDeadlineTimer deadline(ms);
    SpinUntil([&] { return deadline.hasExpired(); }, ms + 1000);
}

}  // namespace nixa::test
