// Bad input, one row a case: what the user is told, and that nothing already on
// disk or already decoded is lost.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <optional>
#include <random>
#include <csignal>

#include "decoder/beacon_decoder.h"
#include "decoder/kiss_reader.h"
#include "export/export_files.h"
#include "live/record_log.h"
#include "shell/config.h"
#include "tests/support/fixtures.h"

namespace nixa {
namespace {

using test::Beacon;
using test::Bytes;
using test::KissFrame;
using test::operator+;

// Every file under the folder with a hash of its bytes, to show that a case changed nothing.
std::map<std::string, std::size_t> Snapshot(const QString& folder)
{
    std::map<std::string, std::size_t> files;
    // Links are left out: one of them leads to /dev/full.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const std::string path = it.next().toStdString();
        files[path] = std::hash<std::string>{}(test::ReadFile(path));
    }
    return files;
}

std::string Replaced(std::string text, const std::string& what, const std::string& with)
{
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

struct ReadOutcome {
    std::string message;  // the "Open Error" text, empty when the file was read
    int added = 0;        // records appended to the store
};

ReadOutcome Read(BeaconStore& store, const std::string& path)
{
    const int before = store.FrameCount();
    const KissReadResult result = ReadKissFile(store, path);
    EXPECT_TRUE(result.opened || result.error) << "a failure without its reason";
    return {result.error ? OpenErrorText(*result.error) : std::string(), store.FrameCount() - before};
}

// Root reads and writes any file whatever its permission bits, so the case runs
// in a child that has given up root for the user nobody; its answer comes back
// through a pipe.
std::string AsNobody(const std::function<std::string()>& work)
{
    if (geteuid() != 0)
        return work();
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return "pipe failed";
    const pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        constexpr uid_t kNobody = 65534;
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)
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
        return "the unprivileged child failed, status " + std::to_string(status);
    return reply;
}

ReadOutcome ReadAsNobody(BeaconStore& store, const std::string& path)
{
    const std::string reply = AsNobody([&] {
        const ReadOutcome outcome = Read(store, path);
        return std::to_string(outcome.added) + "\n" + outcome.message;
    });
    const auto newline = reply.find('\n');
    if (newline == std::string::npos)
        return {reply, 0};
    return {reply.substr(newline + 1), std::stoi(reply.substr(0, newline))};
}

Bytes RandomBytes(std::size_t size, bool withFend)
{
    std::mt19937 random(20240601);
    Bytes bytes(size);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(random());
        if (!withFend && b == FEND)
            b = 0;
    }
    return bytes;
}

