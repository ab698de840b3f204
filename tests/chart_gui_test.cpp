#include <gtest/gtest.h>

#include <QAreaSeries>
#include <QChart>
#include <QLocale>
#include <QImage>
#include <QLineSeries>
#include <QValueAxis>

#include <algorithm>
#include <string>
#include <vector>

#include "decoder/frame_store.h"
#include "viewer/draw_chart.h"
#include "viewer/ms_chart.h"

namespace nixa {
namespace {

using ChartType = MsChart::ChartType;

// A store of `count` frames; channel 3 holds the frame number, channel 4 its negative.
void Fill(BeaconStore& store, int count, std::string_view rxTime = "2024-03-05 17:42:09")
{
    store.ResetChannels();
    for (int n = 1; n <= count; ++n) {
        BeaconFrame& frame = store.Frames.append();
        frame.Value[3] = n;
        frame.Value[4] = -n;
        frame.RxTime = rxTime;
    }
}

// A store of `count` frames whose channel 5 holds `level`, but for the rows given (from 1).
void FillLevel(BeaconStore& store, int count, double level, std::initializer_list<std::pair<int, double>> rows)
{
    Fill(store, count);
    for (int n = 1; n <= count; ++n)
        store.Frames[static_cast<std::size_t>(n - 1)].Value[5] = level;
    for (const auto& [row, value] : rows)
        store.Frames[static_cast<std::size_t>(row - 1)].Value[5] = value;
}

// The chart at the size the window gives it.
struct PlacedChart {
    PlacedChart() { chart.resize(657, 249); }
    MsChart chart;
};

// The points of what is drawn: the line, or the bars' upper and lower outlines.
std::vector<QPointF> DrawnPoints(const MsChart& chart)
{
    std::vector<QPointF> points;
    const QAbstractSeries* series = chart.drawnSeries();
    if (const auto* line = qobject_cast<const QLineSeries*>(series)) {
        const QList<QPointF> p = line->points();
        points.assign(p.begin(), p.end());
    } else if (const auto* area = qobject_cast<const QAreaSeries*>(series)) {
        for (const QLineSeries* outline : {area->upperSeries(), area->lowerSeries()}) {
            const QList<QPointF> p = outline->points();
            points.insert(points.end(), p.begin(), p.end());
        }
    }
    return points;
}

// Channel 3 rises with the frame number; these limits make rows 1 and 2 red,
// 3 yellow (equal to red low: not red), 4 to 6 in limits, 7 yellow and 8 on red.
constexpr Limits kRising{3, 4, 6, 7};

const QValueAxis* CategoryAxis(const MsChart& chart)
{
    return qobject_cast<const QValueAxis*>(chart.chart()->axes(Qt::Horizontal).value(0));
}

TEST(RowsPerCategoryLabel, RoundsHalfToEven)
{
    const int rows[][2] = {{41, 1}, {59, 1}, {60, 2}, {100, 2}, {101, 3}, {139, 3}, {140, 4}, {180, 4}, {1000, 25}, {100000, 2500}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row[0]);
        EXPECT_EQ(RowsPerCategoryLabel(row[0]), row[1]);
    }
}

TEST(DrawChart, SpacesTheCategoryAxisByRowCount)
{
    struct Row {
        int frames;
        bool autoScale;
        int spacing;  // when not automatic
    };
    const Row rows[] = {
        {40, true, 0},
        {41, false, 1},
        {60, false, 2},
        {100, false, 2},
        {140, false, 4},
        {1000, false, 25},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.frames);
        BeaconStore store;
        Fill(store, row.frames);
        PlacedChart placed;
        MsChart& chart = placed.chart;
        // A chart left with other settings by an earlier drawing.
        chart.setCategoryAutoScale(!row.autoScale);
        chart.setCategoryLabelSpacing(7);
        chart.setCategoryTickSpacing(7);

        DrawChart(chart, store, 3, true);

        EXPECT_EQ(chart.rowCount(), row.frames);
        EXPECT_EQ(chart.categoryAutoScale(), row.autoScale);
        if (row.autoScale)
            continue;
        EXPECT_EQ(chart.categoryLabelSpacing(), row.spacing);
        EXPECT_EQ(chart.categoryTickSpacing(), row.spacing);
        // What is drawn: a tick every n rows from the first, and labels on
        // those rows only (some left out where they would crowd).
        EXPECT_EQ(CategoryAxis(chart)->tickInterval(), row.spacing);
        EXPECT_EQ(CategoryAxis(chart)->tickAnchor(), 1);
        const std::vector<int> labelled = chart.drawnLabelRows();
        ASSERT_FALSE(labelled.empty());
        EXPECT_EQ(labelled.front(), 1);
        for (int r : labelled)
            EXPECT_EQ((r - 1) % row.spacing, 0) << r;
    }
}

