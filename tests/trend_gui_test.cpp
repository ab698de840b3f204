// The trend window as a user drives it: opened with Ctrl+T beside the main
// window, read with the mouse, clicked to move the navigator, following a
// growing store, saving what it shows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include <cmath>
#include <limits>
#include <optional>
#include <random>

#include "decoder/receive_time.h"
#include "orbit/element_sets.h"
#include "trend/time_axis.h"
#include "trend/trend_data.h"
#include "trend/trend_orbit.h"
#include "shell/window_commands.h"
#include "tests/support/fixtures.h"
#include "tests/support/window_test.h"
#include "viewer/trend_plot.h"
#include "viewer/trend_window.h"

namespace nixa {
namespace {

class TrendWindowTest : public test::WindowTest {
protected:
    TrendWindowTest()
    {
        seams.fileDialog = dialog;
        form.ResetChannels();
        commands.emplace(form, store, seams, StartupSettings{});
    }

    // A beacon received at the time given ("" for none), Batt Voltage and COMM Temperature set.
    void add(const char* rxTime, double volts, double celsius = 20)
    {
        BeaconFrame& frame = store.Frames.append();
        frame.RxTime.assign(rxTime);
        frame.Value[1] = volts;
        frame.Value[5] = celsius;
        frame.Path.assign("KT04 -> DL0ABC");
    }
    // Two passes a day apart, and one beacon before any receive time.
    void twoPasses()
    {
        store.CurrentFile = path("pass.kss").toStdString();
        add("", 1.0);
        add("2017-05-29 11:16:00", 7.1);
        add("2017-05-29 11:16:20", 7.4);
        add("2017-05-29 11:16:40", 7.2);
        add("2017-05-30 11:20:00", 6.9);
        add("2017-05-30 11:20:20", 7.0);
        form.FileDone();
    }
    TrendWindow* openTrend()
    {
        form.show();
        form.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
        QTest::keyClick(&form, Qt::Key_T, Qt::ControlModifier);
        return commands->trend().window();
    }
    static QPoint PointOf(TrendPlot& plot, const char* rxTime)
    {
        return QPoint(static_cast<int>(plot.xOf(static_cast<double>(*ReceiveUtcSeconds(rxTime)))), plot.plotArea().center().y());
    }

    std::shared_ptr<test::AnsweredFiles> dialog = std::make_shared<test::AnsweredFiles>();
    std::optional<WindowCommands> commands;
};

TEST_F(TrendWindowTest, CtrlTOpensOneWindowOnTheBatch)
{
    twoPasses();
    TrendWindow* window = openTrend();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isWindow());
    EXPECT_FALSE(window->isModal());
    EXPECT_EQ(openTrend(), window);
    EXPECT_EQ(QApplication::topLevelWidgets().count(window), 1);

    for (int c = 0; c < kChannelCount; ++c) {
        SCOPED_TRACE(c);
        auto* box = test::Control<QCheckBox>(*window, QStringLiteral("TrendChannel_%1").arg(c));
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->isChecked(), c == 1);
    }
    EXPECT_EQ(test::Control<QCheckBox>(*window, "TrendChannel_1")->text(), "Batt Voltage [V]");
    EXPECT_EQ(test::Control<QLabel>(*window, "TrendNotShown")->text(), "1 beacon without a receive time not shown");
    // The passes fill the view, from the first to the last reception.
    TrendPlot& plot = window->plot();
    EXPECT_LT(plot.viewFrom(), static_cast<double>(*ReceiveUtcSeconds("2017-05-29 11:16:00")));
    EXPECT_GT(plot.viewTo(), static_cast<double>(*ReceiveUtcSeconds("2017-05-30 11:20:20")));
}

