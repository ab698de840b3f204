// The window's live session against a local KISS server, run from its menu:
// beacons follow on screen, exports name themselves after the record log, and
// opening that log afterwards gives the same records.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTcpServer>
#include <QTcpSocket>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "archive/archive.h"
#include "decoder/kiss_reader.h"
#include "decoder/locale_texts.h"
#include "export/report_writers.h"
#include "shell/window_commands.h"
#include "tests/support/fixtures.h"
#include "tests/support/kiss_server.h"
#include "tests/support/sids_server.h"
#include "tests/support/window_test.h"
#include "viewer/ms_chart.h"

namespace nixa {
namespace {

using test::BeaconOfValue;
using test::Bytes;
using test::KissFrame;
using test::TimestampFrame;
using test::operator+;

class LiveWindowTest : public test::WindowTest {
protected:
    LiveWindowTest()
    {
        form.ResetChannels();
        seams.sourceDialog = sources;
        ::mkdir(logFolder.c_str(), 0700);
        commands.emplace(form, store, seams, StartupSettings{.LogPath = logFolder});
    }

    void trigger(const char* action) { control<QAction>(action)->trigger(); }
    QString counter() const { return control<QLineEdit>("Text2")->text(); }
    bool disconnectOffered() const { return control<QAction>("MenuFileDisconnect")->isEnabled(); }
    static QString Shown(const std::string& bytes) { return QFile::decodeName(QByteArray::fromStdString(bytes)); }

    // Connects through the SOURCE dialog and waits for the server to take the connection.
    bool connect()
    {
        sources->answers << server.address();
        trigger("MenuFileConnect");
        return server.waitForClient() && test::SpinUntil([&] { return status().endsWith("; connected to " + server.address()); });
    }

