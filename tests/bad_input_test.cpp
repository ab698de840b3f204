// Bad input, one row a case: what the user is told, and that nothing already on
// disk or already decoded is lost.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <thread>
#include <csignal>

#include "decoder/beacon_decoder.h"
#include "decoder/kiss_reader.h"
#include "export/batch.h"
#include "export/atomic_file.h"
#include "export/export_files.h"
#include "live/record_log.h"
#include "base/config.h"
#include "tests/support/export_text.h"
#include "tests/support/fixtures.h"
#include "tests/support/program.h"

namespace nixa {
namespace {

using test::AsNobody;
using test::InChild;
using test::Beacon;
using test::Bytes;
using test::BeaconOfValue;
using test::KissFrame;
using test::TimestampFrame;
using test::operator+;

struct ReadOutcome {
    std::string message;  // the "Open Error" text, empty when the file was read
    int added = 0;        // records appended to the store
};

ReadOutcome Read(BeaconStore& store, const std::string& path)
{
    const int before = store.FrameCount();
    const KissReadResult result = ReadKissFile(store, path);
    EXPECT_TRUE(result.opened || result.error) << "a failure without its reason";
    return {result.error ? OpenErrorText(*result.error, "\r\n") : std::string(), store.FrameCount() - before};
}

constexpr uid_t kNobody = 65534;

// Hands a file or folder to nobody, when the tests run as root.
void GiveToNobody(const QString& path)
{
    if (geteuid() == 0) {
        EXPECT_EQ(lchown(path.toLocal8Bit().constData(), kNobody, kNobody), 0);
    }
}

// A shared sticky folder such as /tmp, where root plants `name` -> nobody's
// notes; nobody may not replace root's link there. The link's path.
std::string PlantLinkToNobodysNotes(const QDir& dir, const QString& name)
{
    chmod(dir.path().toLocal8Bit().constData(), 01777);
    dir.mkdir("home");
    GiveToNobody(dir.filePath("home"));
    test::WriteFile(dir.filePath("home/notes.txt").toStdString(), std::string_view("my notes\n"));
    GiveToNobody(dir.filePath("home/notes.txt"));
    QFile::link(dir.filePath("home/notes.txt"), dir.filePath(name));
    return dir.filePath(name).toStdString();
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
        const auto before = test::Snapshot(dir.path().toStdString());
        const ReadOutcome outcome = row.unprivileged ? ReadAsNobody(store, path) : Read(store, path);

        EXPECT_EQ(outcome.message, test::Replaced(row.message, "<path>", path));
        if (row.added) {
            EXPECT_EQ(outcome.added, *row.added);
        }
        if (!row.unprivileged) {
            ASSERT_GE(store.FrameCount(), 1);
            EXPECT_EQ(store.Frame(1).Value[0], 5);
            EXPECT_EQ(store.Frame(1).RxTime, "2017-05-28 10:11:12");
        }
        EXPECT_EQ(test::Snapshot(dir.path().toStdString()), before);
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

std::pair<std::string, std::string> RunExportTool(const std::vector<std::string>& args, test::Output output);

// A log that is a named pipe is read as cat reads it: its writer is waited
// for, then everything it writes until it closes. (The window reads logs in a
// thread of its own, so the wait never holds it up.)
TEST(BadInput, NamedPipeIsReadOnceItsWriterComes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("pipe").toStdString();
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    const test::Bytes log = KissFrame(TimestampFrame("2017-05-28 10:11:12")) + KissFrame(BeaconOfValue(0x10)) +
                            KissFrame(BeaconOfValue(0x20));

    EXPECT_EQ(InChildWithin(10, [&] {
                  std::thread writer([&] {
                      std::this_thread::sleep_for(std::chrono::milliseconds(300));
                      const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
                      if (fd >= 0 && write(fd, log.data(), log.size()) == static_cast<ssize_t>(log.size()))
                          close(fd);
                  });
                  BeaconStore store;
                  const KissReadResult result = ReadKissFile(store, path);
                  writer.join();
                  return result.opened && !result.error && store.FrameCount() == 2;
              }),
              "done");
}

// nixa-export on a pipe whose writer comes a second later exports what it
// writes, never a header-only file over an earlier export.
TEST(BadInput, ExportOfANamedPipeWaitsForItsWriter)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string pipe = dir.filePath("p.kss").toStdString();
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const test::Bytes log = KissFrame(TimestampFrame("2017-05-28 10:11:12")) + KissFrame(BeaconOfValue(0x10));
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const int fd = open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0) {
            EXPECT_EQ(write(fd, log.data(), log.size()), static_cast<ssize_t>(log.size()));
            close(fd);
        }
    });
    const auto [how, err] = RunExportTool({"--csv", "--tlm", "--frame", "1", pipe}, test::Output::File);
    writer.join();
    EXPECT_EQ(how, "exit 0") << err;
    const std::string csv = test::ReadFile(dir.filePath("p.csv").toStdString());
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 2) << csv;
    // Its bytes are read once: the pass that checks --frame does not wait for them.
    EXPECT_NE(test::ReadFile(dir.filePath("p.tlm").toStdString()).find("2017-05-28 10:11:12"), std::string::npos);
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