TEST(BadInput, LogFilesTellWhatWentWrongAndLoseNothing)
{
    const struct {
        const char* name;
        // Prepares the case in the folder and gives the path the user chose.
        std::function<std::string(const QDir& dir)> make;
        const char* message;  // "<path>" stands for the chosen path; empty: read without a message
        std::optional<int> added;  // nothing: whatever the bytes hold
        bool unprivileged = false;
    } rows[] = {
        {"path that does not exist", [](const QDir& dir) { return dir.filePath("none.kss").toStdString(); },
         "The following error with <path> occured: \r\nError # 2\r\nNo such file or directory", 0},
        {"folder chosen as a log",
         [](const QDir& dir) {
             dir.mkdir("pass.kss");
             return dir.filePath("pass.kss").toStdString();
         },
         "The following error with <path> occured: \r\nError # 21\r\nIs a directory", 0},
        {"file without read permission",
         [](const QDir& dir) {
             const std::string path = dir.filePath("locked.kss").toStdString();
             test::WriteFile(path, KissFrame(Beacon()));
             chmod(path.c_str(), 0);
             chmod(dir.path().toLocal8Bit().constData(), 0755);  // nobody may look inside
             return path;
         },
         "The following error with <path> occured: \r\nError # 13\r\nPermission denied", 0, true},
        {"file removed between the dialog and its turn",
         [](const QDir& dir) {
             const std::string path = dir.filePath("gone.kss").toStdString();
             test::WriteFile(path, KissFrame(Beacon()));
             const QStringList listed = dir.entryList({"gone*"}, QDir::Files);
             QFile::remove(dir.filePath(listed.value(0)));
             return path;
         },
         "The following error with <path> occured: \r\nError # 2\r\nNo such file or directory", 0},
        // Opens, then the first read fails: offset 0 of a process's memory is never mapped.
        {"read that fails part-way", [](const QDir&) { return std::string("/proc/self/mem"); },
         "The following error with <path> occured: \r\nError # 5\r\nInput/output error", 0},
        {"empty file",
         [](const QDir& dir) {
             const std::string path = dir.filePath("empty.kss").toStdString();
             test::WriteFile(path, Bytes{});
             return path;
         },
         "", 0},
        {"only FENDs",
         [](const QDir& dir) {
             const std::string path = dir.filePath("fends.kss").toStdString();
             test::WriteFile(path, Bytes(1 << 20, FEND));
             return path;
         },
         "", 0},
        {"random bytes without a FEND",
         [](const QDir& dir) {
             const std::string path = dir.filePath("noise.kss").toStdString();
             test::WriteFile(path, RandomBytes(4 << 20, false));
             return path;
         },
         "", 0},
        {"random bytes",
         [](const QDir& dir) {
             const std::string path = dir.filePath("noise.kss").toStdString();
             test::WriteFile(path, RandomBytes(4 << 20, true) + KissFrame(Beacon({{26, 9}})));
             return path;
         },
         "", std::nullopt},
        {"frame of 48 MB without its closing FEND",
         [](const QDir& dir) {
             const std::string path = dir.filePath("huge.kss").toStdString();
             Bytes huge(48 << 20, 0x41);
             huge[0] = FEND;
             test::WriteFile(path, KissFrame(Beacon({{26, 9}})) + huge);
             return path;
         },
         "", 1},
    };

    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        // An earlier file of the batch: its record must survive whatever comes next.
        BeaconStore store;
        test::WriteFile(dir.filePath("earlier.kss").toStdString(),
                        KissFrame(test::TimestampFrame("2017-05-28 10:11:12")) + KissFrame(Beacon({{26, 5}})));
        ASSERT_EQ(Read(store, dir.filePath("earlier.kss").toStdString()).added, 1);

        const std::string path = row.make(QDir(dir.path()));
        const auto before = Snapshot(dir.path());
        const ReadOutcome outcome = row.unprivileged ? ReadAsNobody(store, path) : Read(store, path);

        EXPECT_EQ(outcome.message, Replaced(row.message, "<path>", path));
        if (row.added) {
            EXPECT_EQ(outcome.added, *row.added);
        }
        if (!row.unprivileged) {
            ASSERT_GE(store.FrameCount(), 1);
            EXPECT_EQ(store.Frame(1).Value[0], 5);
            EXPECT_EQ(store.Frame(1).RxTime, "2017-05-28 10:11:12");
        }
        EXPECT_EQ(Snapshot(dir.path()), before);
    }
}

// Runs the work in a child, so that a hang fails the test instead of stopping it.
std::string InChildWithin(unsigned seconds, const std::function<bool()>& work)
{
    const pid_t child = fork();
    if (child == 0) {
        alarm(seconds);
        _exit(work() ? 0 : 1);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return "waitpid failed";
    if (WIFSIGNALED(status))
        return WTERMSIG(status) == SIGALRM ? "hung" : "crashed";
    return WEXITSTATUS(status) == 0 ? "done" : "wrong result";
}

// A named pipe that nobody writes into, in the place of a log or of conf.ini,
// must not block the window forever.
TEST(BadInput, NamedPipeWithoutWriterReadsAsEmpty)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("pipe").toStdString();
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);

    EXPECT_EQ(InChildWithin(10, [&] {
                  BeaconStore store;
                  const KissReadResult result = ReadKissFile(store, path);
                  return result.opened && !result.error && store.FrameCount() == 0;
              }),
              "done");
    EXPECT_EQ(InChildWithin(10, [&] {
                  const ConfigSettings settings = ReadConfigFile(path);
                  return !settings.imagePath && !settings.screenshot;
              }),
              "done");
}

