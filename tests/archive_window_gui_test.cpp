#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QLabel>
#include <QFile>
#include <QTimeZone>

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/database_url.h"
#include "archive/network_store.h"
#include "decoder/kiss_reader.h"
#include "export/export_files.h"
#include "orbit/element_sets.h"
#include "shell/archive_command.h"
#include "shell/seams.h"
#include "shell/window_commands.h"
#include "tests/support/fixtures.h"
#include "tests/support/window_test.h"
#include "trend/trend_orbit.h"
#include "viewer/trend_plot.h"
#include "viewer/trend_window.h"

namespace nixa {
namespace {

using test::Beacon;
using test::KissFrame;
using test::TimestampFrame;
using test::operator+;

// Archive dialogs answered from a list, then cancelled; the stations they offered are kept.
class AnsweredArchiveDialog : public ArchiveDialogSeam {
public:
    std::deque<ArchiveChoice> answers;
    QList<ArchiveStation> offered;
    std::optional<ArchiveChoice> askArchive(QWidget*, const QList<ArchiveStation>& stations) override
    {
        offered = stations;
        if (answers.empty())
            return std::nullopt;
        ArchiveChoice answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

QDateTime Utc(const char* text)
{
    QDateTime time = QDateTime::fromString(text, "yyyy-MM-dd HH:mm:ss");
    time.setTimeSpec(Qt::UTC);
    return time;
}

// What the window shows of a record: the texts a batch of logs gives too.
std::vector<std::string> Shown(const BeaconStore& store)
{
    std::vector<std::string> shown;
    for (int n = 1; n <= store.FrameCount(); ++n) {
        const BeaconFrame& frame = store.Frame(n);
        std::string line = frame.RxTime.str() + "|" + frame.Path.str() + "|" + frame.BeaconText.str();
        for (const double value : frame.Value)
            line += "|" + std::to_string(value);
        shown.push_back(line);
    }
    return shown;
}

class ArchiveWindowTest : public test::WindowTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        // DL0AAA heard two passes two hours apart, DL0BBB one beacon between them.
        pass1 = KissFrame(TimestampFrame("2017-05-29 10:00:00")) + KissFrame(Beacon({{26, 1}, {30, 7}})) +
                KissFrame(TimestampFrame("2017-05-29 10:00:20")) + KissFrame(Beacon({{26, 2}}));
        pass2 = KissFrame(TimestampFrame("2017-05-29 12:00:00")) + KissFrame(Beacon({{26, 3}, {28, 200}})) +
                KissFrame(TimestampFrame("2017-05-29 12:00:20")) + KissFrame(Beacon({{26, 4}}));
        test::WriteFile(path("aaa.kss").toStdString(), pass1 + pass2);
        test::WriteFile(path("bbb.kss").toStdString(),
                        KissFrame(TimestampFrame("2017-05-29 11:00:00")) + KissFrame(Beacon({{26, 5}})));
        url = "sqlite:" + path("archive.sqlite").toStdString();
        Result<std::unique_ptr<Archive>> opened = Archive::open(*ParseDatabaseUrl(url));
        ASSERT_TRUE(opened) << opened.error();
        std::unique_ptr<Archive> archive = std::move(opened).value();
        for (const auto& [log, station] : {std::pair{"aaa.kss", "DL0AAA"}, std::pair{"bbb.kss", "DL0BBB"}}) {
            const std::string file = path(log).toStdString();
            const Result<ImportCounts> imported = archive->importLog(file, file, station, QTimeZone::utc());
            ASSERT_TRUE(imported) << imported.error();
        }
        seams.archiveDialog = dialog;
        logs = path("logs/").toStdString();
        commands.emplace(form, store, seams, StartupSettings{.LogPath = logs, .ArchiveUrl = url});
        form.ResetChannels();
    }

    // File > Open Archive..., answered with the choice, read to its end.
    void openArchive(const ArchiveChoice& choice)
    {
        dialog->answers.push_back(choice);
        control<QAction>("MenuFileOpenArchive")->trigger();
        ASSERT_TRUE(test::SpinUntil([&] { return !commands->archive().running(); }));
    }