// Above 40 rows a label stands every n rows; where upright labels n rows
// apart would overlap, the chart draws only every k-th of them, k as small as
// keeps them apart, so the labels drawn stay on multiples of n. The last rows'
// labels give way to the chart-style box in the corner.
TEST(DrawChart, LabelsThatWouldOverlapAreThinnedToAMultipleOfN)
{
    const struct {
        int frames;
        int n;
        int step;  // rows from one drawn label to the next
        int last;
    } rows[] = {
        {41, 1, 2, 39},
        {100, 2, 4, 93},
        {1000, 25, 50, 951},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.frames);
        BeaconStore store;
        Fill(store, row.frames);
        PlacedChart placed;
        DrawChart(placed.chart, store, 3, true);

        EXPECT_EQ(placed.chart.categoryLabelSpacing(), row.n);
        std::vector<int> expected;
        for (int r = 1; r <= row.last; r += row.step)
            expected.push_back(r);
        EXPECT_EQ(placed.chart.drawnLabelRows(), expected);
    }
}

// The live bound drops the oldest records: the chart then shows what is left,
// even when more arrived since than were dropped.
TEST(DrawChart, ShowsNoRecordThatTheLiveBoundDropped)
{
    BeaconStore store;
    Fill(store, 5000);
    PlacedChart placed;
    DrawChart(placed.chart, store, 3, false);
    ASSERT_EQ(store.Frames.dropOldest(1000), FrameStore::kBlockSize);
    for (int n = 5001; n <= 10000; ++n)
        store.Frames.append().Value[3] = n;
    DrawChart(placed.chart, store, 3, false);
    EXPECT_EQ(placed.chart.rowCount(), 10000 - 4096);
    const std::vector<QPointF> points = DrawnPoints(placed.chart);
    ASSERT_FALSE(points.empty());
    for (const QPointF& point : points)
        ASSERT_GT(point.y(), 4096) << point.x();
}

TEST(DrawChart, LabelsRowsWithTheTimeOfDay)
{
    struct Row {
        std::string rxTime;
        QString label;
    };
    const Row rows[] = {
        {"2024-03-05 17:42:09", "17:42:09"},  // 19 characters
        {"2024-03-05 1", "1"},                // 12
        {"2024-03-05 17:42:0", "17:42:0"},    // 18
        {"2024-03-05 ", ""},                  // 11
        {"", ""},
        {std::string("2024-03-05 \xE9\0x", 14), QString::fromUtf8("\xC3\xA9") + "\\x00x"},  // one character per byte, a NUL escaped
    };
    BeaconStore store;
    for (const Row& row : rows)
        store.Frames.append().RxTime.assign(row.rxTime);
    PlacedChart placed;
    MsChart& chart = placed.chart;
    DrawChart(chart, store, 0, true);

    ASSERT_EQ(chart.rowCount(), static_cast<int>(std::size(rows)));
    for (int r = 1; r <= chart.rowCount(); ++r) {
        SCOPED_TRACE(rows[r - 1].rxTime);
        EXPECT_EQ(chart.rowLabel(r), rows[r - 1].label);
    }
    // Drawn, so every update it began, it ended.
    EXPECT_FALSE(chart.drawnLabelRows().empty());
}

TEST(MsChart, TheValueAxisWritesTheLocalesDecimalMark)
{
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    MsChart chart;
    QLocale::setDefault(saved);
    EXPECT_TRUE(chart.chart()->localizeNumbers());
    EXPECT_EQ(chart.chart()->locale().decimalPoint(), ",");
}