// Only a regular file is read as conf.ini: a pipe or a device in its place is
// taken as no conf.ini at all, whatever it would deliver, and never waited for.
TEST(BadInput, ConfIniThatIsNoRegularFileCountsAsNone)
{
    const struct {
        const char* name;
        // Prepares conf.ini; gives a descriptor to close afterwards, or -1.
        std::function<int(const std::string& path)> make;
    } rows[] = {
        {"named pipe without a writer", [](const std::string& path) { return mkfifo(path.c_str(), 0600) == 0 ? -1 : -2; }},
        {"named pipe whose writer stays open",
         [](const std::string& path) {
             if (mkfifo(path.c_str(), 0600) != 0)
                 return -2;
             const int writer = open(path.c_str(), O_RDWR | O_CLOEXEC);
             constexpr std::string_view kLine = "SCREENSHOT=NO\r\n";
             return writer >= 0 && write(writer, kLine.data(), kLine.size()) == static_cast<ssize_t>(kLine.size()) ? writer : -2;
         }},
        {"link to an endless device", [](const std::string& path) { return symlink("/dev/zero", path.c_str()) == 0 ? -1 : -2; }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const std::string path = dir.filePath("conf.ini").toStdString();
        const int keep = row.make(path);
        ASSERT_NE(keep, -2);
        EXPECT_EQ(InChildWithin(10, [&] {
                      const ConfigSettings settings = ReadConfigFile(path);
                      return !settings.imagePath && !settings.screenshot;
                  }),
                  "done");
        if (keep >= 0)
            close(keep);
    }
}

BeaconStore ManyBeacons(int count)
{
    BeaconStore store;
    store.RxTimeText = "2017-05-28 10:11:12";
    for (int i = 0; i < count; ++i)
        DecodeBeacon(store, Beacon({{26, static_cast<std::uint8_t>(i)}}).data());
    return store;
}

std::pair<std::string, std::string> ExportsIn(const QString& folder)
{
    return {(folder + "/pass.csv").toStdString(), (folder + "/pass.tlm").toStdString()};
}

enum class RunIn { test, child, childAsNobody };

TEST(BadInput, ExportsThatFailTellWhyAndKeepTheEarlierFile)
{
    const BeaconStore store = ManyBeacons(500);
    const TlmTable table = TableOfFrame(store, 1, '.');

    const struct {
        const char* name;
        // Prepares the folder (it holds the earlier exports) and gives the CSV and TLM paths to write.
        std::function<std::pair<std::string, std::string>(const QDir& dir)> make;
        const char* reason;  // after "<path> could not be written: "
        RunIn runIn = RunIn::test;
        bool fillsUp = false;
    } rows[] = {
        {"read-only folder",
         [](const QDir& dir) {
             chmod(dir.path().toLocal8Bit().constData(), 0555);
             return ExportsIn(dir.path());
         },
         "Permission denied", RunIn::childAsNobody},
        // The user's own earlier exports after chmod 444, in a folder the user may write.
        {"write-protected earlier exports",
         [](const QDir& dir) {
             for (const char* name : {"pass.csv", "pass.tlm"}) {
                 GiveToNobody(dir.filePath(name));
                 chmod(dir.filePath(name).toLocal8Bit().constData(), 0444);
             }
             GiveToNobody(dir.path());
             return ExportsIn(dir.path());
         },
         "Permission denied", RunIn::childAsNobody},
        {"full disk", [](const QDir&) { return std::pair<std::string, std::string>("/dev/full", "/dev/full"); },
         "No space left on device"},
        // The size limit would end the program by SIGXFSZ: run where that cannot end the test.
        {"disk fills up while writing", [](const QDir& dir) { return ExportsIn(dir.path()); }, "File too large",
         RunIn::child, true},
        {"folder that is gone", [](const QDir& dir) { return ExportsIn(dir.filePath("gone")); }, "No such file or directory"},
        {"a folder where the export goes",
         [](const QDir& dir) {
             dir.mkpath("sub/pass.csv");
             dir.mkpath("sub/pass.tlm");
             return ExportsIn(dir.filePath("sub"));
         },
         "Is a directory"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        test::WriteFile(dir.filePath("pass.csv").toStdString(), std::string_view("earlier CSV\r\n"));
        test::WriteFile(dir.filePath("pass.tlm").toStdString(), std::string_view("earlier report\r\n"));
        const auto paths = row.make(QDir(dir.path()));
        const std::string &csv = paths.first, &tlm = paths.second;
        const auto before = test::Snapshot(dir.path().toStdString());

        const auto exportBoth = [&] {
            std::optional<test::FileSizeLimit> limit;
            if (row.fillsUp) {
                std::signal(SIGXFSZ, SIG_DFL);
                limit.emplace(4096);
            }
            return WriteCsvFile(csv, store, ChannelCaptions(), '.').status + "\n" + WriteTlmFile(tlm, store, table).status;
        };
        const std::string statuses = row.runIn == RunIn::childAsNobody ? AsNobody(exportBoth)
                                     : row.runIn == RunIn::child       ? InChild(exportBoth)
                                                                       : exportBoth();

        EXPECT_EQ(statuses, csv + " could not be written: " + row.reason + "\n" + tlm + " could not be written: " + row.reason);
        // No temporary file is left behind either.
        EXPECT_EQ(test::Snapshot(dir.path().toStdString()), before);
        chmod(dir.path().toLocal8Bit().constData(), 0700);
    }
}

// Whatever stands at the export's name is replaced as a whole: what a link
// there points to is never opened, and nothing else in the folder changes.
TEST(BadInput, ExportsReplaceWhatStandsAtTheirNameAndNothingElse)
{
    const BeaconStore store = ManyBeacons(20);
    const bool root = geteuid() == 0;

    const struct {
        const char* name;
        // Prepares the folder and gives the export's path.
        std::function<std::string(const QDir& dir)> make;
        const char* refusal;  // nullptr: written
        bool unprivileged = false;
    } rows[] = {
        // A link to a file of the user's own is ExportFilesTest.ALinkAtTheNameIsReplacedAndItsTargetNeverOpened.
        // Nobody may not replace root's link, and must not write the notes through it.
        {"link planted by another user in a sticky folder",
         [](const QDir& dir) { return PlantLinkToNobodysNotes(dir, "pass.csv"); },
         root ? "Operation not permitted" : nullptr, true},
        {"link into a folder that does not exist",
         [](const QDir& dir) {
             QFile::link(dir.filePath("gone/pass.csv"), dir.filePath("pass.csv"));
             return dir.filePath("pass.csv").toStdString();
         },
         nullptr},
        {"link to a device",
         [](const QDir& dir) {
             QFile::link("/dev/full", dir.filePath("pass.csv"));
             return dir.filePath("pass.csv").toStdString();
         },
         nullptr},
        // As "echo x > pass.csv" may: another user's folder that takes no new
        // file, holding an export anyone may write. Longer than the new one: its tail goes.
        {"writable export in a folder that takes no new file",
         [](const QDir& dir) {
             test::WriteFile(dir.filePath("pass.csv").toStdString(), std::string(100000, 'x'));
             chmod(dir.filePath("pass.csv").toLocal8Bit().constData(), 0666);
             chmod(dir.path().toLocal8Bit().constData(), 0555);
             return dir.filePath("pass.csv").toStdString();
         },
         nullptr, true},
        // A link there is no file to write in place: what it points to stays.
        {"link in a folder that takes no new file",
         [](const QDir& dir) {
             test::WriteFile(dir.filePath("notes.txt").toStdString(), std::string_view("my notes\n"));
             chmod(dir.filePath("notes.txt").toLocal8Bit().constData(), 0666);
             QFile::link("notes.txt", dir.filePath("pass.csv"));
             chmod(dir.path().toLocal8Bit().constData(), 0555);
             return dir.filePath("pass.csv").toStdString();
         },
         "Permission denied", true},
        // 255 bytes, the longest name a folder entry takes.
        {"longest legal name", [](const QDir& dir) { return dir.filePath(QString(251, 'p') + ".csv").toStdString(); }, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const std::string path = row.make(QDir(dir.path()));
        auto expected = test::Snapshot(dir.path().toStdString());
        const auto write = [&] { return WriteCsvFile(path, store, ChannelCaptions(), '.').status; };

        const std::string status = row.unprivileged ? AsNobody(write) : write();

        if (row.refusal) {
            EXPECT_EQ(status, path + " could not be written: " + row.refusal);
        } else {
            EXPECT_EQ(status, path + " has been written");
            EXPECT_FALSE(QFileInfo(QString::fromStdString(path)).isSymLink());
            expected[path] = std::hash<std::string>{}(test::CsvText(store));
        }
        EXPECT_EQ(test::Snapshot(dir.path().toStdString()), expected);
        EXPECT_FALSE(QFileInfo::exists(dir.filePath("gone")));
        chmod(dir.path().toLocal8Bit().constData(), 0700);
    }
}

// A child is killed while it writes a large export: the earlier export stays
// whole, and the folder holds nothing else.
TEST(BadInput, ExportKilledWhileWritingLeavesTheEarlierOneAndNoOtherFile)
{
    constexpr std::size_t kWritten = 8 << 20;
    const struct {
        const char* name;
        int signal;
        bool named;  // a filesystem without unnamed files
    } rows[] = {
        {"SIGKILL", SIGKILL, false},
        {"SIGTERM", SIGTERM, false},
        {"SIGINT, named temporary file", SIGINT, true},
        {"SIGTERM, named temporary file", SIGTERM, true},
        {"SIGHUP, named temporary file", SIGHUP, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const std::string csv = dir.filePath("pass.csv").toStdString();
        test::WriteFile(csv, std::string_view("earlier CSV\r\n"));
        const auto before = test::Snapshot(dir.path().toStdString());

        int started[2];
        ASSERT_EQ(pipe(started), 0);
        const pid_t child = fork();
        if (child == 0) {
            close(started[0]);
            for (int signal : {SIGINT, SIGTERM, SIGHUP})
                std::signal(signal, SIG_DFL);
            AtomicFile::SetNamedTemporaryFiles(row.named);
            AtomicFile file(csv);
            const std::string chunk(64 << 10, 'x');
            bool ok = file.open();
            for (std::size_t n = 0; ok && n < kWritten; n += chunk.size())
                ok = file.write(chunk);
            // Half way through: the parent may strike now.
            if (!ok || write(started[1], "w", 1) != 1)
                _exit(1);
            for (;;)
                pause();
        }
        close(started[1]);
        char c = 0;
        const bool writing = read(started[0], &c, 1) == 1;
        close(started[0]);
        // The new content really is on disk, under a name or under none.
        bool found = false;
        for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(child) + "/fd")) {
            std::error_code error;
            found |= std::filesystem::read_symlink(fd.path(), error).string().starts_with(dir.path().toStdString()) &&
                     std::filesystem::file_size(fd.path(), error) == kWritten;
        }
        EXPECT_TRUE(writing && found);
        EXPECT_EQ(test::Snapshot(dir.path().toStdString()).size(), row.named ? 2u : 1u);

        kill(child, row.signal);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == row.signal) << status;
        EXPECT_EQ(test::Snapshot(dir.path().toStdString()), before);
    }
}

// Runs nixa-export under the C locale, in a folder of its own, with its standard
// output as given (a pipe: one whose reader has gone); gives how it ended
// ("exit 1", "signal 13") and its standard error.
std::pair<std::string, std::string> RunExportTool(const std::vector<std::string>& args, test::Output output)
{
    QTemporaryDir capture;
    test::Program run(NIXA_EXPORT_BIN, args, capture.path(), output);
    if (output == test::Output::Pipe)
        run.closePipe();
    run.wait();
    const std::string how = run.signal() != 0 ? "signal " + std::to_string(run.signal()) : "exit " + std::to_string(run.exitCode());
    return {how, run.err()};
}

// Standard output that takes nothing is reported like any failed write; only a
// reader that has gone, as head does, ends the program by SIGPIPE as usual.
TEST(BadInput, ExportToolTellsWhenItsStandardOutputFails)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Enough beacons for the list to fail part-way, not only at the final flush.
    Bytes log = KissFrame(test::TimestampFrame("2017-05-28 10:11:12"));
    for (int i = 0; i < 1000; ++i)
        log = log + KissFrame(Beacon({{26, static_cast<std::uint8_t>(i)}}));
    const std::string path = dir.filePath("pass.kss").toStdString();
    test::WriteFile(path, log);
    BeaconStore store;
    ASSERT_EQ(Read(store, path).added, 1000);

    const test::Output fullDisk = test::Output::Full, closed = test::Output::Closed, readerGone = test::Output::Pipe;
    const std::string noSpace = "nixa-export: standard output could not be written: No space left on device\n";
    const std::string badFd = "nixa-export: standard output could not be written: Bad file descriptor\n";
    const struct {
        const char* name;
        std::vector<std::string> args;
        test::Output output;
        const char* end;
        std::string err;
        bool exports = false;  // pass.csv and pass.tlm are written
    } rows[] = {
        {"list into a full disk", {"--list", path}, fullDisk, "exit 1", noSpace},
        {"help into a full disk: only the final flush fails", {"--help"}, fullDisk, "exit 1", noSpace},
        {"list with standard output closed", {"--list", path}, closed, "exit 1", badFd},
        // The status lines are lost, the exports are not: nor do they take the closed stream's place.
        {"exports with standard output closed", {path}, closed, "exit 1", badFd, true},
        {"list into a pipe whose reader has gone", {"--list", path}, readerGone, "signal 13", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto expected = test::Snapshot(dir.path().toStdString());
        const auto [end, err] = RunExportTool(row.args, row.output);
        EXPECT_EQ(end, row.end);
        EXPECT_EQ(err, row.err);
        if (row.exports) {
            expected[dir.filePath("pass.csv").toStdString()] = std::hash<std::string>{}(test::CsvText(store));
            expected[dir.filePath("pass.tlm").toStdString()] = std::hash<std::string>{}(test::TlmText(store));
        }
        EXPECT_EQ(test::Snapshot(dir.path().toStdString()), expected);
    }
}

// A last log that has gone since an earlier run keeps that run's exports: the
// exports are named after the last log that was actually read.
TEST(BadInput, ExportToolNamesTheExportsAfterTheLastLogRead)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDir folder(dir.path());
    const std::string p1 = folder.filePath("p1.kss").toStdString();
    const std::string p2 = folder.filePath("p2.kss").toStdString();
    test::WriteFile(p1, KissFrame(test::TimestampFrame("2017-05-28 10:11:12")) + KissFrame(Beacon({{26, 1}})));
    test::WriteFile(folder.filePath("p2.csv").toStdString(), std::string_view("p2's export\r\n"));
    test::WriteFile(folder.filePath("p2.tlm").toStdString(), std::string_view("p2's report\r\n"));
    BeaconStore store;
    ASSERT_EQ(Read(store, p1).added, 1);
    auto expected = test::Snapshot(dir.path().toStdString());
    expected[folder.filePath("p1.csv").toStdString()] = std::hash<std::string>{}(test::CsvText(store));
    expected[folder.filePath("p1.tlm").toStdString()] = std::hash<std::string>{}(test::TlmText(store));

    const auto [end, err] = RunExportTool({p1, p2}, test::Output::File);

    EXPECT_EQ(end, "exit 1");
    EXPECT_EQ(err, "The following error with " + p2 + " occured: \nError # 2\nNo such file or directory\n");
    EXPECT_EQ(test::Snapshot(dir.path().toStdString()), expected);
}