TEST_F(TrendWindowTest, HoverReadsABeaconAndAClickMovesTheNavigatorThere)
{
    twoPasses();
    TrendWindow* window = openTrend();
    ASSERT_NE(window, nullptr);
    window->resize(1000, 500);
    TrendPlot& plot = window->plot();
    // Into the first pass, so its beacons stand apart.
    plot.setView(static_cast<double>(*ReceiveUtcSeconds("2017-05-29 11:15:50")),
                 static_cast<double>(*ReceiveUtcSeconds("2017-05-29 11:16:50")));

    const QPoint second = PointOf(plot, "2017-05-29 11:16:20");
    QMouseEvent move(QEvent::MouseMove, second, plot.mapToGlobal(second), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&plot, &move);
    EXPECT_EQ(test::Control<QLabel>(*window, "TrendReadout")->text(),
              "2017-05-29 11:16:20 UTC   Batt Voltage 7.4 V   path KT04 -> DL0ABC");

    QTest::mouseClick(&plot, Qt::LeftButton, {}, second);
    EXPECT_EQ(form.shownFrame(), 3);  // the beacon without a time is record 1
    QTest::mouseClick(&plot, Qt::LeftButton, {}, PointOf(plot, "2017-05-29 11:16:40"));
    EXPECT_EQ(form.shownFrame(), 4);
    // Far from any point a click is no choice.
    QTest::mouseClick(&plot, Qt::LeftButton, {}, PointOf(plot, "2017-05-29 11:16:30"));
    EXPECT_EQ(form.shownFrame(), 4);
}

TEST_F(TrendWindowTest, ZoomPanAndResetByWheelKeysAndMouse)
{
    twoPasses();
    TrendWindow* window = openTrend();
    ASSERT_NE(window, nullptr);
    TrendPlot& plot = window->plot();
    const double from = plot.viewFrom(), to = plot.viewTo();

    // The wheel zooms around the instant under the cursor, which stays put.
    const QPoint at = PointOf(plot, "2017-05-29 11:16:20");
    const double instant = plot.timeAt(at.x());
    QWheelEvent wheel(at, plot.mapToGlobal(at), {}, QPoint(0, 240), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&plot, &wheel);
    EXPECT_NEAR(plot.viewTo() - plot.viewFrom(), (to - from) * 0.64, 1);
    EXPECT_NEAR(plot.timeAt(at.x()), instant, 1);
    EXPECT_FALSE(plot.showsAll());

    // A drag pans; the keys zoom and pan; Home shows everything again.
    const double span = plot.viewTo() - plot.viewFrom();
    const double before = plot.viewFrom();
    QTest::mousePress(&plot, Qt::LeftButton, {}, at);
    QTest::mouseMove(&plot, at + QPoint(100, 0));
    QTest::mouseRelease(&plot, Qt::LeftButton, {}, at + QPoint(100, 0));
    EXPECT_NEAR(plot.viewFrom(), before - 100 * span / plot.plotArea().width(), 1);
    QTest::keyClick(&plot, Qt::Key_Plus);
    EXPECT_NEAR(plot.viewTo() - plot.viewFrom(), span * 0.8, 1);
    const double left = plot.viewFrom();
    QTest::keyClick(&plot, Qt::Key_Right);
    EXPECT_GT(plot.viewFrom(), left);
    QTest::keyClick(&plot, Qt::Key_Home);
    EXPECT_TRUE(plot.showsAll());
    EXPECT_DOUBLE_EQ(plot.viewFrom(), from);

    // A rubber band with the right button zooms to its box.
    const QPoint a = PointOf(plot, "2017-05-30 11:20:00") - QPoint(5, 0);
    const QPoint b = PointOf(plot, "2017-05-30 11:20:20") + QPoint(5, 0);
    QTest::mousePress(&plot, Qt::RightButton, {}, a);
    QTest::mouseMove(&plot, b);
    QTest::mouseRelease(&plot, Qt::RightButton, {}, b);
    EXPECT_NEAR(plot.viewFrom(), plot.timeAt(a.x()), 1e6);  // somewhere at the box
    EXPECT_LT(plot.viewTo() - plot.viewFrom(), 0.05 * (to - from));
    EXPECT_EQ(window->visibleRecords(), (std::vector<std::size_t>{4, 5}));
    QTest::mouseDClick(&plot, Qt::LeftButton, {}, a);
    EXPECT_TRUE(plot.showsAll());
}

TEST_F(TrendWindowTest, ALiveSessionAppendsAndTheViewFollowsUntilTheUserZooms)
{
    twoPasses();
    TrendWindow* window = openTrend();
    ASSERT_NE(window, nullptr);
    TrendPlot& plot = window->plot();
    add("2017-05-31 09:00:00", 7.5);
    form.RecordsAppended();
    EXPECT_GT(plot.viewTo(), static_cast<double>(*ReceiveUtcSeconds("2017-05-31 09:00:00")));
    EXPECT_EQ(window->visibleRecords().back(), 6u);

    plot.zoom(0.5, plot.plotArea().center().x());
    const double from = plot.viewFrom(), to = plot.viewTo();
    add("2017-05-31 09:00:20", 7.6);
    add("", 7.7);
    form.RecordsAppended();
    EXPECT_EQ(plot.viewFrom(), from);
    EXPECT_EQ(plot.viewTo(), to);
    EXPECT_EQ(test::Control<QLabel>(*window, "TrendNotShown")->text(), "2 beacons without a receive time not shown");

    // A new batch empties the view first.
    StartBatch(store, form);
    EXPECT_TRUE(window->visibleRecords().empty());
}