TEST(DrawChart, SwitchesBetweenBarsAndLineAndBack)
{
    struct Row {
        const char* name;
        bool bars;
        ChartType type;
        float lineWidth;
        qreal penWidth;
    };
    const Row rows[] = {
        {"bars", true, ChartType::Bar2d, 1.0f, 1.0},
        {"line", false, ChartType::Line2d, 30.0f, 3.0},
        {"bars again", true, ChartType::Bar2d, 1.0f, 1.0},
    };
    BeaconStore store;
    Fill(store, 50);
    PlacedChart placed;
    MsChart& chart = placed.chart;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DrawChart(chart, store, 3, row.bars);
        EXPECT_EQ(chart.chartType(), row.type);
        EXPECT_EQ(static_cast<int>(row.type), row.bars ? 1 : 3);
        EXPECT_EQ(chart.lineWidth(), row.lineWidth);
        const QAbstractSeries* series = chart.drawnSeries();
        ASSERT_TRUE(series->isVisible());
        EXPECT_EQ(series->type(), row.bars ? QAbstractSeries::SeriesTypeArea : QAbstractSeries::SeriesTypeLine);
        const QPen pen = row.bars ? qobject_cast<const QAreaSeries*>(series)->pen()
                                  : qobject_cast<const QLineSeries*>(series)->pen();
        EXPECT_EQ(pen.widthF(), row.penWidth);
        // The other style is hidden.
        for (const QAbstractSeries* other : chart.chart()->series())
            EXPECT_EQ(other->isVisible(), other == series);
        EXPECT_EQ(chart.rowValue(50), 50);
    }
}

TEST(DrawChart, PutsEveryRowOfALargeStoreIntoTheChart)
{
    BeaconStore store;
    Fill(store, 5000);
    PlacedChart placed;
    DrawChart(placed.chart, store, 4, false);

    ASSERT_EQ(placed.chart.rowCount(), 5000);
    for (int r = 1; r <= 5000; ++r) {
        ASSERT_EQ(placed.chart.rowValue(r), -r) << r;
        ASSERT_EQ(placed.chart.rowLabel(r), "17:42:09") << r;
    }
}

TEST(DrawChart, EmptyStoreLeavesAnEmptyChart)
{
    BeaconStore store;
    Fill(store, 300);
    for (bool bars : {true, false}) {
        SCOPED_TRACE(bars ? "bars" : "line");
        PlacedChart placed;
        MsChart& chart = placed.chart;
        DrawChart(chart, store, 3, bars);
        BeaconStore empty;
        DrawChart(chart, empty, 3, bars);

        EXPECT_EQ(chart.rowCount(), 0);
        EXPECT_TRUE(chart.categoryAutoScale());
        EXPECT_TRUE(DrawnPoints(chart).empty());
        EXPECT_TRUE(chart.drawnLabelRows().empty());
        EXPECT_FALSE(chart.grab().isNull());
    }
}

TEST(MsChart, KeepsALoneSpikeVisibleAmongManyRows)
{
    constexpr int kRows = 100000;
    BeaconStore store;
    FillLevel(store, kRows, 1.0, {{54321, 99.0}, {77777, -7.0}});

    for (bool bars : {true, false}) {
        SCOPED_TRACE(bars ? "bars" : "line");
        PlacedChart placed;
        DrawChart(placed.chart, store, 5, bars);

        ASSERT_EQ(placed.chart.rowCount(), kRows);
        const std::vector<QPointF> points = DrawnPoints(placed.chart);
        // At most a couple of points per pixel column, yet the extremes survive.
        EXPECT_LE(points.size(), 4u * 657u);
        const auto [lowest, highest] = std::minmax_element(points.begin(), points.end(),
                                                           [](QPointF a, QPointF b) { return a.y() < b.y(); });
        EXPECT_EQ(highest->y(), 99.0);
        EXPECT_EQ(lowest->y(), -7.0);
        if (!bars) {
            EXPECT_EQ(highest->x(), 54321);
            EXPECT_EQ(lowest->x(), 77777);
        }
        const auto* valueAxis = qobject_cast<const QValueAxis*>(placed.chart.chart()->axes(Qt::Vertical).value(0));
        EXPECT_GE(valueAxis->max(), 99.0);
        EXPECT_LE(valueAxis->min(), -7.0);
    }
}