    std::vector<std::string> shownOfLog(const test::Bytes& bytes)
    {
        const std::string file = path("one.kss").toStdString();
        test::WriteFile(file, bytes);
        BeaconStore log;
        ReadKissFile(log, file);
        return Shown(log);
    }

    std::string url;
    std::string logs;
    test::Bytes pass1, pass2;
    std::shared_ptr<AnsweredArchiveDialog> dialog = std::make_shared<AnsweredArchiveDialog>();
    std::optional<WindowCommands> commands;
};

TEST_F(ArchiveWindowTest, ShowsTheSpanChosenAsABatchOfLogsShowsItAndNamesItsExports)
{
    const struct {
        const char* name;
        ArchiveChoice choice;
        std::vector<std::string> shown;
        std::string batchName;
    } rows[] = {
        {"the last pass, all stations", {ArchiveChoice::Span::LastPass, {}, {}, {}}, shownOfLog(pass2),
         "archive-20170529-120000-20170529-120020"},
        {"the last pass of DL0BBB", {ArchiveChoice::Span::LastPass, {}, {}, "DL0BBB"},
         shownOfLog(KissFrame(TimestampFrame("2017-05-29 11:00:00")) + KissFrame(Beacon({{26, 5}}))),
         "archive-20170529-110000-20170529-110000"},
        {"from/to, the end left out, DL0AAA",
         {ArchiveChoice::Span::FromTo, Utc("2017-05-29 10:00:00"), Utc("2017-05-29 12:00:00"), "DL0AAA"},
         shownOfLog(pass1), "archive-20170529-100000-20170529-120000"},
        {"everything", {ArchiveChoice::Span::Everything, {}, {}, {}}, {}, "archive-20170529-100000-20170529-120020"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        openArchive(row.choice);
        EXPECT_EQ(dialog->offered, (QList<ArchiveStation>{{"DL0AAA", false}, {"DL0BBB", false}}));
        if (!row.shown.empty()) {
            EXPECT_EQ(Shown(store), row.shown);
        }
        EXPECT_EQ(store.CurrentFile, logs + row.batchName);
        EXPECT_TRUE(boxes->boxes.empty());
    }
    EXPECT_EQ(store.FrameCount(), 5);
    // The navigator and grid as after a batch of logs: channel 3 charted, the last beacon read shown.
    EXPECT_EQ(form.selectedChannel(), 3);
    EXPECT_EQ(control<QLineEdit>("Text2")->text(), "#1 / 5");

    ASSERT_TRUE(QDir().mkpath(path("logs")));
    control<QAction>("WriteCSVFile")->trigger();
    const std::string csv = logs + "archive-20170529-100000-20170529-120020.csv";
    EXPECT_EQ(status().toStdString(), csv + " has been written");
    EXPECT_TRUE(QFile::exists(QString::fromStdString(csv)));
}

// Beacons from the archive name their receiving station in the trend view:
// in the readout beside the path, in its CSV, and in a filter of all or one.
TEST_F(ArchiveWindowTest, TheTrendViewNamesTheStationsAndFiltersByOne)
{
    openArchive({ArchiveChoice::Span::Everything, {}, {}, {}});
    ASSERT_EQ(store.FrameCount(), 5);
    commands->trend().run();
    TrendWindow* window = commands->trend().window();
    ASSERT_NE(window, nullptr);
    const std::vector<std::size_t> all = window->visibleRecords();
    ASSERT_EQ(all.size(), 5u);
    std::vector<std::string> stations;
    for (const std::size_t record : all)
        stations.push_back(std::string(store.Station(record)));
    EXPECT_EQ(stations, (std::vector<std::string>{"DL0AAA", "DL0AAA", "DL0BBB", "DL0AAA", "DL0AAA"}));
    const QString readout = window->plot().readout(2);
    EXPECT_TRUE(readout.startsWith("2017-05-29 11:00:00 UTC   Batt Voltage ")) << readout.toStdString();
    EXPECT_TRUE(readout.contains("   path ")) << readout.toStdString();
    EXPECT_TRUE(readout.endsWith("   station DL0BBB")) << readout.toStdString();

    const std::string csvPath = path("trend.csv").toStdString();
    WriteTimedCsvFile(csvPath, store, '.', &all);
    const std::string csv = test::ReadFile(csvPath);
    EXPECT_EQ(csv.rfind("n;rx_time_utc;obc_time_utc;station;Mode;", 0), 0u) << csv;
    EXPECT_NE(csv.find("\r\n3;2017-05-29T11:00:00Z;2000-01-01T00:00:00Z;DL0BBB;"), std::string::npos) << csv;

    auto* filter = test::Control<QComboBox>(*window, "TrendStation");
    ASSERT_NE(filter, nullptr);
    EXPECT_TRUE(filter->isVisibleTo(window));
    QStringList offered;
    for (int i = 0; i < filter->count(); ++i)
        offered << filter->itemText(i);
    EXPECT_EQ(offered, (QStringList{"All stations", "DL0AAA", "DL0BBB"}));
    filter->setCurrentIndex(2);
    EXPECT_EQ(window->visibleRecords(), std::vector<std::size_t>{all[2]});
    filter->setCurrentIndex(1);
    EXPECT_EQ(window->visibleRecords().size(), 4u);
    filter->setCurrentIndex(0);
    EXPECT_EQ(window->visibleRecords(), all);

    // One station chosen in Open Archive: nothing to filter.
    openArchive({ArchiveChoice::Span::LastPass, {}, {}, "DL0BBB"});
    EXPECT_FALSE(filter->isVisibleTo(window));
    EXPECT_TRUE(window->plot().readout(0).endsWith("   station DL0BBB"));
}

// The network's stations come after ours in the dialog, marked, and name the
// beacons they heard first; of a beacon ours heard too, ours heard it first.
TEST_F(ArchiveWindowTest, TheNetworksStationsFollowOursAndNameTheirBeacons)
{
    Result<std::unique_ptr<Archive>> opened = Archive::open(*ParseDatabaseUrl(url));
    ASSERT_TRUE(opened) << opened.error();
    auto network = std::make_unique<NetworkStore>(**opened, "http://db.test", 99999, "DL0AAA", "DL0AAA");
    const auto heard = [](const test::Bytes& beacon, const char* time, const char* observer) {
        NetworkReception reception;
        reception.frame = QByteArray(reinterpret_cast<const char*>(beacon.data()) + 1, static_cast<qsizetype>(beacon.size()) - 1);
        reception.rxMs = Utc(time).toMSecsSinceEpoch();
        reception.observer = observer;
        return reception;
    };
    NetworkCounts counts;
    // Named so that by name alone it would come first.
    ASSERT_TRUE(network->store({heard(Beacon({{26, 9}}), "2017-05-29 11:30:00", "AA1ZZZ-JO62qm"),
                               heard(Beacon({{26, 1}, {30, 7}}), "2017-05-29 10:00:05", "AA1ZZZ-JO62qm")},
                              nullptr, counts));
    ASSERT_EQ(counts.beacons.newBeacons, 1);
    network.reset();  // its statements end before the archive closes
    opened->reset();

    openArchive({ArchiveChoice::Span::Everything, {}, {}, {}});
    EXPECT_EQ(dialog->offered, (QList<ArchiveStation>{{"DL0AAA", false}, {"DL0BBB", false}, {"AA1ZZZ-JO62qm", true}}));
    std::vector<std::string> stations;
    for (std::size_t i = 0; i < store.Frames.size(); ++i)
        stations.push_back(std::string(store.Station(i)));
    EXPECT_EQ(stations, (std::vector<std::string>{"DL0AAA", "DL0AAA", "DL0BBB", "AA1ZZZ-JO62qm", "DL0AAA", "DL0AAA"}));

    commands->trend().run();
    TrendWindow* window = commands->trend().window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->plot().readout(3).endsWith("   station AA1ZZZ-JO62qm")) << window->plot().readout(3).toStdString();
    const std::vector<std::size_t> all = window->visibleRecords();
    const std::string csvPath = path("trend.csv").toStdString();
    WriteTimedCsvFile(csvPath, store, '.', &all);
    EXPECT_NE(test::ReadFile(csvPath).find("\r\n4;2017-05-29T11:30:00Z;2000-01-01T00:00:00Z;AA1ZZZ-JO62qm;"), std::string::npos);

    // The dialog itself: the mark is shown, the name alone chosen.
    ArchiveDialog shown(dialog->offered);
    auto* station = test::Control<QComboBox>(shown, "ArchiveStation");
    ASSERT_NE(station, nullptr);
    QStringList texts;
    for (int i = 0; i < station->count(); ++i)
        texts << station->itemText(i);
    EXPECT_EQ(texts, (QStringList{"all stations", "DL0AAA", "DL0BBB", "AA1ZZZ-JO62qm (network)"}));
    station->setCurrentIndex(3);
    EXPECT_EQ(shown.choice().station, "AA1ZZZ-JO62qm");

    openArchive(shown.choice());
    ASSERT_EQ(store.FrameCount(), 1);
    EXPECT_EQ(store.Frame(1).RxTime.str(), "2017-05-29 11:30:00");
    EXPECT_EQ(store.Station(0), "AA1ZZZ-JO62qm");
}

// The archive's element sets shade the trend view with no TLE_FILE in
// conf.ini, and its one placed station of ours gives the readout's elevation,
// a network station placed at its locator not counted.
TEST_F(ArchiveWindowTest, TheTrendViewPlacesTheSatelliteByTheArchivesElementSets)
{
    std::vector<orbit::ElementSet> sets;
    for (orbit::ElementSet set : orbit::ParseTwoLineFile(test::ReadFile(std::string(NIXA_ORBIT_FIXTURES) + "/elements.tle"), "elements.tle").sets) {
        if (set.catalogNumber != 25544)
            continue;
        set.epoch = orbit::UnixMsToEpoch(Utc("2017-05-29 06:00:00").toMSecsSinceEpoch());  // in force over the beacons
        sets.push_back(set);
        break;
    }
    ASSERT_EQ(sets.size(), 1u);
    constexpr orbit::Geodetic kBerlin{52.52, 13.405, 0.034};
    {
        Result<std::unique_ptr<Archive>> opened = Archive::open(*ParseDatabaseUrl(url));
        ASSERT_TRUE(opened) << opened.error();
        ASSERT_TRUE((*opened)->importElementSets(sets)) << "element sets";
        ASSERT_TRUE((*opened)->placeStation("DL0AAA", kBerlin)) << "place";
        NetworkStore network(**opened, "http://db.test", 25544, "DL0AAA", "DL0AAA");
        const test::Bytes beacon = Beacon({{26, 9}});
        NetworkReception reception;
        reception.frame = QByteArray(reinterpret_cast<const char*>(beacon.data()) + 1, static_cast<qsizetype>(beacon.size()) - 1);
        reception.rxMs = Utc("2017-05-29 11:30:00").toMSecsSinceEpoch();
        reception.observer = "AA1ZZZ-JO62qm";
        NetworkCounts counts;
        ASSERT_TRUE(network.store({reception}, nullptr, counts));
        const Result<std::map<std::string, orbit::Geodetic>> places = (*opened)->stationPlaces();
        ASSERT_TRUE(places && places->size() == 2u) << "the network station placed too";
    }
    TrendOrbit reference;
    reference.setElementSets(sets, std::nullopt);
    const double day = static_cast<double>(Utc("2017-05-29 00:00:00").toSecsSinceEpoch());
    const auto eclipses = reference.eclipses(day, day + 86400);
    const auto umbra = std::find_if(eclipses.begin(), eclipses.end(), [](const ShadowSpan& s) { return s.umbra == 1; });
    ASSERT_NE(umbra, eclipses.end());

    openArchive({ArchiveChoice::Span::Everything, {}, {}, {}});
    commands->trend().run();
    TrendWindow* window = commands->trend().window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->orbitKnown());
    window->resize(1000, 500);
    TrendPlot& plot = window->plot();
    plot.setView(day, day + 86400);
    auto* key = test::Control<QLabel>(*window, "TrendOrbitKey");
    EXPECT_TRUE(key->isVisibleTo(window));
    EXPECT_TRUE(key->text().startsWith("Shaded: the satellite in the Earth's shadow")) << key->text().toStdString();
    const QImage image = window->plotImage();
    const int top = plot.plotArea().top() + 3;
    EXPECT_LT(qGray(image.pixel(static_cast<int>(plot.xOf((umbra->from + umbra->to) / 2)), top)), 230);
    // DL0AAA is the only station with a place: its elevation in the readout.
    EXPECT_TRUE(plot.readout(0).contains("   elevation ")) << plot.readout(0).toStdString();