TEST_F(TrendWindowTest, SavesTheVisibleRangeAsCsvAndThePlotAsPng)
{
    twoPasses();
    TrendWindow* window = openTrend();
    ASSERT_NE(window, nullptr);
    window->plot().setView(static_cast<double>(*ReceiveUtcSeconds("2017-05-30 00:00:00")),
                           static_cast<double>(*ReceiveUtcSeconds("2017-05-31 00:00:00")));
    dialog->saves << path("day.csv") << path("day.png") << path("pass.kss");
    test::Control<QPushButton>(*window, "TrendSaveCsv")->click();
    EXPECT_EQ(dialog->suggested.value(0), path("pass-trend.csv"));
    const std::string csv = test::ReadFile(path("day.csv").toStdString());
    EXPECT_EQ(csv.substr(0, csv.find('\r')).rfind("n;rx_time_utc;obc_time_utc;Mode;Batt Voltage [V];", 0), 0u);
    EXPECT_NE(csv.find("\r\n5;2017-05-30T11:20:00Z;2000-01-01T00:00:00Z;0.0;6.9;"), std::string::npos) << csv;
    EXPECT_NE(csv.find("\r\n6;2017-05-30T11:20:20Z;"), std::string::npos) << csv;
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 3);
    EXPECT_EQ(test::Control<QLabel>(*window, "TrendStatus")->text(), path("day.csv") + " has been written");

    test::Control<QPushButton>(*window, "TrendSavePng")->click();
    const QImage png(path("day.png"), "png");
    EXPECT_EQ(png.size(), window->plot().size() * window->plot().devicePixelRatio());

    // A save never replaces a log of the batch; a cancelled one does nothing.
    test::WriteFile(path("pass.kss").toStdString(), std::string_view("log"));
    const std::map<std::string, std::size_t> before = test::Snapshot(folder.path().toStdString());
    test::Control<QPushButton>(*window, "TrendSaveCsv")->click();
    test::Control<QPushButton>(*window, "TrendSavePng")->click();
    EXPECT_EQ(test::Snapshot(folder.path().toStdString()), before);
    EXPECT_EQ(test::Control<QLabel>(*window, "TrendStatus")->text(), path("pass.kss") + " could not be written: it is one of the logs");
}

TEST_F(TrendWindowTest, TwoUnitsAtMost)
{
    twoPasses();
    TrendWindow* window = openTrend();
    ASSERT_NE(window, nullptr);
    test::Control<QCheckBox>(*window, "TrendChannel_5")->setChecked(true);  // C beside V
    test::Control<QCheckBox>(*window, "TrendChannel_6")->setChecked(true);  // C again
    auto* current = test::Control<QCheckBox>(*window, "TrendChannel_2");  // mA: a third unit
    current->setChecked(true);
    EXPECT_FALSE(current->isChecked());
    EXPECT_EQ(test::Control<QLabel>(*window, "TrendStatus")->text(),
              "Two units at most: uncheck a channel of another unit first");
    // The message is gone with the next change, here a zoom.
    window->plot().zoom(0.5, window->plot().plotArea().center().x());
    EXPECT_EQ(test::Control<QLabel>(*window, "TrendStatus")->text(), "");
    test::Control<QCheckBox>(*window, "TrendChannel_1")->setChecked(false);
    current->setChecked(true);
    EXPECT_TRUE(current->isChecked());
}