TEST(MsChart, FewRowsGetABarEachAndAPlacePerRow)
{
    BeaconStore store;
    Fill(store, 3);
    PlacedChart placed;
    DrawChart(placed.chart, store, 4, true);
    // Three bars below zero, each 0.8 of a row wide around its row.
    const auto* area = qobject_cast<const QAreaSeries*>(placed.chart.drawnSeries());
    ASSERT_NE(area, nullptr);
    const QList<QPointF> lower = area->lowerSeries()->points();
    ASSERT_EQ(lower.size(), 12);
    EXPECT_EQ(lower[1], QPointF(0.6, -1));
    EXPECT_EQ(lower[6], QPointF(2.4, -2));
    EXPECT_EQ(lower[9], QPointF(2.6, -3));
    for (const QPointF& p : area->upperSeries()->points())
        EXPECT_EQ(p.y(), 0);

    DrawChart(placed.chart, store, 3, false);
    const auto* line = qobject_cast<const QLineSeries*>(placed.chart.drawnSeries());
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->points(), (QList<QPointF>{{1, 1}, {2, 2}, {3, 3}}));
}

TEST(MsChart, RefusesSettingsItCannotHoldAndKeepsTheOldOnes)
{
    MsChart chart;
    EXPECT_EQ(chart.toolTip(), "graphical value");
    chart.setCategoryLabelSpacing(3);
    chart.setCategoryTickSpacing(3);

    chart.setCategoryLabelSpacing(0);
    chart.setCategoryTickSpacing(-2);

    EXPECT_EQ(chart.categoryLabelSpacing(), 3);
    EXPECT_EQ(chart.categoryTickSpacing(), 3);
}

TEST(MsChart, RowsTheStoreNoLongerHoldsReadAsAnEmptyRecord)
{
    BeaconStore store;
    Fill(store, 2);
    PlacedChart placed;
    DrawChart(placed.chart, store, 3, true, kRising);
    ASSERT_EQ(placed.chart.rowValue(2), 2);
    ASSERT_TRUE(placed.chart.rowRed(2));

    // Emptied behind the chart's back, as before the next drawing: a repaint
    // or a resize reads nothing past the store's end.
    store.ResetChannels();
    placed.chart.resize(500, 200);
    EXPECT_FALSE(placed.chart.grab().isNull());
    EXPECT_EQ(placed.chart.rowCount(), 2);
    EXPECT_EQ(placed.chart.rowValue(2), 0);
    EXPECT_TRUE(placed.chart.rowRed(2));  // an empty record's 0 lies below red low
    EXPECT_EQ(placed.chart.rowLabel(2), "");
    EXPECT_EQ(placed.chart.rowValue(3), 0);  // past the rows: nothing
}

// A live session redraws after every few beacons; only the new rows are read
// then, yet the chart must be the one a fresh drawing of the whole store gives.
TEST(MsChart, RedrawnAfterRowsWereAddedDrawsAsIfDrawnAfresh)
{
    for (bool bars : {true, false}) {
        SCOPED_TRACE(bars ? "bars" : "line");
        BeaconStore store;
        FillLevel(store, 20000, 1.0, {{777, 50.0}});
        PlacedChart growing;
        DrawChart(growing.chart, store, 5, bars, kRising);
        // Rows added, the last partial run among them, with a new extreme.
        for (int n = 0; n < 30001; ++n) {
            BeaconFrame& frame = store.Frames.append();
            frame.Value[5] = n == 12345 ? -9.0 : (n % 100) / 10.0;
            frame.RxTime.assign("2024-03-05 18:00:00");
        }
        DrawChart(growing.chart, store, 5, bars, kRising);
        PlacedChart fresh;
        DrawChart(fresh.chart, store, 5, bars, kRising);
        EXPECT_EQ(DrawnPoints(growing.chart), DrawnPoints(fresh.chart));
        EXPECT_EQ(growing.chart.drawnRedBars(), fresh.chart.drawnRedBars());
        EXPECT_EQ(growing.chart.drawnRedPoints(), fresh.chart.drawnRedPoints());

        // The store emptied and filled anew to the same count: nothing of the
        // earlier rows may stay. Each drawn twice, so that both go by the
        // same settled plot width; stale runs would survive the second drawing.
        FillLevel(store, 50001, 2.0, {{3, -9.0}, {40000, 50.0}});
        PlacedChart again;
        for (int pass = 0; pass < 2; ++pass) {
            DrawChart(growing.chart, store, 5, bars, kRising);
            DrawChart(again.chart, store, 5, bars, kRising);
        }
        EXPECT_EQ(DrawnPoints(growing.chart), DrawnPoints(again.chart));
        EXPECT_EQ(growing.chart.drawnRedBars(), again.chart.drawnRedBars());
    }
}