// The log a live session records to: the reason the session reports, and the
// log as it stood before (an existing log is appended to, never cut short).
TEST(BadInput, RecordLogsThatFailTellWhyAndKeepWhatTheyHeld)
{
    std::string batch;
    for (const Bytes& frame : {test::TimestampFrame("2017-05-28 10:11:12"), Beacon({{26, 0xC0}})})
        AppendKissFrame(batch, frame.data(), frame.size());
    const Bytes earlier = KissFrame(test::TimestampFrame("2017-05-28 10:00:00")) + KissFrame(Beacon({{26, 5}}));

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
        // The user's own log after chmod 444, in a folder the user may write.
        {"write-protected log",
         [](const QDir& dir) {
             GiveToNobody(dir.filePath("live.kss"));
             chmod(dir.filePath("live.kss").toLocal8Bit().constData(), 0444);
             GiveToNobody(dir.path());
             return dir.filePath("live.kss").toStdString();
         },
         "Permission denied", true},
        {"a folder in the log's place",
         [](const QDir& dir) {
             dir.mkdir("folder.kss");
             return dir.filePath("folder.kss").toStdString();
         },
         "Is a directory"},
        // Neither a pipe nobody reads nor a device is ever waited for or written into.
        {"named pipe that nobody reads",
         [](const QDir& dir) {
             const std::string fifo = dir.filePath("pipe.kss").toStdString();
             mkfifo(fifo.c_str(), 0600);
             return fifo;
         },
         "is not a regular file; not recording into it"},
        {"link to a full device",
         [](const QDir& dir) {
             QFile::link("/dev/full", dir.filePath("full.kss"));
             return dir.filePath("full.kss").toStdString();
         },
         "is a symbolic link; not recording into it"},
        // Never followed, whatever fs.protected_symlinks says.
        {"link planted by another user in a sticky folder",
         [](const QDir& dir) { return PlantLinkToNobodysNotes(dir, "pass.kss"); },
         "is a symbolic link; not recording into it", true},
        {"disk fills up in the middle of a frame", [](const QDir& dir) { return dir.filePath("live.kss").toStdString(); },
         "File too large", false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        test::WriteFile(dir.filePath("live.kss").toStdString(), earlier);
        const std::string path = row.make(QDir(dir.path()));
        const auto before = test::Snapshot(dir.path().toStdString());

        const auto record = [&] {
            std::optional<test::FileSizeLimit> limit;
            if (row.fillsUp) {
                std::signal(SIGXFSZ, SIG_DFL);  // as in a program that has not touched it
                limit.emplace(earlier.size() + batch.size() / 2);
            }
            RecordLog log;
            Result<> recorded = log.open(path);
            if (recorded)
                recorded = log.append(batch);
            return recorded.error();
        };
        EXPECT_EQ(row.unprivileged ? test::AsNobody(record) : row.fillsUp ? test::InChild(record) : record(), row.reason);
        EXPECT_EQ(test::Snapshot(dir.path().toStdString()), before);
        chmod(dir.path().toLocal8Bit().constData(), 0700);
    }
}