// With two value axes the limit bands are one channel's: the first checked
// with limits, or the one pointed at in the legend.
TEST_F(TrendWindowTest, WithTwoAxesTheBandsAreOneChannels)
{
    twoPasses();
    TrendWindow* window = openTrend();
    ASSERT_NE(window, nullptr);
    window->resize(1000, 500);
    LimitTable limits;
    limits[1] = Limits{6.0, 7.0, 7.3, 8.0};  // bands in view of 6.9 to 7.4 V
    limits[5] = Limits{-20, -10, 20.5, 40};   // and of 20 C
    window->setLimits(limits);
    TrendPlot& plot = window->plot();
    EXPECT_EQ(plot.bandChannel(), std::nullopt);  // one axis: every channel's bands
    test::Control<QCheckBox>(*window, "TrendChannel_6")->setChecked(true);  // C, no limits
    test::Control<QCheckBox>(*window, "TrendChannel_5")->setChecked(true);  // C, limits
    EXPECT_EQ(plot.bandChannel(), 1);
    const QImage voltage = plot.grab().toImage();

    const auto entries = plot.legendEntries();
    ASSERT_EQ(entries.size(), 3u);
    const QPoint overTemperature = entries[2].second.center().toPoint();
    ASSERT_EQ(entries[2].first, 5);
    QTest::mouseMove(&plot, overTemperature);
    EXPECT_EQ(plot.bandChannel(), 5);
    EXPECT_NE(plot.grab().toImage(), voltage);
    QTest::mouseMove(&plot, entries[1].second.center().toPoint());
    EXPECT_EQ(plot.bandChannel(), 6);  // pointed at: its bands, none
    QTest::mouseMove(&plot, plot.plotArea().center());
    EXPECT_EQ(plot.bandChannel(), 1);
    EXPECT_EQ(plot.grab().toImage(), voltage);

    test::Control<QCheckBox>(*window, "TrendChannel_1")->setChecked(false);
    EXPECT_EQ(plot.bandChannel(), std::nullopt);  // one axis again
}

// With conf.ini's element sets and station: the shadow shaded, the passes
// marked, elevation and sunlight read out, and a channel against the Sun.
class TrendOrbitWindowTest : public TrendWindowTest {
protected:
    TrendOrbitWindowTest()
    {
        StartupSettings settings;
        settings.TleFile = std::string(NIXA_ORBIT_FIXTURES) + "/elements.tle";
        settings.NoradId = 25544;
        settings.Station = kBerlin;
        commands.reset();
        commands.emplace(form, store, seams, settings);
        reference.setElementSets(
            orbit::ParseTwoLineFile(test::ReadFile(*settings.TleFile), "elements.tle").sets, 25544);
        reference.setStation(kBerlin);
    }
    // A beacon every 20 s through the day's highest pass.
    orbit::Pass onePass()
    {
        const auto& passes = reference.passes(kDay, kDay + 86400);
        const orbit::Pass pass = *std::max_element(passes.begin(), passes.end(), [](const auto& a, const auto& b) {
            return a.maxElevation < b.maxElevation;
        });
        for (double t = std::ceil(pass.aos); t < pass.los; t += 20)
            add(UtcText(static_cast<std::int64_t>(t)).c_str(), 7 + (t - pass.aos) / 1000);
        form.FileDone();
        return pass;
    }
    static QRgb PixelAt(const QImage& image, double x, int y) { return image.pixel(static_cast<int>(x), y); }

    static constexpr double kDay = 1796256000;  // 2026-12-03
    static constexpr orbit::Geodetic kBerlin{52.52, 13.405, 0.034};
    TrendOrbit reference;
};