    std::shared_ptr<test::AnsweredSources> sources = std::make_shared<test::AnsweredSources>();
    std::string logFolder = QFile::encodeName(folder.path()).toStdString() + "/logs/";
    test::KissServer server;
    std::optional<WindowCommands> commands;
};

TEST_F(LiveWindowTest, BeaconsFollowOnScreenAndTheRecordLogGivesThemBack)
{
    ASSERT_TRUE(connect());
    EXPECT_EQ(sources->presets, QStringList{"localhost:8001"});
    const std::string log = store.CurrentFile;
    ASSERT_EQ(log.rfind(logFolder, 0), 0u) << log;
    EXPECT_TRUE(QRegularExpression("^nixa-\\d{8}-\\d{6}\\.kss$").match(Shown(log.substr(logFolder.size()))).hasMatch());
    EXPECT_EQ(status(), "recording to " + Shown(log) + "; connected to " + server.address());
    EXPECT_TRUE(disconnectOffered());

    server.send(KissFrame(TimestampFrame("2017-05-28 10:11:12")) + KissFrame(BeaconOfValue(0x10)) + KissFrame(BeaconOfValue(0x20)));
    ASSERT_TRUE(test::SpinUntil([&] { return counter() == "#2 / 2"; }));
    EXPECT_EQ(form.shownFrame(), 2);
    // The user looks back; a beacon that arrives now leaves the view where it was.
    control<QScrollBar>("HScroll1")->setValue(1);
    server.send(KissFrame(BeaconOfValue(0x30)));
    ASSERT_TRUE(test::SpinUntil([&] { return counter() == "#1 / 3"; }));
    EXPECT_EQ(form.shownFrame(), 1);
    EXPECT_EQ(control<MsChart>("MSChart1")->rowCount(), 3);

    // The CSV mid-session, named after the record log.
    const std::string csv = logFolder + Shown(log.substr(logFolder.size())).chopped(4).toStdString() + ".csv";
    trigger("WriteCSVFile");
    EXPECT_EQ(status(), Shown(csv) + " has been written");
    std::string expected;
    WriteCsv(store, ChannelCaptions(), DecimalMark(QLocale()), [&](std::string_view b) { return expected += b, true; });
    EXPECT_EQ(test::ReadFile(csv), expected);

    trigger("MenuFileDisconnect");
    EXPECT_FALSE(disconnectOffered());
    EXPECT_EQ(status(), "recorded to " + Shown(log) + "; disconnected from " + server.address());
    ASSERT_EQ(store.FrameCount(), 3);
    EXPECT_EQ(counter(), "#1 / 3");
    EXPECT_TRUE(test::SpinUntil([&] { return !server.hasClient(); }));
    std::vector<BeaconFrame> shown;
    for (int n = 1; n <= 3; ++n)
        shown.push_back(store.Frame(n));

    // Opened later, the log gives the same records.
    commands->open().openPaths({Shown(log)});
    ASSERT_TRUE(test::SpinUntil([&] { return !commands->open().batchRunning(); }));
    ASSERT_EQ(store.FrameCount(), 3);
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE("record " + std::to_string(n));
        EXPECT_EQ(store.Frame(n).Value, shown[n - 1].Value);
        EXPECT_EQ(store.Frame(n).RxTime.view(), shown[n - 1].RxTime.view());
    }
}

TEST_F(LiveWindowTest, TheRecordFolderIsTakenByItsBytes)
{
    // Not UTF-8, so no text could name it: LOG_PATH reaches the file system as conf.ini gave it.
    const std::string bytes = QFile::encodeName(folder.path()).toStdString() + "/\xe9/";
    ASSERT_EQ(::mkdir(bytes.c_str(), 0700), 0);
    WindowCommands live(form, store, seams, StartupSettings{.LogPath = bytes});
    sources->answers << server.address();
    live.live().run();
    ASSERT_TRUE(live.live().running());
    live.live().stop();
    const std::string log = live.live().recordLog();
    EXPECT_EQ(log.rfind(bytes, 0), 0u);
    EXPECT_EQ(store.CurrentFile, log);
    // Nothing came, so the session took its empty log away again, by its bytes;
    // the folder is removed by its bytes too: the temporary folder's own clean-up goes by text.
    EXPECT_NE(::access(log.c_str(), F_OK), 0);
    EXPECT_EQ(::rmdir(bytes.c_str()), 0);
}

TEST_F(LiveWindowTest, OpenKissfileEndsTheSession)
{
    ASSERT_TRUE(connect());
    server.send(KissFrame(BeaconOfValue(0x10)));
    ASSERT_TRUE(test::SpinUntil([&] { return counter() == "#1 / 1"; }));
    const std::string other = path("other.kss").toStdString();
    test::WriteFile(other, KissFrame(BeaconOfValue(0x40)) + KissFrame(BeaconOfValue(0x50)));

    commands->open().openPaths({path("other.kss")});
    EXPECT_FALSE(disconnectOffered());
    EXPECT_TRUE(test::SpinUntil([&] { return !server.hasClient() && !commands->open().batchRunning(); }));
    // Nothing more of the server's reaches the store.
    EXPECT_EQ(store.FrameCount(), 2);
    EXPECT_EQ(store.CurrentFile, other);
}

TEST_F(LiveWindowTest, ExitEndsTheSessionWithTheRecordLogComplete)
{
    int exits = 0;
    commands->setExitAction([&] { ++exits; });
    ASSERT_TRUE(connect());
    const std::string log = store.CurrentFile;
    server.send(KissFrame(TimestampFrame("2017-05-28 10:11:12")) + KissFrame(BeaconOfValue(0x10)));
    ASSERT_TRUE(test::SpinUntil([&] { return counter() == "#1 / 1"; }));

    trigger("MenuFileExit");
    EXPECT_EQ(exits, 1);
    EXPECT_FALSE(commands->live().running());
    EXPECT_TRUE(test::SpinUntil([&] { return !server.hasClient(); }));
    // Nothing arrives after Exit, and the log holds what was shown.
    server.send(KissFrame(BeaconOfValue(0x20)));
    QCoreApplication::processEvents();
    EXPECT_EQ(store.FrameCount(), 1);
    const std::vector<BeaconFrame> shown{store.Frame(1)};
    BeaconStore reread;
    ASSERT_TRUE(ReadKissFile(reread, log).opened);
    ASSERT_EQ(reread.FrameCount(), 1);
    EXPECT_EQ(reread.Frame(1).Value, shown[0].Value);
    EXPECT_EQ(reread.Frame(1).RxTime.view(), shown[0].RxTime.view());
}

// Ctrl+O by mistake during a pass: a cancelled dialog costs neither the
// session nor its view; chosen files end it.
TEST_F(LiveWindowTest, ACancelledOpenKeepsTheSession)
{
    auto dialog = std::make_shared<test::AnsweredFiles>();
    const std::string other = path("other.kss").toStdString();
    test::WriteFile(other, KissFrame(BeaconOfValue(0x40)));
    dialog->opens = {std::nullopt, QStringList{}, QStringList{path("other.kss")}};
    seams.fileDialog = dialog;
    commands.reset();
    commands.emplace(form, store, seams, StartupSettings{.LogPath = logFolder});

    ASSERT_TRUE(connect());
    server.send(KissFrame(BeaconOfValue(0x10)));
    ASSERT_TRUE(test::SpinUntil([&] { return counter() == "#1 / 1"; }));
    const std::string log = store.CurrentFile;
    for (int cancel = 0; cancel < 2; ++cancel) {
        commands->open().run();
        EXPECT_TRUE(commands->live().running());
        EXPECT_TRUE(disconnectOffered());
        EXPECT_EQ(counter(), "#1 / 1");
        EXPECT_EQ(store.CurrentFile, log);
    }
    server.send(KissFrame(BeaconOfValue(0x20)));
    ASSERT_TRUE(test::SpinUntil([&] { return counter() == "#2 / 2"; }));

    commands->open().run();
    EXPECT_EQ(dialog->opened, 3);
    EXPECT_FALSE(commands->live().running());
    ASSERT_TRUE(test::SpinUntil([&] { return !commands->open().batchRunning(); }));
    EXPECT_EQ(store.FrameCount(), 1);
    EXPECT_EQ(store.CurrentFile, other);
}

// A server flooding the window: the view keeps the newest LIVE_MAX_BEACONS,
// the record log keeps them all, and the status line says so once.
TEST_F(LiveWindowTest, AFloodKeepsTheViewBounded)
{
    commands.reset();
    commands.emplace(form, store, seams, StartupSettings{.LogPath = logFolder, .LiveMaxBeacons = 5000});
    ASSERT_TRUE(connect());
    const std::string log = store.CurrentFile;
    Bytes chunk;
    for (int i = 0; i < 1000; ++i)
        chunk = chunk + KissFrame(BeaconOfValue(static_cast<std::uint8_t>(i % 200)));
    int peak = 0;
    for (int i = 0; i < 20; ++i) {
        server.send(chunk);
        test::Spin(10);
        peak = std::max(peak, store.FrameCount());
    }
    ASSERT_TRUE(test::SpinUntil([&] { return commands->live().running() && store.FrameCount() > 0 &&
                                             counter().endsWith(" / " + QString::number(store.FrameCount())) &&
                                             store.Frame(store.FrameCount()).Value[0] == 999 % 200; }));
    test::Spin(LiveCommand::kRefreshIntervalMs + 50);
    EXPECT_LE(store.FrameCount(), 5000);
    EXPECT_GT(store.FrameCount(), 5000 - static_cast<int>(FrameStore::kBlockSize));
    EXPECT_LE(peak, 20000);
    EXPECT_TRUE(status().contains("the view keeps the last")) << status().toStdString();
    trigger("MenuFileDisconnect");
    BeaconStore read;
    ReadKissFile(read, log);
    EXPECT_EQ(read.FrameCount(), 20000);
}

TEST_F(LiveWindowTest, NothingStartsWithoutAValidSourceAndAWritableLog)
{
    const std::string earlier = path("earlier.kss").toStdString();
    test::WriteFile(earlier, KissFrame(BeaconOfValue(0x10)));
    commands->open().openPaths({path("earlier.kss")});
    ASSERT_TRUE(test::SpinUntil([&] { return !commands->open().batchRunning(); }));
    ASSERT_EQ(store.FrameCount(), 1);

    const std::string blocker = path("blocker").toStdString();
    test::WriteFile(blocker, std::string_view("x"));
    const auto files = test::Snapshot(folder.path().toStdString());
    const struct {
        const char* name;
        std::optional<QString> answer;  // nothing: the dialog is cancelled
        std::string logFolder;
        std::vector<test::Box> boxes;   // {} for a log path: filled in below
        const char* error;              // the reason the log cannot be written, if that is the case
    } rows[] = {
        {"cancelled", std::nullopt, logFolder, {}, nullptr},
        {"not a SOURCE",
         "localhost",
         logFolder,
         {{MessageIcon::Critical, "Connect Error", "SOURCE 'localhost' is neither HOST:PORT nor a device path (/dev/...)"}},
         nullptr},
        {"missing folder", server.address(), path("none").toStdString() + "/", {}, "No such file or directory"},
        {"file in the folder's place", server.address(), blocker + "/", {}, "Not a directory"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LiveCommand live(form, store, seams, row.logFolder, "localhost:8001");
        boxes->boxes.clear();
        form.setStatus("before");
        if (row.answer)
            sources->answers << *row.answer;
        live.run();

        std::vector<test::Box> expected = row.boxes;
        QString statusText = "before";
        if (row.error) {
            ASSERT_EQ(boxes->boxes.size(), 1u);
            const QString logPath = boxes->boxes[0].text.section(" could not be written: ", 0, 0);
            EXPECT_TRUE(logPath.startsWith(Shown(row.logFolder) + "nixa-")) << logPath.toStdString();
            statusText = logPath + " could not be written: " + row.error;
            expected = {{MessageIcon::Critical, "Record Error", statusText}};
        }
        EXPECT_EQ(boxes->boxes, expected);
        EXPECT_EQ(status(), statusText);
        EXPECT_FALSE(live.running());
        EXPECT_FALSE(disconnectOffered());
        // What was on show stays, and no log was made.
        EXPECT_EQ(store.FrameCount(), 1);
        EXPECT_EQ(store.CurrentFile, earlier);
        EXPECT_EQ(test::Snapshot(folder.path().toStdString()), files);
    }
}

// conf.ini's FORWARD and KISS_SERVER: the status line counts what is forwarded and
// what waits (here for a server that refuses every connection), and the stream
// is served; a station key that is missing starts nothing.
TEST_F(LiveWindowTest, ForwardingShowsItsCountsAndBadKeysStartNothing)
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const QString url = "http://127.0.0.1:" + QString::number(probe.serverPort()) + "/telemetry/";
    probe.close();
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 servePort = probe.serverPort();
    probe.close();
    const ConfigKeys station{{"FORWARD", url.toStdString()}, {"NORAD_ID", "12345"}, {"CALLSIGN", "DL1ABC"},
                             {"LONGITUDE", "13.405"}, {"LATITUDE", "52.52"}, {"KISS_SERVER", std::to_string(servePort)}};
    {
        LiveCommand live(form, store, seams, logFolder, "localhost:8001");
        live.setSharingKeys({station.begin(), station.begin() + 3});
        boxes->boxes.clear();
        sources->answers << server.address();
        live.run();
        EXPECT_EQ(boxes->boxes, (std::vector<test::Box>{{MessageIcon::Critical, "Connect Error",
                                                          "conf.ini: LONGITUDE is missing; forwarding needs it, for example: "
                                                          "LONGITUDE = 13.4050 (or 0.1278W)"}}));
        EXPECT_FALSE(live.running());
    }
    LiveCommand live(form, store, seams, logFolder, "localhost:8001");
    live.setSharingKeys(station);
    sources->answers << server.address();
    live.run();
    ASSERT_TRUE(server.waitForClient());
    ASSERT_TRUE(live.running());
    server.send(KissFrame(BeaconOfValue(0x10)) + KissFrame(BeaconOfValue(0x20)));
    EXPECT_TRUE(test::SpinUntil([&] {
        return status().contains("; connected to " + server.address() + "; forwarded 0, waiting 2 (" + url + " unreachable, retrying in ");
    })) << status().toStdString();
    EXPECT_TRUE(QFile::exists(Shown(live.recordLog() + ".forwarded")));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, servePort);
    EXPECT_TRUE(client.waitForConnected(5000)) << client.errorString().toStdString();
    live.stop();
}