TEST(DrawChart, ChannelOutOfRangeStillSetsCountAndLabels)
{
    BeaconStore store;
    Fill(store, 3);
    for (int channel : {-1, 11}) {
        SCOPED_TRACE(channel);
        PlacedChart placed;
        DrawChart(placed.chart, store, channel, true);
        EXPECT_EQ(placed.chart.rowCount(), 3);
        EXPECT_EQ(placed.chart.rowValue(3), 0);
        EXPECT_EQ(placed.chart.rowLabel(3), "17:42:09");
    }
}

TEST(DrawChart, HandsOverTheLimitsAndTheRedRows)
{
    BeaconStore store;
    Fill(store, 9);
    store.Frames[6].Value[3] = 7.0;  // row 7 equal to red high: yellow
    PlacedChart placed;
    MsChart& chart = placed.chart;
    const auto red = [&] {
        std::vector<bool> rows;
        for (int r = 1; r <= chart.rowCount(); ++r)
            rows.push_back(chart.rowRed(r));
        return rows;
    };
    DrawChart(chart, store, 3, true, kRising);
    EXPECT_EQ(chart.drawnLimitLines().size(), 4u);
    EXPECT_EQ(red(), (std::vector<bool>{true, true, false, false, false, false, false, true, true}));

    // Another channel without limits: no lines, and no row stays red.
    DrawChart(chart, store, 4, false);
    EXPECT_TRUE(chart.drawnLimitLines().empty());
    EXPECT_EQ(red(), std::vector<bool>(9, false));
}

// Pixels of exactly this colour in each row and column of the picture.
struct ColourCount {
    std::vector<int> perRow;
    std::vector<int> perColumn;
    int total = 0;
};

ColourCount CountColour(const QImage& picture, const QColor& colour)
{
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    ColourCount count{std::vector<int>(static_cast<std::size_t>(image.height())),
                      std::vector<int>(static_cast<std::size_t>(image.width()))};
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y) == colour) {
                ++count.perRow[static_cast<std::size_t>(y)];
                ++count.perColumn[static_cast<std::size_t>(x)];
                ++count.total;
            }
        }
    }
    return count;
}

TEST(MsChart, ARedRowAmongManyMakesItsColumnRed)
{
    constexpr int kRows = 100000;
    BeaconStore store;
    // Row 54321 is the one red row; row 101 is yellow, which is not drawn red.
    FillLevel(store, kRows, 5.0, {{54321, 7.5}, {101, 6.5}});

    for (bool bars : {true, false}) {
        SCOPED_TRACE(bars ? "bars" : "line");
        PlacedChart placed;
        DrawChart(placed.chart, store, 5, bars, kRising);
        if (bars) {
            const std::vector<QRectF> red = placed.chart.drawnRedBars();
            ASSERT_EQ(red.size(), 1u);
            EXPECT_LE(red[0].left(), 54321);
            EXPECT_GE(red[0].right(), 54321);
            EXPECT_LT(red[0].width(), 200);  // one column of pixels, not a stretch of the chart
            EXPECT_EQ(red[0].top(), 0);
            EXPECT_EQ(red[0].bottom(), 7.5);
            EXPECT_TRUE(placed.chart.drawnRedPoints().empty());
        } else {
            const std::vector<QPointF> red = placed.chart.drawnRedPoints();
            ASSERT_FALSE(red.empty());
            EXPECT_LE(red.size(), 2u);
            EXPECT_NE(std::find(red.begin(), red.end(), QPointF(54321, 7.5)), red.end());
            EXPECT_TRUE(placed.chart.drawnRedBars().empty());
        }
        // On screen too: one pixel column of a hundred thousand rows, but red from
        // zero to 7.5, beside which the dashed red lines put a pixel or two at most.
        const ColourCount red = CountColour(placed.chart.grab().toImage(), QColor(200, 0, 0));
        EXPECT_GT(*std::max_element(red.perColumn.begin(), red.perColumn.end()), 50);
        const std::vector<MsChart::LimitLine> lines{
            {4, QColor(170, 110, 0)}, {6, QColor(170, 110, 0)}, {3, QColor(200, 0, 0)}, {7, QColor(200, 0, 0)}};
        EXPECT_EQ(placed.chart.drawnLimitLines(), lines);
        // Every limit line lies in view, though no value comes near red low.
        const auto* valueAxis = qobject_cast<const QValueAxis*>(placed.chart.chart()->axes(Qt::Vertical).value(0));
        EXPECT_LE(valueAxis->min(), 3.0);
        EXPECT_GE(valueAxis->max(), 7.5);
    }
}