TEST_F(TrendOrbitWindowTest, ShadowAndPassesShowWithElementSetsAndGoWithout)
{
    const orbit::Pass pass = onePass();
    TrendWindow* window = openTrend();
    ASSERT_NE(window, nullptr);
    window->resize(1000, 500);
    TrendPlot& plot = window->plot();
    plot.setView(kDay, kDay + 86400);
    EXPECT_TRUE(test::Control<QLabel>(*window, "TrendOrbitKey")->text().startsWith("Shaded: the satellite in the Earth's shadow"));

    const auto eclipses = reference.eclipses(kDay, kDay + 86400);
    const auto umbra = std::find_if(eclipses.begin() + 1, eclipses.end(), [](const ShadowSpan& s) { return s.umbra == 1; });
    ASSERT_NE(umbra, eclipses.end());
    const int top = plot.plotArea().top() + 3;
    const double dark = plot.xOf((umbra->from + umbra->to) / 2);
    const double lit = plot.xOf(umbra->to + 600);  // ten minutes after, in sunlight
    QImage image = window->plotImage();
    EXPECT_LT(qGray(PixelAt(image, dark, top)), 230);
    EXPECT_EQ(PixelAt(image, lit, top), qRgb(255, 255, 255));
    // The pass's mark along the bottom, in green.
    const QRgb mark = PixelAt(image, plot.xOf((pass.aos + pass.los) / 2), plot.plotArea().bottom() - 1);
    EXPECT_GT(qGreen(mark), qRed(mark) + 40);

    // Close in, the penumbra before the umbra is lighter than the umbra.
    const ShadowSpan penumbra = *(umbra - 1);
    ASSERT_EQ(penumbra.penumbra, 1);
    plot.setView(penumbra.from - 20, umbra->from + 20);
    image = window->plotImage();
    const int penumbraGrey = qGray(PixelAt(image, plot.xOf((penumbra.from + penumbra.to) / 2), top));
    EXPECT_LT(penumbraGrey, 255);
    EXPECT_GT(penumbraGrey, qGray(PixelAt(image, plot.xOf(umbra->from + 10), top)));

    // Without element sets, nothing is shaded or marked.
    window->setElementSets({});
    plot.setView(kDay, kDay + 86400);
    image = window->plotImage();
    EXPECT_EQ(PixelAt(image, dark, top), qRgb(255, 255, 255));
    EXPECT_FALSE(test::Control<QLabel>(*window, "TrendOrbitKey")->isVisible());
}

TEST_F(TrendOrbitWindowTest, ReadoutAddsElevationAndSunlight)
{
    const orbit::Pass pass = onePass();
    TrendWindow* window = openTrend();
    ASSERT_NE(window, nullptr);
    TrendPlot& plot = window->plot();
    const auto tca = static_cast<std::int64_t>(pass.tca) / 20 * 20;
    const std::int64_t beacon = static_cast<std::int64_t>(std::ceil(pass.aos)) +
                                (tca - static_cast<std::int64_t>(std::ceil(pass.aos))) / 20 * 20;
    plot.setView(static_cast<double>(beacon) - 30, static_cast<double>(beacon) + 30);
    const QPoint at(static_cast<int>(plot.xOf(static_cast<double>(beacon))), plot.plotArea().center().y());
    QMouseEvent move(QEvent::MouseMove, at, plot.mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&plot, &move);

    const auto look = reference.lookAt(static_cast<double>(beacon));
    ASSERT_TRUE(look && look->elevation);
    EXPECT_GT(*look->elevation, 0);
    const QString text = test::Control<QLabel>(*window, "TrendReadout")->text();
    EXPECT_TRUE(text.startsWith(QString::fromStdString(UtcText(beacon)) + " UTC   Batt Voltage ")) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("   path KT04 -> DL0ABC   elevation %1°   %2")
                                  .arg(QLocale().toString(*look->elevation, 'f', 1),
                                       QString::fromLatin1(orbit::SunlightText(look->sunlight)))))
        << text.toStdString();
}

TEST_F(TrendOrbitWindowTest, AgainstTheSunPutsEachBeaconAtItsState)
{
    onePass();
    TrendWindow* window = openTrend();
    ASSERT_NE(window, nullptr);
    window->resize(1000, 500);
    TrendPlot& plot = window->plot();
    auto* against = test::Control<QComboBox>(*window, "TrendXAxis");
    ASSERT_NE(against, nullptr);
    EXPECT_EQ(against->currentText(), "Against time");

    against->setCurrentIndex(2);
    EXPECT_EQ(plot.xAxis(), TrendXAxis::Sunlight);
    // The beacons' states, and where each state's crowd stands across the plot.
    std::array<bool, 3> states{};
    const QRect area = plot.plotArea();
    for (const std::size_t record : window->visibleRecords()) {
        const auto seconds = ReceiveUtcSeconds(store.Frames[record].RxTime.view());
        states[static_cast<std::size_t>(reference.lookAt(static_cast<double>(*seconds))->sunlight)] = true;
    }
    const QImage image = window->plotImage();
    const QColor colour = TrendColour(1);
    int points = 0;
    for (int y = area.top() + 1; y < area.bottom(); ++y) {
        for (int x = area.left() + 1; x < area.right(); ++x) {
            if (image.pixelColor(x, y) != colour)
                continue;
            ++points;
            const double state = (x - area.left()) * 3.0 / area.width() - 0.5;
            const auto nearest = static_cast<std::size_t>(std::clamp(std::lround(state), 0L, 2L));
            EXPECT_TRUE(states[nearest]) << "a point at state " << state;
            EXPECT_LT(std::abs(state - static_cast<double>(nearest)), kSunlightSpread / 2 + 0.02);
        }
    }
    EXPECT_GT(points, 5);

    // No zoom against the Sun; back against time the view is as it was.
    const double from = plot.viewFrom();
    QTest::keyClick(&plot, Qt::Key_Plus);
    EXPECT_EQ(plot.viewFrom(), from);
    against->setCurrentIndex(0);
    EXPECT_EQ(plot.xAxis(), TrendXAxis::Time);
    QTest::keyClick(&plot, Qt::Key_Plus);
    EXPECT_NE(plot.viewFrom(), from);
}