// A server in trouble shows in the status line beside the counts, its reason in
// the tooltip, and leaves it once it takes beacons again; a refusal stays
// counted. The URL's user, password and query are not shown.
TEST_F(LiveWindowTest, ForwardingShowsWhatIsWrongWithTheServerUntilItRecovers)
{
    test::SidsServer sids;
    sids.answer = [](int n) { return test::SidsServer::Answer{n <= 2 ? 500 : n == 4 ? 400 : 201}; };
    const QString shown = QString::fromStdString(sids.url());
    const QString url = QString(shown).replace("http://", "http://stationop:secret@") + "?key=token";
    LiveCommand live(form, store, seams, logFolder, "localhost:8001");
    live.setSharingKeys({{"FORWARD", url.toStdString()}, {"NORAD_ID", "12345"}, {"CALLSIGN", "DL1ABC"},
                         {"LONGITUDE", "13.405"}, {"LATITUDE", "52.52"}});
    sources->answers << server.address();
    live.run();
    ASSERT_TRUE(server.waitForClient());
    // The tooltip's details, after the whole status where the line shows it shortened.
    const auto toolTip = [&] {
        const QString tip = control<QLineEdit>("Text4")->toolTip();
        return tip.startsWith(status() + "\n") ? tip.mid(status().size() + 1) : tip;
    };
    server.send(KissFrame(BeaconOfValue(0x10)) + KissFrame(BeaconOfValue(0x20)));
    EXPECT_TRUE(test::SpinUntil([&] { return status().endsWith("; forwarded 0, waiting 2 (" + shown + " unreachable, retrying in 2 s)"); }))
        << status().toStdString();
    EXPECT_EQ(toolTip(), shown + " unreachable: HTTP 500 Internal Server Error");
    // The third request delivers the first beacon, the fourth is refused.
    ASSERT_TRUE(test::SpinUntil([&] { return sids.requests.size() == 4; }, 10000)) << status().toStdString();
    EXPECT_TRUE(test::SpinUntil([&] { return status().endsWith("; forwarded 1, waiting 0 (" + shown + ": 1 refused)"); }))
        << status().toStdString();
    EXPECT_TRUE(toolTip().startsWith(shown + " refused the beacon received ")) << toolTip().toStdString();
    EXPECT_TRUE(toolTip().endsWith(": HTTP 400 Bad Request")) << toolTip().toStdString();
    for (const char* secret : {"stationop", "secret", "token"}) {
        EXPECT_FALSE(status().contains(secret)) << status().toStdString();
        EXPECT_FALSE(toolTip().contains(secret)) << toolTip().toStdString();
    }
    live.stop();
}