// Peak resident memory of this process, in KiB.
long PeakRssKb()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// A FEND and then a gigabyte without another, as a sparse file (no disk used):
// the frame is dropped as it grows, memory stays flat and the beacon behind it is read.
TEST(BadInput, EndlessFrameKeepsMemoryFlat)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("endless.kss").toStdString();
    constexpr off_t kEndless = off_t{1} << 30;
    test::WriteFile(path, Bytes{FEND});
    {
        QFile file(QString::fromStdString(path));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.seek(kEndless));
        const Bytes beacon = KissFrame(Beacon({{26, 9}}));
        ASSERT_EQ(file.write(reinterpret_cast<const char*>(beacon.data()), static_cast<qint64>(beacon.size())),
                  static_cast<qint64>(beacon.size()));
    }

    EXPECT_EQ(InChildWithin(120, [&] {
                  // The peak starts again from what the child holds now.
                  QFile clear("/proc/self/clear_refs");
                  if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
                      return false;
                  clear.close();
                  const long before = PeakRssKb();
                  BeaconStore store;
                  const KissReadResult result = ReadKissFile(store, path);
                  const long grown = PeakRssKb() - before;
                  std::fprintf(stderr, "peak memory grew by %ld KiB reading %lld MiB\n", grown,
                               static_cast<long long>(kEndless >> 20));
                  return before > 0 && grown < 32 * 1024 && !result.error && store.FrameCount() == 1 &&
                         store.Frame(1).Value[0] == 9;
              }),
              "done");
}

// Lets writes fail once a file reaches the size given, as on a disk that fills up.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);  // a failing write, not a killed program
        const rlimit limit{bytes, m_saved.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }

private:
    rlimit m_saved{};
    void (*m_handler)(int) = SIG_DFL;
};