TEST(MsChart, PaintsRedRowsAndDashedLimitLines)
{
    BeaconStore store;
    Fill(store, 8);
    PlacedChart placed;
    DrawChart(placed.chart, store, 3, true, kRising);
    const QImage picture = placed.chart.grab().toImage();

    // Amber: two dashed lines across the plot, broken into dashes.
    const ColourCount amber = CountColour(picture, QColor(170, 110, 0));
    std::vector<int> amberRows;
    for (std::size_t y = 0; y < amber.perRow.size(); ++y) {
        if (amber.perRow[y] > 100)
            amberRows.push_back(static_cast<int>(y));
    }
    ASSERT_EQ(amberRows.size(), 2u);
    const QRectF plot = placed.chart.chart()->plotArea();
    for (int y : amberRows) {
        SCOPED_TRACE(y);
        EXPECT_LT(amber.perRow[static_cast<std::size_t>(y)], plot.width() * 0.9);  // dashes, not a solid line
        EXPECT_GT(amber.perRow[static_cast<std::size_t>(y)], plot.width() * 0.3);
    }
    // Yellow high (6) lies above yellow low (4) on screen.
    EXPECT_LT(amberRows[1] - amberRows[0], plot.height());

    // Red: the two red limit lines and the bars of rows 1, 2 and 8 only.
    const ColourCount red = CountColour(picture, QColor(200, 0, 0));
    const auto barColumns = [&](int row) {
        int pixels = 0;
        const double left = plot.left() + (row - 1 + 0.1) / 8 * plot.width();
        const double right = plot.left() + (row - 0.1) / 8 * plot.width();
        for (int x = static_cast<int>(left) + 2; x < static_cast<int>(right) - 1; ++x)
            pixels += red.perColumn[static_cast<std::size_t>(x)];
        return pixels;
    };
    // A red line adds at most a few dashes to a column; a bar fills it.
    const int lineShare = 6;
    for (int row = 1; row <= 8; ++row) {
        SCOPED_TRACE(row);
        const bool isRed = row <= 2 || row == 8;
        const int width = static_cast<int>(plot.width() / 8 * 0.8) - 3;
        if (isRed)
            EXPECT_GT(barColumns(row), width * 10);
        else
            EXPECT_LE(barColumns(row), width * lineShare);
    }
}

TEST(MsChart, WithoutLimitsNothingChanges)
{
    BeaconStore store;
    Fill(store, 60);
    for (bool bars : {true, false}) {
        SCOPED_TRACE(bars ? "bars" : "line");
        PlacedChart limited;
        PlacedChart plain;
        // Drawn with limits first: the chart drawn again without them looks as if it never had them.
        DrawChart(limited.chart, store, 3, bars, Limits{0, 10, 20, 70});
        DrawChart(limited.chart, store, 3, bars);
        DrawChart(plain.chart, store, 3, bars);
        EXPECT_TRUE(limited.chart.drawnLimitLines().empty());
        EXPECT_TRUE(limited.chart.drawnRedBars().empty());
        EXPECT_TRUE(limited.chart.drawnRedPoints().empty());
        EXPECT_EQ(limited.chart.grab().toImage(), plain.chart.grab().toImage());
        EXPECT_EQ(CountColour(plain.chart.grab().toImage(), QColor(200, 0, 0)).total, 0);
    }
}

}  // namespace
}  // namespace nixa