    // DL0BBB chosen has no place of its own: still shaded, no elevation.
    openArchive({ArchiveChoice::Span::LastPass, {}, {}, "DL0BBB"});
    EXPECT_TRUE(window->orbitKnown());
    EXPECT_FALSE(plot.readout(0).contains("   elevation ")) << plot.readout(0).toStdString();
}

TEST_F(ArchiveWindowTest, TheLastDaysCountBackFromNow)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto at = [&](qint64 secondsAgo) {
        return TimestampFrame(now.addSecs(-secondsAgo).toString("yyyy-MM-dd HH:mm:ss").toStdString());
    };
    const std::string recent = path("recent.kss").toStdString();
    test::WriteFile(recent, KissFrame(at(3600)) + KissFrame(Beacon({{26, 11}})) + KissFrame(at(3 * 86400)) +
                                KissFrame(Beacon({{26, 12}})) + KissFrame(at(10 * 86400)) + KissFrame(Beacon({{26, 13}})));
    Result<std::unique_ptr<Archive>> opened = Archive::open(*ParseDatabaseUrl(url));
    ASSERT_TRUE(opened) << opened.error();
    std::unique_ptr<Archive> archive = std::move(opened).value();
    const Result<ImportCounts> imported = archive->importLog(recent, recent, "DL0CCC", QTimeZone::utc());
    ASSERT_TRUE(imported) << imported.error();
    archive.reset();