TEST(BadInput, ExportsThatFailTellWhyAndKeepTheEarlierFile)
{
    BeaconStore store;
    store.RxTimeText = "2017-05-28 10:11:12";
    for (int i = 0; i < 500; ++i)
        DecodeBeacon(store, Beacon({{26, static_cast<std::uint8_t>(i)}}).data());
    const TlmTable table = TableOfFrame(store, 1, '.');

    const struct {
        const char* name;
        // Prepares the folder (it holds the earlier exports) and gives the folder to export into.
        std::function<QString(const QDir& dir)> make;
        const char* reason;  // after "<path> could not be written: "
        bool unprivileged = false;
        bool fillsUp = false;
    } rows[] = {
        {"read-only folder",
         [](const QDir& dir) {
             chmod(dir.path().toLocal8Bit().constData(), 0555);
             return dir.path();
         },
         "Permission denied", true},
        {"full disk",
         [](const QDir& dir) {
             dir.mkdir("full");
             QFile::link("/dev/full", dir.filePath("full/pass.csv"));
             QFile::link("/dev/full", dir.filePath("full/pass.tlm"));
             return dir.filePath("full");
         },
         "No space left on device"},
        {"disk fills up while writing", [](const QDir& dir) { return dir.path(); }, "File too large", false, true},
        {"folder that is gone", [](const QDir& dir) { return dir.filePath("gone"); }, "No such file or directory"},
        {"a folder where the export goes",
         [](const QDir& dir) {
             dir.mkdir("sub");
             dir.mkpath("sub/pass.csv");
             dir.mkpath("sub/pass.tlm");
             return dir.filePath("sub");
         },
         "Is a directory"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        test::WriteFile(dir.filePath("pass.csv").toStdString(), std::string_view("earlier CSV\r\n"));
        test::WriteFile(dir.filePath("pass.tlm").toStdString(), std::string_view("earlier report\r\n"));
        const std::string folder = row.make(QDir(dir.path())).toStdString();
        const auto before = Snapshot(dir.path());

        const std::string csv = folder + "/pass.csv", tlm = folder + "/pass.tlm";
        const auto exportBoth = [&] {
            std::optional<FileSizeLimit> limit;
            if (row.fillsUp)
                limit.emplace(4096);
            return WriteCsvFile(csv, store, ChannelCaptions(), '.').status + "\n" + WriteTlmFile(tlm, store, table).status;
        };
        const std::string statuses = row.unprivileged ? AsNobody(exportBoth) : exportBoth();

        EXPECT_EQ(statuses, csv + " could not be written: " + row.reason + "\n" + tlm + " could not be written: " + row.reason);
        // No temporary file is left behind either.
        EXPECT_EQ(Snapshot(dir.path()), before);
        chmod(dir.path().toLocal8Bit().constData(), 0700);
    }
}

// The log a live session records to: the reason the session reports, and the
// log as it stood before (an existing log is appended to, never cut short).
TEST(BadInput, RecordLogsThatFailTellWhyAndKeepWhatTheyHeld)
{
    std::string batch;
    for (const Bytes& frame : {test::TimestampFrame("2017-05-28 10:11:12"), Beacon({{26, 0xC0}})})
        AppendKissFrame(batch, frame.data(), frame.size());
    const Bytes earlier = KissFrame(test::TimestampFrame("2017-05-28 10:00:00")) + KissFrame(Beacon({{26, 5}}));
    QTemporaryDir elsewhere;  // outside the snapshot: a snapshot would read the pipe
    ASSERT_TRUE(elsewhere.isValid());

    const struct {
        const char* name;
        // Prepares the folder (its live.kss holds an earlier pass) and gives the log's path.
        std::function<std::string(const QDir& dir)> make;
        const char* reason;
        bool unprivileged = false;
        bool fillsUp = false;
    } rows[] = {
        {"folder that is gone", [](const QDir& dir) { return dir.filePath("gone/live.kss").toStdString(); }, "No such file or directory"},
        {"read-only folder",
         [](const QDir& dir) {
             chmod(dir.path().toLocal8Bit().constData(), 0555);
             return dir.filePath("new.kss").toStdString();
         },
         "Permission denied", true},
        {"write-protected log",
         [](const QDir& dir) {
             chmod(dir.filePath("live.kss").toLocal8Bit().constData(), 0444);
             return dir.filePath("live.kss").toStdString();
         },
         "Permission denied", true},
        {"a folder in the log's place",
         [](const QDir& dir) {
             dir.mkdir("folder.kss");
             return dir.filePath("folder.kss").toStdString();
         },
         "Is a directory"},
        {"named pipe that nobody reads",
         [&](const QDir&) {
             const std::string fifo = elsewhere.filePath("pipe.kss").toStdString();
             mkfifo(fifo.c_str(), 0600);
             return fifo;
         },
         "No such device or address"},
        {"full disk",
         [](const QDir& dir) {
             QFile::link("/dev/full", dir.filePath("full.kss"));
             return dir.filePath("full.kss").toStdString();
         },
         "No space left on device"},
        {"disk fills up in the middle of a frame", [](const QDir& dir) { return dir.filePath("live.kss").toStdString(); },
         "File too large", false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        test::WriteFile(dir.filePath("live.kss").toStdString(), earlier);
        const std::string path = row.make(QDir(dir.path()));
        const auto before = Snapshot(dir.path());

        const auto record = [&] {
            std::optional<FileSizeLimit> limit;
            if (row.fillsUp)
                limit.emplace(earlier.size() + batch.size() / 2);
            RecordLog log;
            std::string reason = log.open(path);
            if (reason.empty())
                reason = log.append(batch);
            return reason;
        };
        EXPECT_EQ(row.unprivileged ? AsNobody(record) : record(), row.reason);
        EXPECT_EQ(Snapshot(dir.path()), before);
        chmod(dir.path().toLocal8Bit().constData(), 0700);
    }
}

}  // namespace
}  // namespace nixa
