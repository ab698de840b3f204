#include "viewer/ms_chart.h"

#include <QAreaSeries>
#include <QChart>
#include <QFontMetricsF>
#include <QGraphicsLayout>
#include <QLineSeries>
#include <QPainter>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>

#include "viewer/window_look.h"

namespace nixa {

namespace {

// Left free for the chart-style check box that the window lays over the
// chart's lower right corner.
constexpr double kCornerWidth = 30;
constexpr double kCornerHeight = 14;
constexpr double kLabelGap = 6;    // between two horizontal labels
constexpr double kLabelOffset = 7; // below the plot, clear of the ticks
constexpr double kBarWidth = 0.8;  // of one row, while every row has its own bar
constexpr int kValueTicks = 5;     // Qt's own default

}  // namespace

MsChart::MsChart(QWidget* parent) : QChartView(new QChart, parent)
{
    setObjectName("MSChart1");

    QChart* c = chart();
    c->legend()->hide();
    c->setBackgroundRoundness(0);
    c->layout()->setContentsMargins(0, 0, 0, 0);
    // The value axis writes its numbers as the value boxes do, with the locale's decimal mark.
    c->setLocalizeNumbers(true);

    m_barTop = new QLineSeries(this);
    m_barBottom = new QLineSeries(this);
    m_bars = new QAreaSeries(m_barTop, m_barBottom);
    m_line = new QLineSeries;
    c->addSeries(m_bars);
    c->addSeries(m_line);

    m_axisX = new QValueAxis;
    m_axisX->setLabelsVisible(false);  // painted by drawForeground
    m_axisX->setTickType(QValueAxis::TicksDynamic);
    m_axisX->setTickAnchor(1);
    m_axisX->setMinorTickCount(0);
    m_axisY = new QValueAxis;
    c->addAxis(m_axisX, Qt::AlignBottom);
    c->addAxis(m_axisY, Qt::AlignLeft);
    for (QAbstractSeries* series : {static_cast<QAbstractSeries*>(m_bars), static_cast<QAbstractSeries*>(m_line)}) {
        series->attachAxis(m_axisX);
        series->attachAxis(m_axisY);
    }

    setToolTip(QStringLiteral("graphical value"));
    rebuild();
}

void MsChart::beginUpdate() { ++m_updateDepth; }

void MsChart::endUpdate()
{
    if (m_updateDepth == 0)
        return;
    if (--m_updateDepth == 0 && m_dirty)
        rebuild();
}

void MsChart::setChartType(ChartType type)
{
    if (type != ChartType::Bar2d && type != ChartType::Line2d)
        return;
    m_type = type;
    changed();
}

void MsChart::setLineWidth(float width)
{
    if (!(width >= 0.0f) || !std::isfinite(width))
        return;
    m_lineWidth = width;
    changed();
}

void MsChart::setRows(const ChartRows& rows)
{
    m_rows = rows;
    changed();
}

double MsChart::rowValue(int row) const { return row >= 1 && row <= rowCount() ? m_rows.value(row) : 0.0; }

QString MsChart::rowLabel(int row) const { return row >= 1 && row <= rowCount() ? m_rows.label(row) : QString(); }

bool MsChart::rowRed(int row) const { return row >= 1 && row <= rowCount() && m_rows.red(row); }

void MsChart::setLimitLines(const std::optional<Limits>& limits)
{
    m_limits = limits;
    changed();
}

void MsChart::setCategoryAutoScale(bool on)
{
    m_autoScale = on;
    changed();
}

void MsChart::setCategoryLabelSpacing(int rows)
{
    if (rows < 1)
        return;
    m_labelSpacing = rows;
    changed();
}

void MsChart::setCategoryTickSpacing(int rows)
{
    if (rows < 1)
        return;
    m_tickSpacing = rows;
    changed();
}

qreal MsChart::PenWidth(float lineWidth)
{
    // Line widths come in a unit far finer than a pixel (30 is a thick line);
    // ten to the pixel keeps 30 clearly thick at 3 px and 1 a plain hairline.
    return std::max(1.0, static_cast<double>(lineWidth) / 10.0);
}

const QAbstractSeries* MsChart::drawnSeries() const
{
    if (m_type == ChartType::Bar2d)
        return m_bars;
    return m_line;
}

void MsChart::changed()
{
    if (m_updateDepth > 0)
        m_dirty = true;
    else
        rebuild();
}

void MsChart::resizeEvent(QResizeEvent* event)
{
    QChartView::resizeEvent(event);
    // The number of drawn columns follows the width.
    if (width() != m_builtWidth)
        changed();
}

void MsChart::rebuild()
{
    m_dirty = false;
    m_builtWidth = width();
    const int rows = rowCount();

    // A hidden view gets its resize event only when shown; the layout needs
    // the chart at its real size now.
    QChart* c = chart();
    if (c->size() != QSizeF(size()))
        c->resize(size());

    fillSeries(static_cast<int>(std::ceil(plotWidth())));

    const bool bars = m_type == ChartType::Bar2d;
    m_bars->setVisible(bars);
    m_line->setVisible(!bars);
    QPen pen = bars ? m_bars->pen() : m_line->pen();
    pen.setWidthF(PenWidth(m_lineWidth));
    if (bars)
        m_bars->setPen(pen);
    else
        m_line->setPen(pen);
    setRenderHint(QPainter::Antialiasing, !bars);

    // One tick until the real spacing is known: the axis makes a tick item
    // per interval on every range change, which for 1 and many rows is slow.
    m_axisX->setTickInterval(std::max(rows, 1));
    m_axisX->setRange(0.5, std::max(rows, 1) + 0.5);

    // The labels' room below the plot depends on their direction, which
    // depends on the plot's width: settle the layout, then look again.
    for (int pass = 0; pass < 2; ++pass) {
        const double pixelsPerRow = plotWidth() / std::max(rows, 1);
        m_autoSpacing = autoSpacing(pixelsPerRow);
        const bool vertical = labelLayout(pixelsPerRow).vertical;
        if (pass == 1 && vertical == m_verticalLabels)
            break;
        m_verticalLabels = vertical;
        const double room = (vertical ? labelWidth() : labelHeight()) + kLabelOffset + 2;
        c->setMargins(QMargins(4, 6, 12, static_cast<int>(std::ceil(room))));
        c->layout()->activate();
    }

    // Ticks no closer than a few pixels, whatever spacing was asked for.
    const double pixelsPerRow = plotWidth() / std::max(rows, 1);
    int tickStep = m_autoScale ? m_autoSpacing : m_tickSpacing;
    if (tickStep * pixelsPerRow < 3)
        tickStep = static_cast<int>(std::ceil(3 / pixelsPerRow));
    m_axisX->setTickInterval(tickStep);

    viewport()->update();
}

void MsChart::summarise()
{
    if (!m_rows.extend(m_summarised))
        m_summary.clear();
    // Rows summed up before stay; the last partial run is read again.
    for (std::size_t i = m_summary.keepBefore(static_cast<std::size_t>(m_summarised.count));
         i < static_cast<std::size_t>(rowCount()); ++i)
        m_summary.append(m_rows.value(static_cast<int>(i) + 1));
    m_summarised = m_rows;
}

MsChart::RowSpan MsChart::span(int first, int last) const
{
    // Rows first + 1 to last.
    RowSpan result;
    result.values = m_summary.extremes(static_cast<std::size_t>(first), static_cast<std::size_t>(last),
                                       [this](std::size_t i) { return m_rows.value(static_cast<int>(i) + 1); });
    // A row is red beyond the red limits, so some row is when an extreme is.
    const ValueExtremes& v = result.values;
    result.red = v.any() && m_rows.limits && (v.min < m_rows.limits->redLow || v.max > m_rows.limits->redHigh);
    return result;
}

void MsChart::fillSeries(int columns)
{
    const bool bars = m_type == ChartType::Bar2d;
    SeriesPoints points;
    m_redRects.clear();
    m_redPoints.clear();

    // Bars stand apart only while the gap between them is most of a pixel;
    // closer than that the rasteriser loses some of them, so they join.
    m_barsApart = bars && rowCount() * 4.0 <= plotWidth();
    if (m_barsApart)
        fillBarsApart(points);
    else
        fillColumns(points, columns, bars);

    m_line->replace(points.line);
    m_barTop->replace(points.top);
    m_barBottom->replace(points.bottom);
    fitValueAxis(points.lo, points.hi, bars);
}

void MsChart::fillBarsApart(SeriesPoints& points)
{
    const int rows = rowCount();
    points.top.reserve(4 * rows);
    points.bottom.reserve(4 * rows);
    for (int r = 1; r <= rows; ++r) {
        const double v = m_rows.value(r);
        if (!std::isfinite(v))
            continue;
        points.lo = std::min(points.lo, v);
        points.hi = std::max(points.hi, v);
        // Both outlines run along zero between two bars.
        const double left = r - kBarWidth / 2;
        const double right = r + kBarWidth / 2;
        const double up = std::max(v, 0.0);
        const double down = std::min(v, 0.0);
        if (m_rows.red(r))
            m_redRects.emplace_back(QPointF(left, down), QPointF(right, up));
        points.top << QPointF(left, 0) << QPointF(left, up) << QPointF(right, up) << QPointF(right, 0);
        points.bottom << QPointF(left, 0) << QPointF(left, down) << QPointF(right, down) << QPointF(right, 0);
    }
}

void MsChart::fillColumns(SeriesPoints& points, int columns, bool bars)
{
    // At most one column per pixel, spanning its rows' minimum and maximum.
    const int rows = rowCount();
    summarise();
    columns = std::min(columns, rows);
    (bars ? points.top : points.line).reserve(2 * columns);
    if (bars)
        points.bottom.reserve(2 * columns);
    for (int c = 0; c < columns; ++c) {
        const auto first = static_cast<int>(std::int64_t(c) * rows / columns);
        const auto last = static_cast<int>(std::int64_t(c + 1) * rows / columns);
        const RowSpan span = this->span(first, last);
        const ValueExtremes& column = span.values;
        const bool any = column.any();
        if (any) {
            points.lo = std::min(points.lo, column.min);
            points.hi = std::max(points.hi, column.max);
        }
        if (bars) {
            const double left = first + 0.5;
            const double right = last + 0.5;
            const double up = any ? std::max(column.max, 0.0) : 0.0;
            const double down = any ? std::min(column.min, 0.0) : 0.0;
            if (span.red)
                m_redRects.emplace_back(QPointF(left, down), QPointF(right, up));
            points.top << QPointF(left, up) << QPointF(right, up);
            points.bottom << QPointF(left, down) << QPointF(right, down);
        } else if (any) {
            // In row order, so the line runs through the column as the data did.
            QList<QPointF>& line = points.line;
            const double minRow = column.minIndex + 1.0;
            const double maxRow = column.maxIndex + 1.0;
            if (column.minIndex == column.maxIndex) {
                line.append({minRow, column.min});
            } else if (column.minIndex < column.maxIndex) {
                line << QPointF(minRow, column.min) << QPointF(maxRow, column.max);
            } else {
                line << QPointF(maxRow, column.max) << QPointF(minRow, column.min);
            }
            m_redPoints.resize(static_cast<std::size_t>(line.size()), span.red ? 1 : 0);
        }
    }
}

void MsChart::fitValueAxis(double lo, double hi, bool bars)
{
    // The limit lines stay in view.
    if (m_limits) {
        lo = std::min(lo, m_limits->redLow);
        hi = std::max(hi, m_limits->redHigh);
    }
    if (lo > hi) {
        lo = 0;
        hi = 1;
    }
    if (bars) {
        lo = std::min(lo, 0.0);
        hi = std::max(hi, 0.0);
    }
    if (lo == hi) {
        lo -= bars && lo == 0 ? 0 : 1;
        hi += 1;
    }
    // Nice numbers start from the tick count of the last drawing; from the
    // same count every time, the same rows give the same axis.
    m_axisY->setTickCount(kValueTicks);
    m_axisY->setRange(lo, hi);
    m_axisY->applyNiceNumbers();
}

double MsChart::plotWidth() const
{
    const double laidOut = chart()->plotArea().width();
    return laidOut >= 1 ? laidOut : std::max(width() - 60.0, 1.0);
}

double MsChart::labelWidth() const
{
    return QFontMetricsF(m_axisX->labelsFont()).horizontalAdvance(QStringLiteral("00:00:00"));
}

double MsChart::labelHeight() const { return QFontMetricsF(m_axisX->labelsFont()).height(); }

int MsChart::autoSpacing(double pixelsPerRow) const
{
    return std::max(1, static_cast<int>(std::ceil((labelWidth() + kLabelGap) / pixelsPerRow)));
}

MsChart::LabelLayout MsChart::labelLayout(double pixelsPerRow) const
{
    LabelLayout layout;
    const int spacing = m_autoScale ? m_autoSpacing : m_labelSpacing;
    const double along = spacing * pixelsPerRow;
    layout.step = spacing;
    if (along >= labelWidth() + kLabelGap)
        return layout;
    // Too close for level text: stand the labels up. Where upright labels
    // `spacing` rows apart would still overlap, only every k-th of them is
    // drawn, k the smallest whole number that keeps them apart, so the labels
    // drawn stay on multiples of the spacing asked for. On the window's chart:
    // every 2nd row at 41 rows (n = 1), every 4th at 100 (n = 2), every 50th
    // at 1000 (n = 25). Overlapping text would help nobody.
    layout.vertical = true;
    const double need = labelHeight() + 2;
    if (along < need)
        layout.step = spacing * static_cast<int>(std::ceil(need / along));
    return layout;
}

std::vector<int> MsChart::drawnLabelRows() const
{
    std::vector<int> result;
    const int rows = rowCount();
    const QRectF plot = chart()->plotArea();
    if (rows == 0 || plot.width() <= 0)
        return result;
    const double pixelsPerRow = plot.width() / rows;
    const LabelLayout layout = labelLayout(pixelsPerRow);
    const QRectF view(0, 0, width(), height());
    const QRectF corner(width() - kCornerWidth, height() - kCornerHeight, kCornerWidth, kCornerHeight);
    const double w = labelWidth();
    const double h = labelHeight();
    const double top = plot.bottom() + kLabelOffset;
    for (int r = 1; r <= rows; r += layout.step) {
        const double x = plot.left() + (r - 0.5) * pixelsPerRow;
        const QRectF box = layout.vertical ? QRectF(x - h / 2, top, h, w) : QRectF(x - w / 2, top, w, h);
        if (view.contains(box) && !box.intersects(corner))
            result.push_back(r);
    }
    return result;
}

std::vector<QRectF> MsChart::drawnRedBars() const
{
    return m_type == ChartType::Bar2d ? m_redRects : std::vector<QRectF>{};
}

std::vector<QPointF> MsChart::drawnRedPoints() const
{
    std::vector<QPointF> result;
    if (m_type == ChartType::Bar2d)
        return result;
    const QList<QPointF> points = m_line->points();
    for (qsizetype i = 0; i < points.size(); ++i) {
        if (m_redPoints[static_cast<std::size_t>(i)])
            result.push_back(points[i]);
    }
    return result;
}

std::vector<MsChart::LimitLine> MsChart::drawnLimitLines() const
{
    if (!m_limits)
        return {};
    return {{m_limits->yellowLow, kLimitAmber},
            {m_limits->yellowHigh, kLimitAmber},
            {m_limits->redLow, kLimitRed},
            {m_limits->redHigh, kLimitRed}};
}

MsChart::PixelMap MsChart::pixelMap() const
{
    const QRectF plot = chart()->plotArea();
    PixelMap map;
    map.xScale = plot.width() / (m_axisX->max() - m_axisX->min());
    map.xOffset = plot.left() - m_axisX->min() * map.xScale;
    map.yScale = -plot.height() / (m_axisY->max() - m_axisY->min());
    map.yOffset = plot.bottom() - m_axisY->min() * map.yScale;
    return map;
}

void MsChart::paintRedBars(QPainter* painter) const
{
    const PixelMap map = pixelMap();
    painter->setRenderHint(QPainter::Antialiasing, false);
    if (m_barsApart) {
        // As the bars' series draws a bar from the plot's corner, so a red bar
        // has the shape of the others: their white outline takes half a pixel
        // off each side. Its base stays clear of the axis line drawn there.
        const QPointF corner = chart()->plotArea().topLeft();
        const double trim = m_bars->pen().widthF() / 2;
        painter->save();
        painter->translate(corner);
        painter->setPen(Qt::NoPen);
        painter->setBrush(kLimitRed);
        for (const QRectF& bar : m_redRects) {
            const QRectF pixels = QRectF(map(bar.topLeft()) - corner, map(bar.bottomRight()) - corner).normalized();
            painter->drawRect(pixels.adjusted(trim, trim, -trim, -trim));
        }
        painter->restore();
        return;
    }
    // A red pixel column is at least a pixel wide, so a lone red row always shows.
    for (const QRectF& bar : m_redRects) {
        const QRectF pixels = QRectF(map(bar.topLeft()), map(bar.bottomRight())).normalized();
        const int left = static_cast<int>(std::round(pixels.left()));
        const int right = std::max(left + 1, static_cast<int>(std::round(pixels.right())));
        const int top = static_cast<int>(std::round(pixels.top()));
        const int bottom = std::max(top + 1, static_cast<int>(std::round(pixels.bottom())));
        painter->fillRect(QRect(left, top, right - left, bottom - top), kLimitRed);
    }
}

void MsChart::paintRedLine(QPainter* painter) const
{
    const PixelMap map = pixelMap();
    // Each run of red points with the halves of the line on either side: a run
    // of red rows is one red line, and a lone red row still shows. Drawn as
    // separate segments: one long stroke of a dense zigzag costs a hundred times more.
    const QList<QPointF> points = m_line->points();
    const auto count = static_cast<std::size_t>(points.size());
    std::vector<QLineF> lines;
    for (std::size_t i = 0; i < count; ++i) {
        if (!m_redPoints[i])
            continue;
        const QPointF here = map(points[i]);
        if (i > 0 && !m_redPoints[i - 1])
            lines.emplace_back((map(points[i - 1]) + here) / 2, here);
        if (i + 1 < count)
            lines.emplace_back(here, m_redPoints[i + 1] ? map(points[i + 1]) : (here + map(points[i + 1])) / 2);
    }
    painter->setRenderHint(QPainter::Antialiasing, true);
    // The line's own pen, only red.
    QPen pen = m_line->pen();
    pen.setColor(kLimitRed);
    painter->setPen(pen);
    painter->drawLines(lines.data(), static_cast<qsizetype>(lines.size()));
    if (count == 1 && m_redPoints[0])
        painter->drawPoint(map(points[0]));
}

void MsChart::paintLimitLines(QPainter* painter) const
{
    const QRectF plot = chart()->plotArea();
    const PixelMap map = pixelMap();
    painter->setRenderHint(QPainter::Antialiasing, false);
    for (const LimitLine& line : drawnLimitLines()) {
        painter->setPen(QPen(line.colour, 0, Qt::DashLine));
        const double y = std::round(map(QPointF(0, line.value)).y());
        painter->drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    }
}

void MsChart::drawForeground(QPainter* painter, const QRectF& rect)
{
    QChartView::drawForeground(painter, rect);
    const QRectF plot = chart()->plotArea();
    if (plot.width() > 0 && plot.height() > 0) {
        painter->save();
        painter->setClipRect(plot.adjusted(-1, -1, 1, 1));
        if (m_type == ChartType::Bar2d)
            paintRedBars(painter);
        else
            paintRedLine(painter);
        paintLimitLines(painter);
        painter->restore();
    }
    const std::vector<int> rows = drawnLabelRows();
    if (rows.empty())
        return;
    const double pixelsPerRow = plot.width() / rowCount();
    const bool vertical = labelLayout(pixelsPerRow).vertical;
    const double w = labelWidth();
    const double h = labelHeight();
    const double top = plot.bottom() + kLabelOffset;

    painter->save();
    painter->setFont(m_axisX->labelsFont());
    painter->setPen(QPen(m_axisX->labelsBrush(), 1));
    for (int r : rows) {
        const QString text = m_rows.label(r);
        if (text.isEmpty())
            continue;
        const double x = plot.left() + (r - 0.5) * pixelsPerRow;
        if (vertical) {
            // Read upwards, ending just below the axis.
            painter->save();
            painter->translate(x, top);
            painter->rotate(-90);
            painter->drawText(QRectF(-w, -h / 2, w, h), Qt::AlignRight | Qt::AlignVCenter, text);
            painter->restore();
        } else {
            painter->drawText(QRectF(x - w / 2, top, w, h), Qt::AlignHCenter | Qt::AlignTop, text);
        }
    }
    painter->restore();
}

}  // namespace nixa
