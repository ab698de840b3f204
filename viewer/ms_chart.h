#pragma once

#include <QChartView>
#include <QColor>
#include <QList>
#include <QPointF>
#include <QString>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "trend/column_summary.h"
#include "viewer/chart_ops.h"

class QAreaSeries;
class QLineSeries;
class QValueAxis;

namespace nixa {

// Bar or line chart of one series with one label per row.
//
// It reads its rows from the store, and draws at most one bar or two line
// points per pixel column, each column spanning its rows' minimum and maximum
// (the trend view's column summariser), so a hundred thousand rows paint as
// fast as a few hundred and a lone spike still shows. Each row is summed up
// once, so a redraw after rows were added reads only the new ones. The row labels are painted by the chart itself below the plot, since
// receive times repeat and Qt's category axes want unique texts.
class MsChart : public QChartView {
    Q_OBJECT

public:
    // The values are the chart types the beacon tools have always used.
    enum class ChartType {
        Bar2d = 1,
        Line2d = 3,
    };

    explicit MsChart(QWidget* parent = nullptr);

    void beginUpdate();
    void endUpdate();

    void setChartType(ChartType type);
    ChartType chartType() const { return m_type; }
    void setLineWidth(float width);
    float lineWidth() const { return m_lineWidth; }

    void setRows(const ChartRows& rows);
    int rowCount() const { return m_rows.count; }
    double rowValue(int row) const;
    QString rowLabel(int row) const;
    bool rowRed(int row) const;
    void setLimitLines(const std::optional<Limits>& limits);

    void setCategoryAutoScale(bool on);
    bool categoryAutoScale() const { return m_autoScale; }
    void setCategoryLabelSpacing(int rows);
    int categoryLabelSpacing() const { return m_labelSpacing; }
    void setCategoryTickSpacing(int rows);
    int categoryTickSpacing() const { return m_tickSpacing; }

    // Pixels of pen for a line width in the chart's own unit.
    static qreal PenWidth(float lineWidth);

    // What is on screen, for tests: the series drawn now (bars or line) and
    // the rows whose labels are painted.
    const QAbstractSeries* drawnSeries() const;
    std::vector<int> drawnLabelRows() const;
    // Painted in red over the series: the red bars (rows across, values up),
    // or the points of the line that are red. A column of pixels holding any
    // red row is red.
    std::vector<QRectF> drawnRedBars() const;
    std::vector<QPointF> drawnRedPoints() const;
    struct LimitLine {
        double value;
        QColor colour;
        bool operator==(const LimitLine&) const = default;
    };
    // The dashed limit lines, in the order painted: amber below red.
    std::vector<LimitLine> drawnLimitLines() const;

protected:
    void resizeEvent(QResizeEvent* event);
    void drawForeground(QPainter* painter, const QRectF& rect);

private:
    struct LabelLayout {
        bool vertical = false;
        int step = 1;  // rows from one painted label to the next
    };

    // The extremes of the finite values of some rows, and whether any is red.
    struct RowSpan {
        ValueExtremes values;
        bool red = false;
    };

    void changed();
    void rebuild();
    void summarise();
    RowSpan span(int first, int last) const;
    // The series' points and the value range they cover.
    struct SeriesPoints {
        QList<QPointF> line;
        QList<QPointF> top;
        QList<QPointF> bottom;
        double lo = std::numeric_limits<double>::infinity();
        double hi = -std::numeric_limits<double>::infinity();
    };
    void fillSeries(int columns);
    void fillBarsApart(SeriesPoints& points);
    void fillColumns(SeriesPoints& points, int columns, bool bars);
    void fitValueAxis(double lo, double hi, bool bars);
    int autoSpacing(double pixelsPerRow) const;
    LabelLayout labelLayout(double pixelsPerRow) const;
    double plotWidth() const;
    double labelWidth() const;
    double labelHeight() const;
    // From rows and values to the pixels of the plot area, as the axes stand now.
    struct PixelMap {
        double xScale, xOffset, yScale, yOffset;
        QPointF operator()(QPointF p) const { return {xOffset + p.x() * xScale, yOffset + p.y() * yScale}; }
    };
    PixelMap pixelMap() const;
    void paintRedBars(QPainter* painter) const;
    void paintRedLine(QPainter* painter) const;
    void paintLimitLines(QPainter* painter) const;

    ChartType m_type = ChartType::Bar2d;
    float m_lineWidth = 1.0f;
    ChartRows m_rows;
    // The values of m_summarised, row r at index r - 1.
    ColumnSummariser m_summary;
    ChartRows m_summarised;
    std::optional<Limits> m_limits;
    bool m_autoScale = true;
    int m_labelSpacing = 1;
    int m_tickSpacing = 1;

    int m_updateDepth = 0;
    bool m_dirty = false;
    int m_builtWidth = -1;
    bool m_verticalLabels = false;
    int m_autoSpacing = 1;
    // What fillSeries found red, for drawForeground to paint.
    std::vector<QRectF> m_redRects;  // rows across, values up
    bool m_barsApart = false;        // a bar per row, rather than one per pixel column
    std::vector<std::uint8_t> m_redPoints;  // per point of the line

    QLineSeries* m_line = nullptr;
    QLineSeries* m_barTop = nullptr;
    QLineSeries* m_barBottom = nullptr;
    QAreaSeries* m_bars = nullptr;
    QValueAxis* m_axisX = nullptr;
    QValueAxis* m_axisY = nullptr;
};

}  // namespace nixa