// The default record log is always a new file: two receivers started in the
// same second take the next free name, and a link planted at a name is passed over.
TEST(BadInput, NewRecordLogsShareNoNameAndFollowNoLink)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string name = dir.filePath("nixa-20261213-050521.kss").toStdString();
    test::WriteFile(dir.filePath("notes.txt").toStdString(), std::string_view("my notes\n"));
    QFile::link(dir.filePath("notes.txt"), dir.filePath("nixa-20261213-050521-3.kss"));
    const auto before = test::Snapshot(dir.path().toStdString());

    RecordLog logs[3];
    std::vector<std::string> taken;
    for (RecordLog& log : logs) {
        std::string path = name;
        const Result<> opened = log.openNew(path);
        ASSERT_TRUE(opened) << opened.error();
        const Result<> appended = log.append("x");
        ASSERT_TRUE(appended) << appended.error();
        taken.push_back(path.substr(dir.path().size() + 1));
    }
    EXPECT_EQ(taken, (std::vector<std::string>{"nixa-20261213-050521.kss", "nixa-20261213-050521-2.kss",
                                               "nixa-20261213-050521-4.kss"}));
    auto after = test::Snapshot(dir.path().toStdString());
    for (const std::string& path : taken)
        after.erase(dir.filePath(QString::fromStdString(path)).toStdString());
    EXPECT_EQ(after, before);
    EXPECT_EQ(NumberedName("/a.b/log", 2), "/a.b/log-2");
    EXPECT_EQ(NumberedName("/a/.hidden", 2), "/a/.hidden-2");
}

}  // namespace
}  // namespace nixa