    const struct {
        const char* name;
        ArchiveChoice::Span span;
        int beacons;
        qint64 days;  // from days before now to now
    } rows[] = {
        {"the last 24 hours", ArchiveChoice::Span::Last24Hours, 1, 1},
        {"the last 7 days", ArchiveChoice::Span::Last7Days, 2, 7},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QDateTime before = QDateTime::currentDateTimeUtc();
        openArchive({row.span, {}, {}, {}});
        const QDateTime after = QDateTime::currentDateTimeUtc();
        EXPECT_EQ(store.FrameCount(), row.beacons);
        // The batch is named from then to the moment it was opened.
        const auto name = [&](const QDateTime& to) {
            return logs + ArchiveBatchName(to.addDays(-row.days).toMSecsSinceEpoch(), to.toMSecsSinceEpoch());
        };
        EXPECT_TRUE(store.CurrentFile == name(before) || store.CurrentFile == name(after)) << store.CurrentFile;
    }
}

TEST_F(ArchiveWindowTest, AnArchiveThatCannotBeOpenedIsOneLineNamingItWithoutThePassword)
{
    test::WriteFile(path("text.sqlite").toStdString(), std::string_view("no database\n"));
    const struct {
        std::string url;
        std::string start;  // of the one line
    } rows[] = {
        {"sqlite:" + path("text.sqlite").toStdString(), "sqlite:" + path("text.sqlite").toStdString() + ": not an SQLite archive: "},
        {"postgresql://me:secret@127.0.0.1:1/nixa", "postgresql://me@127.0.0.1:1/nixa: could not connect: "},
        {"mysql://me:secret@host/nixa", "mysql://me@host/nixa is not a database URL"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url);
        boxes->boxes.clear();
        WindowCommands bad(form, store, seams, StartupSettings{.ArchiveUrl = row.url});
        bad.archive().run();
        ASSERT_EQ(boxes->boxes.size(), 1u);
        const std::string text = boxes->boxes.front().text.toStdString();
        EXPECT_EQ(boxes->boxes.front().caption, "Open Archive Error");
        EXPECT_EQ(text.rfind(row.start, 0), 0u) << text;
        EXPECT_EQ(text.find('\n'), std::string::npos) << text;
        EXPECT_EQ(text.find("secret"), std::string::npos) << text;
        EXPECT_FALSE(bad.archive().running());
    }
    EXPECT_TRUE(dialog->offered.isEmpty());  // no dialog for an archive that is not there
}

}  // namespace
}  // namespace nixa