// Element sets that cannot be used are said below the plot, and nothing is shaded.
TEST_F(TrendWindowTest, UnusableElementSetsAreNamed)
{
    const std::string fixtures = NIXA_ORBIT_FIXTURES;
    const struct {
        const char* row;
        std::string tleFile;
        std::optional<long long> satellite;
        std::string status;  // its start
    } rows[] = {
        {"no such file", fixtures + "/none.tle", 59001, "conf.ini: TLE_FILE: " + fixtures + "/none.tle could not be read: "},
        {"several satellites, none named", fixtures + "/elements.tle", std::nullopt,
         "Element sets of several satellites: set NORAD_ID in conf.ini"},
        {"not among them", fixtures + "/elements.tle", 12345, "No usable element set of NORAD_ID 12345"},
    };
    twoPasses();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.row);
        StartupSettings settings;
        settings.TleFile = r.tleFile;
        settings.NoradId = r.satellite;
        commands.reset();
        commands.emplace(form, store, seams, settings);
        TrendWindow* window = openTrend();
        ASSERT_NE(window, nullptr);
        EXPECT_FALSE(window->orbitKnown());
        const QString status = test::Control<QLabel>(*window, "TrendStatus")->text();
        EXPECT_TRUE(status.startsWith(QString::fromStdString(r.status))) << status.toStdString();
    }
}

// The plot of beacons that arrived one by one, some late and put in their
// place, is drawn pixel for pixel as the plot of the same beacons read in one
// batch, at any size and zoom: what is kept as beacons arrive sums them up as
// a fresh reading does. Passes apart by more and less than ten minutes, lone
// beacons, a spike, and enough beacons for columns of thousands.
TEST(TrendPixels, BeaconsTakenInOneByOneDrawAsABatch)
{
    BeaconStore store;
    TrendData live;
    live.values(1, store);  // kept from the first beacon on, as while a plot shows them
    live.values(5, store);
    auto add = [&](std::int64_t second, double volts) {
        BeaconFrame& frame = store.Frames.append();
        frame.RxTime.assign(UtcText(second));
        frame.Value[1] = volts;
        frame.Value[5] = 20 + volts * 0.5;
        live.sync(store);
    };
    std::int64_t t = 1496016000;
    for (int pass = 0; pass < 30; ++pass) {
        const int beacons = pass % 9 == 4 ? 1 : 40 + pass * 23;
        for (int b = 0; b < beacons; ++b) {
            add(t, 7.2 + 0.5 * std::sin(b / 40.0 + pass) + (b == 333 ? 2.5 : 0));
            if (b % 50 == 49)
                add(t - 610, 6.8);  // late, among the beacons before
            t += 20;
        }
        t += pass % 3 == 0 ? 590 : 3 * 3600;
    }
    TrendData batch;
    batch.sync(store);
    ASSERT_EQ(live.size(), batch.size());

    LimitTable limits;
    limits[1] = Limits{6.9, 7.0, 7.5, 7.6};
    auto draw = [&](TrendData& data, QSize size, double zoom, double pan) {
        TrendPlot plot(store, data);
        plot.resize(size);
        plot.setChannels({1, 5});
        plot.setLimits(limits);
        if (zoom != 1) {
            plot.zoom(zoom, plot.plotArea().center().x());
            plot.pan(pan);
        }
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        plot.render(&image);
        return image;
    };
    const struct {
        QSize size;
        double zoom, pan;
    } views[] = {{{1000, 500}, 1, 0}, {{333, 200}, 1, 0}, {{1600, 700}, 0.3, 0.25}, {{800, 400}, 0.002, 0.4}};
    for (const auto& view : views) {
        SCOPED_TRACE(testing::Message() << view.size.width() << " wide, zoomed " << view.zoom);
        EXPECT_EQ(draw(live, view.size, view.zoom, view.pan), draw(batch, view.size, view.zoom, view.pan));
    }
}