// conf.ini's ARCHIVE: the beacons reach the archive as they are recorded; an
// archive out of reach shows in the status line; a URL that does not parse starts nothing.
TEST_F(LiveWindowTest, ArchiveIsFedAsTheBeaconsAreRecorded)
{
    {
        LiveCommand live(form, store, seams, logFolder, "localhost:8001");
        live.setArchive("mysql://a/b", "DL1ABC", std::nullopt);
        boxes->boxes.clear();
        sources->answers << server.address();
        live.run();
        EXPECT_EQ(boxes->boxes, (std::vector<test::Box>{{MessageIcon::Critical, "Connect Error",
                                                          "conf.ini: ARCHIVE: mysql://a/b is not a database URL (sqlite:PATH or "
                                                          "postgresql://[USER[:PASSWORD]@]HOST[:PORT]/DBNAME)"}}));
        EXPECT_FALSE(live.running());
    }
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const std::string refused = "postgresql://nixa@127.0.0.1:" + std::to_string(probe.serverPort()) + "/nixa";
        probe.close();
        LiveCommand live(form, store, seams, logFolder, "localhost:8001");
        live.setArchive(refused, "DL1ABC", std::nullopt);
        sources->answers << server.address();
        live.run();
        ASSERT_TRUE(server.waitForClient());
        server.send(KissFrame(BeaconOfValue(0x10)));
        EXPECT_TRUE(test::SpinUntil([&] { return status().endsWith("; connected to " + server.address() + "; archive cannot be reached"); }))
            << status().toStdString();
        live.stop();
        EXPECT_TRUE(test::SpinUntil([&] { return !server.hasClient(); }));
    }
    const std::string url = "sqlite:" + QFile::encodeName(folder.path()).toStdString() + "/archive.sqlite";
    {
        LiveCommand live(form, store, seams, logFolder, "localhost:8001");
        live.setArchive(url, "DL1ABC", std::nullopt);
        sources->answers << server.address();
        live.run();
        ASSERT_TRUE(server.waitForClient());
        server.send(KissFrame(TimestampFrame("2017-05-28 10:11:12")) + KissFrame(BeaconOfValue(0x10)) + KissFrame(BeaconOfValue(0x20)));
        ASSERT_TRUE(test::SpinUntil([&] { return store.FrameCount() == 2; }));
        live.stop();
    }  // what the log holds is stored before the command goes
    const Result<std::unique_ptr<Archive>> archive = Archive::open(*ParseDatabaseUrl(url), Archive::Access::ReadOnly);
    ASSERT_TRUE(archive) << archive.error();
    std::vector<std::string> times;
    const Result<> read = (*archive)->exportBeacons({}, std::nullopt, [&](const ArchivedBeacon& b) { times.push_back(b.rxText); });
    EXPECT_TRUE(read) << read.error();
    // The second beacon came without a timestamp frame: the session made one from its arrival.
    ASSERT_EQ(times.size(), 2u);
    EXPECT_EQ(times[0], "2017-05-28 10:11:12");
}

TEST(SourceDialog, OffersThePresetSelectedReturnConnectsEscapeCancels)
{
    const auto key = [](QWidget* to, Qt::Key key, const QString& text = {}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QCoreApplication::sendEvent(to, &press);
    };
    {
        SourceDialog dialog("localhost:8001");
        dialog.show();
        auto* field = test::Control<QLineEdit>(dialog, "Source");
        EXPECT_EQ(field->selectedText(), "localhost:8001");
        key(field, Qt::Key_A, "a");
        EXPECT_EQ(dialog.source(), "a");
        key(field, Qt::Key_Return);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_FALSE(dialog.isVisible());
    }
    {
        SourceDialog dialog("localhost:8001");
        dialog.show();
        key(test::Control<QLineEdit>(dialog, "Source"), Qt::Key_Escape);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_FALSE(dialog.isVisible());
    }
}

}  // namespace
}  // namespace nixa