// One plot kept open while beacons arrive, showing everything and then
// zoomed, paints each time what a plot opened afresh on the same beacons
// paints: what it keeps of its last paint follows the beacons, a late one put
// in its place included.
TEST(TrendPixels, APlotFollowingBeaconsPaintsAsAFreshOne)
{
    BeaconStore store;
    TrendData data;
    TrendPlot kept(store, data);
    kept.resize(600, 300);
    kept.setChannels({1, 5});
    auto paint = [](TrendPlot& plot) {
        QImage image(plot.size(), QImage::Format_ARGB32_Premultiplied);
        plot.render(&image);
        return image;
    };
    std::int64_t t = 1496016000;
    for (int step = 0; step < 40; ++step) {
        for (int b = 0; b < 1 + step * 37 % 300; ++b, t += 20) {
            BeaconFrame& frame = store.Frames.append();
            frame.RxTime.assign(UtcText(b == 7 ? t - 3000 : t));  // one late a step
            frame.Value[1] = 7 + std::sin(t / 900.0) + (b % 211 == 5 ? 2 : 0);
            frame.Value[5] = 20 + (t / 20) % 7;
        }
        t += step % 4 == 0 ? 3 * 3600 : 0;
        data.sync(store);
        kept.dataChanged();
        if (step == 30)
            kept.zoom(0.4, kept.plotArea().center().x());
        const QImage shown = paint(kept);
        TrendData freshData;
        freshData.sync(store);
        TrendPlot fresh(store, freshData);
        fresh.resize(kept.size());
        fresh.setChannels({1, 5});
        if (!kept.showsAll())
            fresh.setView(kept.viewFrom(), kept.viewTo());
        ASSERT_EQ(shown, paint(fresh)) << "step " << step;
    }
}

// The plot's bars fill the pixels the painter's own rectangle fill does:
// edges at and about half pixels, bars thinner than a row, cut by the clip on
// any side, shifted as a child widget's painter is, and heights that are not numbers.
TEST(TrendPixels, BarsFillWhatThePainterWould)
{
    std::vector<QRectF> bars;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> along(-20, 220);
    std::uniform_int_distribution<int> column(-3, 162);
    for (int i = 0; i < 4000; ++i) {
        const double x = column(random) + 0.5;
        double top = along(random);
        double height = std::abs(along(random) - top);
        if (i % 4 == 1)
            top = std::round(top * 2) / 2 + (i % 8 == 1 ? 0 : 1e-12);  // on a half pixel, or just below
        if (i % 4 == 2)
            height = (i % 16) / 128.0;  // less than a row
        bars.emplace_back(x - 0.75, top, 1.5, height);
    }
    bars.emplace_back(10 - 0.75, std::numeric_limits<double>::quiet_NaN(), 1.5, 5);
    bars.emplace_back(11 - 0.75, 5, 1.5, std::numeric_limits<double>::quiet_NaN());
    bars.emplace_back(12.3, 5, 1.5, 30);  // off the pixel grid sideways
    const struct {
        QPoint shift;
        QRect clip;
    } cases[] = {{{0, 0}, {0, 0, 160, 200}}, {{0, 0}, {20, 13, 101, 150}}, {{7, 11}, {3, 2, 140, 170}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "shifted " << c.shift.x() << "," << c.shift.y());
        auto draw = [&](bool fast) {
            QImage image(170, 210, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::white);
            QPainter p(&image);
            p.translate(c.shift);
            p.setClipRect(c.clip);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0x1f, 0x77, 0xb4));
            for (std::size_t i = 0; i < bars.size(); i += 50) {
                const auto some = std::span(bars).subspan(i, std::min<std::size_t>(50, bars.size() - i));
                if (fast)
                    FillUprightBars(p, some);
                else
                    p.drawRects(some.data(), static_cast<int>(some.size()));
                p.setBrush(QColor(0x1f, 0x77, static_cast<int>(i % 256)));
            }
            return image;
        };
        EXPECT_EQ(draw(true), draw(false));
    }
}

}  // namespace
}  // namespace nixa
