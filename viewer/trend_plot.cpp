#include "viewer/trend_plot.h"

#include <QFontMetrics>
#include <QImage>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QRubberBand>
#include <QWheelEvent>

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "decoder/locale_texts.h"
#include "decoder/value_text.h"
#include "trend/decimation.h"
#include "trend/time_axis.h"
#include "trend/trend_orbit.h"

namespace nixa {

namespace {

constexpr double kMinSpan = 10;                       // seconds: a few beacons across the width
constexpr double kMaxSpan = 200 * 365.2425 * 86400;  // far beyond any mission
constexpr int kClickReach = 8;                        // pixels between a click and the point it picks
constexpr int kMargin = 8;

const QColor kRedBand(230, 0, 0, 30);
const QColor kAmberBand(255, 165, 0, 42);
const QColor kRedPoint(220, 0, 0);

QString ChannelTitle(int channel)
{
    QString title = BytesToDisplay(kChannels[channel].caption);
    if (!kChannels[channel].unit.empty())
        title += QStringLiteral(" [") + BytesToDisplay(kChannels[channel].unit) + u']';
    return title;
}

// The units of the channels, in the order they first appear: the left axis, then the right.
std::vector<std::string_view> Units(const std::vector<int>& channels)
{
    std::vector<std::string_view> units;
    for (const int c : channels) {
        if (std::find(units.begin(), units.end(), kChannels[c].unit) == units.end())
            units.push_back(kChannels[c].unit);
    }
    return units;
}

int AxisOf(const std::vector<std::string_view>& units, int channel)
{
    return static_cast<int>(std::find(units.begin(), units.end(), kChannels[channel].unit) - units.begin());
}

// A value axis: its range and where it is drawn.
struct ValueAxis {
    double low = 0;
    double high = 1;
    bool any = false;

    void take(double value)
    {
        low = any ? std::min(low, value) : value;
        high = any ? std::max(high, value) : value;
        any = true;
    }
    void pad()
    {
        if (!any) {
            low = 0, high = 1;
        } else if (high - low < 1e-9) {
            low -= 1, high += 1;
        } else {
            const double margin = (high - low) * 0.06;
            low -= margin, high += margin;
        }
    }
};

// Opaque rectangles (device pixels) straight into the image painted on,
// where that is what the painter would do: a plain rectangular clip, the
// brush's colour opaque and laid over. The painter spends a call per row of
// each, which for a bar a pixel wide is most of the work.
bool FillOnImage(QPainter& p, const std::vector<QRect>& fills, QRect clip)
{
    QPaintEngine* engine = p.paintEngine();
    QPaintDevice* device = engine->paintDevice();
    if (device->devType() != QInternal::Image || p.compositionMode() != QPainter::CompositionMode_SourceOver)
        return false;
    auto* image = static_cast<QImage*>(device);
    const QImage::Format format = image->format();
    const QRgb colour = p.brush().color().rgba();
    if (!image->isDetached() || qAlpha(colour) != 255 ||
        (format != QImage::Format_ARGB32_Premultiplied && format != QImage::Format_ARGB32 &&
         format != QImage::Format_RGB32))
        return false;
    // The clip exactly, where the rasteriser had only its bounds.
    if (p.hasClipping()) {
        const QRegion region = p.clipRegion().translated(static_cast<int>(p.deviceTransform().dx()),
                                                        static_cast<int>(p.deviceTransform().dy()));
        if (region.rectCount() > 1)
            return false;
        clip &= region.boundingRect();
    }
    if (const QRegion system = engine->systemClip(); system.rectCount() > 1)
        return false;
    uchar* bits = image->bits();
    const qsizetype stride = image->bytesPerLine();
    for (const QRect& fill : fills) {
        const QRect r = fill & clip;
        if (r.isEmpty())
            continue;
        uchar* row = bits + r.top() * stride + r.left() * qsizetype(sizeof(QRgb));
        const uchar* const end = row + r.height() * stride;
        if (r.width() == 1) {
            for (; row != end; row += stride)
                *reinterpret_cast<QRgb*>(row) = colour;
        } else {
            for (; row != end; row += stride)
                std::fill_n(reinterpret_cast<QRgb*>(row), r.width(), colour);
        }
    }
    return true;
}

}  // namespace

void FillUprightBars(QPainter& p, std::span<const QRectF> bars)
{
    // The rows and columns worked out as the raster engine's aliased line
    // rasteriser does for such rectangles, step by step in the same
    // arithmetic, so the edges fall on the same pixels; then filled as whole
    // rectangles, not one span per row. Anything else draws as before.
    const QTransform& m = p.deviceTransform();
    QPaintEngine* engine = p.paintEngine();
    const bool plain = engine && engine->type() == QPaintEngine::Raster && engine->paintDevice() &&
                       m.type() <= QTransform::TxTranslate && m.dx() == std::floor(m.dx()) &&
                       m.dy() == std::floor(m.dy()) && !p.testRenderHint(QPainter::Antialiasing) &&
                       p.pen().style() == Qt::NoPen && p.brush().style() == Qt::SolidPattern &&
                       p.opacity() == 1.0;
    if (!plain) {
        p.drawRects(bars.data(), static_cast<int>(bars.size()));
        return;
    }
    const int offsetX = static_cast<int>(m.dx());
    const int offsetY = static_cast<int>(m.dy());
    // The rasteriser's clip, in device pixels: the device within the painter's and the system's clip.
    const QPaintDevice* device = engine->paintDevice();
    QRect clip(0, 0, device->width(), device->height());
    if (p.hasClipping())
        clip &= p.clipBoundingRect().toAlignedRect().translated(offsetX, offsetY);
    if (const QRegion system = engine->systemClip(); !system.isEmpty())
        clip &= system.boundingRect();
    if (clip.isEmpty())
        return;
    auto sameIn26Dot6 = [](double a, double b) { return static_cast<int>((b - a) * 64.) == 0; };
    std::vector<QRect> fills;
    fills.reserve(bars.size());
    std::vector<QRectF> others;
    for (const QRectF& bar : bars) {
        if (!std::isfinite(bar.x()) || !std::isfinite(bar.y()) || !std::isfinite(bar.width()) || !std::isfinite(bar.height())) {
            others.push_back(bar);  // not a number: what the painter makes of it
            continue;
        }
        const QRectF rect = bar.normalized();
        if (rect.isEmpty())
            continue;
        const QPointF a = m.map((rect.topLeft() + rect.bottomLeft()) * 0.5f);
        const QPointF b = m.map((rect.topRight() + rect.bottomRight()) * 0.5f);
        double width = rect.height() / rect.width();
        if (a == b || !(width > 0.0))
            continue;
        // Drawn as a line from the middle of the left edge to the middle of
        // the right one, as thick as the rectangle is high, cut at the clip.
        QPointF pa = a;
        QPointF pb = b;
        const QPointF offs = QPointF(std::abs(b.y() - a.y()), std::abs(b.x() - a.x())) * width * 0.5;
        const QRectF clipF(clip.topLeft() - offs, clip.bottomRight() + QPoint(1, 1) + offs);
        if (!clipF.contains(pa) || !clipF.contains(pb)) {
            double t1 = 0;
            double t2 = 1;
            const double o[2] = {pa.x(), pa.y()};
            const double d[2] = {pb.x() - pa.x(), pb.y() - pa.y()};
            const double low[2] = {clipF.left(), clipF.top()};
            const double high[2] = {clipF.right(), clipF.bottom()};
            bool outside = false;
            for (int i = 0; i < 2 && !outside; ++i) {
                if (d[i] == 0) {
                    outside = o[i] <= low[i] || o[i] >= high[i];
                    continue;
                }
                const double dInv = 1 / d[i];
                double tLow = (low[i] - o[i]) * dInv;
                double tHigh = (high[i] - o[i]) * dInv;
                if (tLow > tHigh)
                    std::swap(tLow, tHigh);
                t1 = std::max(t1, tLow);
                t2 = std::min(t2, tHigh);
                outside = t1 >= t2;
            }
            if (outside)
                continue;
            const QPointF npa = pa + (pb - pa) * t1;
            const QPointF npb = pa + (pb - pa) * t2;
            pa = npa;
            pb = npb;
        }
        const QPointF d0 = a - b;
        const double w0 = d0.x() * d0.x() + d0.y() * d0.y();
        const QPointF d1 = pa - pb;
        const double w = d1.x() * d1.x() + d1.y() * d1.y();
        if (w == 0)
            continue;
        width *= std::sqrt(w0 / w);
        if (!sameIn26Dot6(pa.y(), pb.y())) {
            others.push_back(bar);  // not level on the device: left to the painter
            continue;
        }
        // Turned upright: the line's thickness becomes its length.
        const double x = (pa.x() + pb.x()) * 0.5f;
        const double dx = std::abs(pb.x() - pa.x()) * 0.5f;
        const double y = pa.y();
        const double dy = width * dx;
        pa = QPointF(x, y - dy);
        pb = QPointF(x, y + dy);
        width = 1 / width;
        if (sameIn26Dot6(pa.x(), pb.x())) {
            const double halfWidth = 0.5f * width * (pb.y() - pa.y());
            const double left = std::clamp(pa.x() - halfWidth, double(clip.left()), double(clip.right() + 1));
            const double right = std::clamp(pa.x() + halfWidth, double(clip.left()), double(clip.right() + 1));
            const double top = std::clamp(pa.y(), double(clip.top()), double(clip.bottom() + 1));
            const double bottom = std::clamp(pb.y(), double(clip.top()), double(clip.bottom() + 1));
            if (sameIn26Dot6(left, right) || sameIn26Dot6(top, bottom))
                continue;
            const int iTop = static_cast<int>(top + 0.5f);
            const int iBottom = bottom < 0.5f ? -1 : static_cast<int>(bottom - 0.5f);
            const int iLeft = static_cast<int>(left + 0.5f);
            const int iRight = right < 0.5f ? -1 : static_cast<int>(right - 0.5f);
            if (iRight >= iLeft && iBottom >= iTop)
                fills.emplace_back(QPoint(iLeft, iTop), QPoint(iRight, iBottom));
        } else {
            others.push_back(bar);
        }
    }
    if (!FillOnImage(p, fills, clip)) {
        for (QRect& fill : fills)
            fill.translate(-offsetX, -offsetY);
        p.drawRects(fills.data(), static_cast<int>(fills.size()));
    }
    p.drawRects(others.data(), static_cast<int>(others.size()));
}

QColor TrendColour(int channel)
{
    static const std::array<QColor, kChannelCount> colours = {
        QColor(0x55, 0x55, 0x55), QColor(0x1f, 0x77, 0xb4), QColor(0xd6, 0x27, 0x28), QColor(0x2c, 0xa0, 0x2c),
        QColor(0x94, 0x67, 0xbd), QColor(0xff, 0x7f, 0x0e), QColor(0x8c, 0x56, 0x4b), QColor(0xe3, 0x77, 0xc2),
        QColor(0x17, 0xbe, 0xcf), QColor(0xbc, 0xbd, 0x22), QColor(0x00, 0x00, 0x80),
    };
    return colours[static_cast<std::size_t>(channel)];
}

TrendPlot::TrendPlot(const BeaconStore& store, TrendData& data, QWidget* parent)
    : QWidget(parent), m_store(store), m_data(data)
{
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(320, 200);
    setAttribute(Qt::WA_OpaquePaintEvent);
    fitAll();
}

void TrendPlot::setChannels(const std::vector<int>& channels)
{
    m_channels = channels;
    if (m_legendHover && std::find(m_channels.begin(), m_channels.end(), *m_legendHover) == m_channels.end())
        m_legendHover.reset();
    update();
}

void TrendPlot::setLimits(const LimitTable& limits)
{
    m_limits = limits;
    update();
}

void TrendPlot::dataChanged()
{
    if (m_showAll)
        fitAll();
    if (m_hover && *m_hover >= m_data.size())
        m_hover.reset();
    update();
}

void TrendPlot::setOrbit(TrendOrbit* orbit)
{
    m_orbit = orbit;
    update();
}

void TrendPlot::setXAxis(TrendXAxis axis)
{
    m_xAxis = axis;
    if (m_hover) {
        m_hover.reset();
        emit hovered(QString());
    }
    if (m_band)
        m_band->hide();
    m_drag = Drag::None;
    update();
}

void TrendPlot::fitAll()
{
    const auto times = m_data.times();
    if (times.empty()) {
        m_from = 0;
        m_to = 3600;
        return;
    }
    double from = static_cast<double>(times.front());
    double to = static_cast<double>(times.back());
    if (to - from < 60) {
        const double middle = (from + to) / 2;
        from = middle - 30;
        to = middle + 30;
    }
    const double margin = (to - from) * 0.02;
    m_from = from - margin;
    m_to = to + margin;
}

void TrendPlot::showAll()
{
    m_showAll = true;
    fitAll();
    update();
    emit viewChanged();
}

void TrendPlot::setView(double from, double to)
{
    double span = std::clamp(to - from, kMinSpan, kMaxSpan);
    const double middle = (from + to) / 2;
    m_from = middle - span / 2;
    m_to = middle + span / 2;
    m_showAll = false;
    update();
    emit viewChanged();
}

void TrendPlot::zoom(double factor, double atX)
{
    const double at = timeAt(atX);
    setView(at - (at - m_from) * factor, at + (m_to - at) * factor);
}

void TrendPlot::pan(double share)
{
    const double shift = (m_to - m_from) * share;
    setView(m_from + shift, m_to + shift);
}

QRect TrendPlot::plotArea() const
{
    const QFontMetrics metrics(font());
    const int axisWidth = metrics.horizontalAdvance(QStringLiteral("-00000.0")) + 2 * kMargin;
    const bool right = Units(m_channels).size() > 1;
    const int top = metrics.height() + 2 * kMargin;
    const int bottom = 3 * metrics.height() + 2 * kMargin;
    return QRect(axisWidth, top, std::max(1, width() - axisWidth - (right ? axisWidth : 2 * kMargin)),
                 std::max(1, height() - top - bottom));
}

double TrendPlot::timeAt(double x) const
{
    const QRect area = plotArea();
    return m_from + (x - area.left()) * (m_to - m_from) / area.width();
}

double TrendPlot::xOf(double time) const
{
    const QRect area = plotArea();
    return area.left() + (time - m_from) * area.width() / (m_to - m_from);
}

std::optional<std::size_t> TrendPlot::pointAt(double x) const
{
    if (m_data.size() == 0)
        return std::nullopt;
    return NearestIndex(m_data.times(), timeAt(x));
}

QString TrendPlot::readout(std::size_t i) const
{
    const BeaconFrame& frame = m_store.Frames[m_data.record(i)];
    const char mark = DecimalMark(QLocale());
    QString text = QString::fromStdString(UtcText(m_data.times()[i])) + QStringLiteral(" UTC");
    for (const int c : m_channels) {
        text += QStringLiteral("   ") + BytesToDisplay(kChannels[c].caption) + u' ' +
                QString::fromStdString(DisplayText(c, frame.Value[c], mark));
        if (!kChannels[c].unit.empty())
            text += u' ' + BytesToDisplay(kChannels[c].unit);
    }
    if (!frame.Path.empty())
        text += QStringLiteral("   path ") + BytesToDisplay(frame.Path.view());
    if (const std::string_view station = m_store.Station(m_data.record(i)); !station.empty())
        text += QStringLiteral("   station ") + QString::fromUtf8(station.data(), static_cast<qsizetype>(station.size()));
    return text + orbitReadout(i);
}

// What one paint works from: the plot's place, the font's measures, each
// channel's pixel columns and the value axes fitted to them.
struct TrendPlot::Scene {
    Scene(const QRect& plot, const QFont& font) : area(plot), metrics(font), line(metrics.height()) {}

    QRect area;
    QFontMetrics metrics;
    int line = 0;
    std::vector<std::string_view> units;
    std::vector<std::vector<PixelColumn>> columns;  // per checked channel, in m_channels' order
    std::array<ValueAxis, 2> axes;
    // Against elevation or sunlight: each checked channel's points and the x range.
    std::vector<ScatterSeries> scatter;
    double xLow = 0, xHigh = 1;

    const ValueAxis& axisOf(int channel) const
    {
        return axes[static_cast<std::size_t>(std::min(1, AxisOf(units, channel)))];
    }
    double yOf(const ValueAxis& axis, double value) const
    {
        return area.bottom() - (value - axis.low) * area.height() / (axis.high - axis.low);
    }
};

namespace {
const QColor kGrid(225, 225, 225);
const QColor kText(40, 40, 40);
}  // namespace

void TrendPlot::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    if (m_xAxis != TrendXAxis::Time) {
        paintScatter(p);
        return;
    }
    const Scene scene = fitScene();
    drawTimeAxis(p, scene);
    drawValueAxes(p, scene);
    p.setClipRect(scene.area);
    paintEclipses(p, scene);
    drawBands(p, scene);
    paintPasses(p, scene);
    p.setRenderHint(QPainter::Antialiasing, true);
    for (std::size_t k = 0; k < m_channels.size(); ++k)
        drawSeries(p, scene, k);
    drawHover(p, scene);
    p.setClipping(false);
    p.setRenderHint(QPainter::Antialiasing, false);

    p.setPen(QColor(150, 150, 150));
    p.setBrush(Qt::NoBrush);
    p.drawRect(scene.area.adjusted(0, 0, -1, -1));
    drawLegend(p, scene);
    if (m_data.size() == 0) {
        p.setPen(kText);
        p.drawText(scene.area, Qt::AlignCenter, QStringLiteral("No beacons with a receive time"));
    }
}

TrendPlot::Scene TrendPlot::fitScene() const
{
    Scene scene(plotArea(), font());
    scene.units = Units(m_channels);
    // Each channel by pixel column, and the value axes fitted to what is in view.
    m_columns.setView(m_data.times(), m_data.timeIndex(), m_data.revision(), m_from, m_to, scene.area.width());
    for (const int c : m_channels) {
        const auto values = m_data.values(c, m_store);
        scene.columns.push_back(m_columns.columns(c, values, m_data.summary(c)));
        ValueAxis& axis = scene.axes[static_cast<std::size_t>(std::min(1, AxisOf(scene.units, c)))];
        for (const PixelColumn& column : scene.columns.back()) {
            axis.take(column.min);
            axis.take(column.max);
        }
    }
    for (ValueAxis& axis : scene.axes)
        axis.pad();
    return scene;
}

void TrendPlot::drawTimeAxis(QPainter& p, const Scene& scene) const
{
    // Grid, marks and their labels, the date on a second line where it changes.
    const QRect& area = scene.area;
    const QFontMetrics& metrics = scene.metrics;
    p.setPen(kText);
    for (const TimeTick& tick : TimeAxisTicks(m_from, m_to, area.width(), 90)) {
        const double x = xOf(static_cast<double>(tick.seconds));
        p.setPen(kGrid);
        p.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
        p.setPen(kText);
        const QStringList rows = QString::fromStdString(tick.label).split(u'\n');
        for (int r = 0; r < rows.size(); ++r) {
            const int w = metrics.horizontalAdvance(rows[r]);
            p.drawText(QPointF(x - w / 2.0, area.bottom() + kMargin / 2 + metrics.ascent() + r * scene.line), rows[r]);
        }
    }
    const QString timeTitle = QStringLiteral("Time (UTC)");
    p.drawText(QPointF(area.center().x() - metrics.horizontalAdvance(timeTitle) / 2.0,
                       area.bottom() + kMargin / 2 + metrics.ascent() + 2 * scene.line + 2),
               timeTitle);
}

void TrendPlot::drawValueAxes(QPainter& p, const Scene& scene) const
{
    const QRect& area = scene.area;
    const QFontMetrics& metrics = scene.metrics;
    for (std::size_t a = 0; a < scene.units.size() && a < 2; ++a) {
        const ValueAxis& axis = scene.axes[a];
        for (const double value : ValueAxisTicks(axis.low, axis.high, std::max(2, area.height() / (3 * scene.line)))) {
            const double y = scene.yOf(axis, value);
            if (a == 0) {
                p.setPen(kGrid);
                p.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
            }
            p.setPen(kText);
            const QString label = QLocale().toString(value, 'g', 6);
            const double x = a == 0 ? area.left() - kMargin / 2 - metrics.horizontalAdvance(label) : area.right() + kMargin / 2;
            p.drawText(QPointF(x, y + metrics.ascent() / 2.0 - 1), label);
        }
        const QString unit = scene.units[a].empty() ? QStringLiteral("value") : BytesToDisplay(scene.units[a]);
        p.drawText(QPointF(a == 0 ? kMargin / 2 : area.right() + kMargin / 2, area.top() - kMargin / 2), unit);
    }
}

std::optional<int> TrendPlot::bandChannel() const
{
    // With two axes the bands of several channels would cover each other: one
    // channel's, the one pointed at in the legend, else the first checked with limits.
    if (Units(m_channels).size() < 2)
        return std::nullopt;
    if (m_legendHover)
        return m_legendHover;
    for (const int c : m_channels) {
        if (m_limits[static_cast<std::size_t>(c)])
            return c;
    }
    return std::nullopt;
}

void TrendPlot::drawBands(QPainter& p, const Scene& scene) const
{
    // The limits of the channels shown, as light bands.
    const QRect& area = scene.area;
    const std::optional<int> only = bandChannel();
    for (const int c : m_channels) {
        const std::optional<Limits>& limits = m_limits[static_cast<std::size_t>(c)];
        if (!limits || (Units(m_channels).size() > 1 && c != only))
            continue;
        const ValueAxis& axis = scene.axisOf(c);
        auto band = [&](double high, double low, const QColor& colour) {
            const double top = high == HUGE_VAL ? area.top() : std::max<double>(area.top(), scene.yOf(axis, high));
            const double bottom =
                low == -HUGE_VAL ? area.bottom() + 1 : std::min<double>(area.bottom() + 1, scene.yOf(axis, low));
            if (bottom > top)
                p.fillRect(QRectF(area.left(), top, area.width(), bottom - top), colour);
        };
        band(HUGE_VAL, limits->redHigh, kRedBand);
        band(limits->redHigh, limits->yellowHigh, kAmberBand);
        band(limits->yellowLow, limits->redLow, kAmberBand);
        band(limits->redLow, -HUGE_VAL, kRedBand);
    }
}

void TrendPlot::drawSeries(QPainter& p, const Scene& scene, std::size_t k) const
{
    // The line through the columns, each column's extent as a bar, lone
    // beacons as dots and red values as red points over them.
    const QRect& area = scene.area;
    const auto times = m_data.times();
    const int c = m_channels[k];
    const auto values = m_data.values(c, m_store);
    const ValueAxis& axis = scene.axisOf(c);
    const std::vector<PixelColumn>& shown = scene.columns[k];
    std::vector<QLineF> lines;
    std::vector<QRectF> spans;  // a column's extent: upright, so drawn as a plain bar
    std::vector<QPointF> dots;
    std::vector<QPointF> red;
    lines.reserve(shown.size() * 2 + 2);
    const std::optional<Limits>& limits = m_limits[static_cast<std::size_t>(c)];
    auto xOfColumn = [&](const PixelColumn& column) {
        return column.firstIndex == column.lastIndex ? xOf(static_cast<double>(times[column.firstIndex]))
                                                     : area.left() + column.x + 0.5;
    };
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const PixelColumn& column = shown[i];
        const double x = xOfColumn(column);
        if (column.joinsPrevious) {
            // From the column before, or from the point just out of view on the left.
            const std::size_t before = column.firstIndex - 1;
            const double fromX = i > 0 && shown[i - 1].lastIndex == before ? xOfColumn(shown[i - 1])
                                                                           : xOf(static_cast<double>(times[before]));
            lines.emplace_back(fromX, scene.yOf(axis, values[before]), x, scene.yOf(axis, column.first));
        }
        if (column.min != column.max) {
            const double top = scene.yOf(axis, column.max);
            spans.emplace_back(x - 0.75, top, 1.5, scene.yOf(axis, column.min) - top);
        }
        const std::size_t after = column.lastIndex + 1;
        const bool joinsNext = after < times.size() && !IsGap(times[column.lastIndex], times[after]);
        if (!column.joinsPrevious && !joinsNext && column.min == column.max)
            dots.emplace_back(x, scene.yOf(axis, column.first));
        // The line on to the point just out of view on the right.
        if (i + 1 == shown.size() && joinsNext)
            lines.emplace_back(x, scene.yOf(axis, column.last), xOf(static_cast<double>(times[after])),
                               scene.yOf(axis, values[after]));
        if (limits && column.min < limits->redLow)
            red.emplace_back(x, scene.yOf(axis, column.min));
        if (limits && column.max > limits->redHigh)
            red.emplace_back(x, scene.yOf(axis, column.max));
    }
    p.setPen(QPen(TrendColour(c), 1.5));
    p.drawLines(lines.data(), static_cast<int>(lines.size()));
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::NoPen);
    p.setBrush(TrendColour(c));
    FillUprightBars(p, spans);
    p.setBrush(Qt::NoBrush);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(TrendColour(c), 3.5, Qt::SolidLine, Qt::RoundCap));
    p.drawPoints(dots.data(), static_cast<int>(dots.size()));
    p.setPen(QPen(kRedPoint, 6, Qt::SolidLine, Qt::RoundCap));
    p.drawPoints(red.data(), static_cast<int>(red.size()));
}

void TrendPlot::drawHover(QPainter& p, const Scene& scene) const
{
    // The beacon under the mouse: a dashed line and a ring on each channel.
    if (!m_hover || *m_hover >= m_data.size())
        return;
    const double x = xOf(static_cast<double>(m_data.times()[*m_hover]));
    p.setPen(QPen(QColor(0, 0, 0, 110), 1, Qt::DashLine));
    p.drawLine(QPointF(x, scene.area.top()), QPointF(x, scene.area.bottom()));
    for (const int c : m_channels) {
        p.setPen(QPen(TrendColour(c), 2));
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(x, scene.yOf(scene.axisOf(c), m_data.values(c, m_store)[*m_hover])), 4, 4);
    }
}

std::vector<std::pair<int, QRectF>> TrendPlot::legendEntries() const
{
    const QFontMetrics metrics(font());
    std::vector<std::pair<int, QRectF>> entries;
    double x = plotArea().left();
    for (const int c : m_channels) {
        const double width = 20 + metrics.horizontalAdvance(ChannelTitle(c));
        entries.emplace_back(c, QRectF(x, kMargin, width, metrics.height()));
        x += width + 16;
    }
    return entries;
}

void TrendPlot::drawLegend(QPainter& p, const Scene& scene) const
{
    // Along the top, each channel's colour and title.
    for (const auto& [c, entry] : legendEntries()) {
        const double x = entry.left();
        p.setPen(QPen(TrendColour(c), 3));
        const double y = kMargin + scene.line / 2.0;
        p.drawLine(QPointF(x, y), QPointF(x + 16, y));
        p.setPen(kText);
        p.drawText(QPointF(x + 20, kMargin + scene.metrics.ascent()), ChannelTitle(c));
    }
}

void TrendPlot::legendHoverAt(QPointF at)
{
    std::optional<int> channel;
    for (const auto& [c, entry] : legendEntries()) {
        if (entry.contains(at))
            channel = c;
    }
    if (channel == m_legendHover)
        return;
    m_legendHover = channel;
    update();
}

void TrendPlot::hoverAt(double x)
{
    std::optional<std::size_t> point = pointAt(x);
    if (point && (std::abs(xOf(static_cast<double>(m_data.times()[*point])) - x) > 4 * kClickReach ||
                  !plotArea().adjusted(-2, 0, 2, 0).contains(QPoint(static_cast<int>(x), plotArea().center().y()))))
        point.reset();
    if (point == m_hover)
        return;
    m_hover = point;
    emit hovered(m_hover ? readout(*m_hover) : QString());
    update();
}

void TrendPlot::mousePressEvent(QMouseEvent* event)
{
    if (m_xAxis != TrendXAxis::Time)
        return;
    setFocus(Qt::MouseFocusReason);
    m_pressAt = event->position().toPoint();
    m_pressFrom = m_from;
    m_pressTo = m_to;
    m_moved = false;
    const bool band = event->button() == Qt::RightButton ||
                      (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ShiftModifier));
    m_drag = band ? Drag::Band : event->button() == Qt::LeftButton ? Drag::Pan : Drag::None;
    if (m_drag == Drag::Band) {
        if (!m_band)
            m_band = new QRubberBand(QRubberBand::Rectangle, this);
        m_band->setGeometry(QRect(m_pressAt, QSize()));
        m_band->show();
    }
}

void TrendPlot::mouseMoveEvent(QMouseEvent* event)
{
    if (m_xAxis != TrendXAxis::Time)
        return;
    const QPoint at = event->position().toPoint();
    if ((at - m_pressAt).manhattanLength() > 3)
        m_moved = true;
    if (m_drag == Drag::Pan && m_moved) {
        const double shift = (m_pressAt.x() - at.x()) * (m_pressTo - m_pressFrom) / plotArea().width();
        setView(m_pressFrom + shift, m_pressTo + shift);
    } else if (m_drag == Drag::Band) {
        m_band->setGeometry(QRect(m_pressAt, at).normalized());
    }
    hoverAt(event->position().x());
    legendHoverAt(event->position());
}

void TrendPlot::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_xAxis != TrendXAxis::Time)
        return;
    const Drag drag = std::exchange(m_drag, Drag::None);
    const double x = event->position().x();
    if (drag == Drag::Band) {
        m_band->hide();
        if (std::abs(x - m_pressAt.x()) > 3)
            setView(timeAt(std::min<double>(x, m_pressAt.x())), timeAt(std::max<double>(x, m_pressAt.x())));
    } else if (drag == Drag::Pan && !m_moved) {
        const std::optional<std::size_t> point = pointAt(x);
        if (point && std::abs(xOf(static_cast<double>(m_data.times()[*point])) - x) <= kClickReach)
            emit beaconClicked(static_cast<int>(m_data.record(*point)) + 1);
    }
}

void TrendPlot::mouseDoubleClickEvent(QMouseEvent*)
{
    if (m_xAxis == TrendXAxis::Time)
        showAll();
}

void TrendPlot::wheelEvent(QWheelEvent* event)
{
    if (m_xAxis != TrendXAxis::Time)
        return;
    const double steps = event->angleDelta().y() / 120.0;
    if (steps != 0)
        zoom(std::pow(0.8, steps), event->position().x());
    event->accept();
}

void TrendPlot::keyPressEvent(QKeyEvent* event)
{
    if (m_xAxis != TrendXAxis::Time) {
        QWidget::keyPressEvent(event);
        return;
    }
    const double middle = plotArea().center().x();
    switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        zoom(0.8, middle);
        break;
    case Qt::Key_Minus:
        zoom(1.25, middle);
        break;
    case Qt::Key_Left:
        pan(-0.1);
        break;
    case Qt::Key_Right:
        pan(0.1);
        break;
    case Qt::Key_Home:
        showAll();
        break;
    default:
        QWidget::keyPressEvent(event);
    }
}

void TrendPlot::leaveEvent(QEvent*)
{
    legendHoverAt(QPointF(-1, -1));
    if (m_hover) {
        m_hover.reset();
        emit hovered(QString());
        update();
    }
}

// Where the satellite was.

namespace {
const QColor kShadow(40, 50, 110);
constexpr int kPenumbraAlpha = 30;
constexpr int kUmbraAlpha = 75;
const QColor kPass(0, 140, 70);
}  // namespace

QString TrendPlot::orbitReadout(std::size_t i) const
{
    if (!m_orbit)
        return {};
    const std::optional<TrendOrbit::Look> look = m_orbit->lookAt(static_cast<double>(m_data.times()[i]));
    if (!look)
        return {};
    QString text;
    if (look->elevation)
        text += QStringLiteral("   elevation ") + QLocale().toString(*look->elevation, 'f', 1) + QStringLiteral("°");
    return text + QStringLiteral("   ") + QString::fromLatin1(orbit::SunlightText(look->sunlight));
}

void TrendPlot::paintEclipses(QPainter& p, const Scene& scene) const
{
    // The Earth's shadow across the plot's height: umbra darker than penumbra.
    if (!m_orbit || !m_orbit->known())
        return;
    // One row of pixel columns, stretched over the height: the cost follows the width.
    const QRect& area = scene.area;
    const std::vector<ShadowShare> columns =
        ShadowColumns(m_orbit->shadow(m_from, m_to, area.width()), m_from, m_to, area.width());
    QImage row(area.width(), 1, QImage::Format_ARGB32_Premultiplied);
    auto* pixels = reinterpret_cast<QRgb*>(row.scanLine(0));
    bool any = false;
    for (std::size_t x = 0; x < columns.size(); ++x) {
        const int alpha = std::min(255, static_cast<int>(std::lround(columns[x].penumbra * kPenumbraAlpha +
                                                                     columns[x].umbra * kUmbraAlpha)));
        pixels[x] = qPremultiply(qRgba(kShadow.red(), kShadow.green(), kShadow.blue(), alpha));
        any = any || alpha > 0;
    }
    if (any)
        p.drawImage(QRectF(area.left(), area.top(), area.width(), area.height()), row);
}

void TrendPlot::paintPasses(QPainter& p, const Scene& scene) const
{
    // Each pass over the station along the bottom, from AOS to LOS, as high as
    // it climbs, its highest elevation above it where there is room.
    if (!m_orbit || !m_orbit->hasStation())
        return;
    const QRect& area = scene.area;
    const double strip = std::min(2.0 * scene.line, area.height() / 4.0);
    for (const orbit::Pass& pass : m_orbit->passes(m_from, m_to)) {
        const double left = xOf(pass.aos);
        const double width = std::max(xOf(pass.los) - left, 2.0);
        const double height = std::max(2.0, strip * std::clamp(pass.maxElevation, 0.0, 90.0) / 90.0);
        QColor fill = kPass;
        fill.setAlpha(150);
        p.fillRect(QRectF(left, area.bottom() + 1 - height, width, height), fill);
        const QString label = QLocale().toString(pass.maxElevation, 'f', 0) + QStringLiteral("°");
        const int labelWidth = scene.metrics.horizontalAdvance(label);
        if (width >= labelWidth + 2) {
            p.setPen(kPass);
            p.drawText(QPointF(left + (width - labelWidth) / 2, area.bottom() - height - 2), label);
        }
    }
}

TrendPlot::Scene TrendPlot::fitScatter() const
{
    Scene scene(plotArea(), font());
    scene.units = Units(m_channels);
    if (m_xAxis == TrendXAxis::Sunlight)
        scene.xLow = -0.5, scene.xHigh = 2.5;
    else
        scene.xLow = 0, scene.xHigh = 90;
    if (!m_orbit || !m_orbit->known())
        return scene;
    // The beacons in the time range shown.
    const auto times = m_data.times();
    const auto first = static_cast<std::size_t>(
        std::lower_bound(times.begin(), times.end(), m_from,
                         [](std::int64_t t, double bound) { return static_cast<double>(t) < bound; }) -
        times.begin());
    const auto last = static_cast<std::size_t>(
        std::upper_bound(times.begin(), times.end(), m_to,
                         [](double bound, std::int64_t t) { return bound < static_cast<double>(t); }) -
        times.begin());
    const TrendOrbit::BeaconLooks looks = m_orbit->beaconLooks(times.subspan(first, last - first));
    ValueAxis x;
    for (const int c : m_channels) {
        const auto values = m_data.values(c, m_store).subspan(first, last - first);
        scene.scatter.push_back(ScatterOf(m_xAxis, looks.elevation, looks.sunlight, values, 0, values.size()));
        ValueAxis& axis = scene.axes[static_cast<std::size_t>(std::min(1, AxisOf(scene.units, c)))];
        for (const double y : scene.scatter.back().y)
            axis.take(y);
        for (const double v : scene.scatter.back().x)
            x.take(v);
    }
    for (ValueAxis& axis : scene.axes)
        axis.pad();
    if (m_xAxis == TrendXAxis::Elevation && x.any) {
        x.pad();
        scene.xLow = x.low, scene.xHigh = x.high;
    }
    return scene;
}

void TrendPlot::paintScatter(QPainter& p)
{
    const Scene scene = fitScatter();
    drawScatterAxis(p, scene);
    drawValueAxes(p, scene);
    p.setClipRect(scene.area);
    for (std::size_t k = 0; k < m_channels.size() && k < scene.scatter.size(); ++k)
        drawScatter(p, scene, k);
    p.setClipping(false);
    p.setPen(QColor(150, 150, 150));
    p.setBrush(Qt::NoBrush);
    p.drawRect(scene.area.adjusted(0, 0, -1, -1));
    drawLegend(p, scene);
    QString missing;
    if (!m_orbit || !m_orbit->known())
        missing = QStringLiteral("No element sets: where the satellite was is not known");
    else if (m_xAxis == TrendXAxis::Elevation && !m_orbit->hasStation())
        missing = QStringLiteral("No station position: set LATITUDE and LONGITUDE in conf.ini");
    if (!missing.isEmpty()) {
        p.setPen(kText);
        p.drawText(scene.area, Qt::AlignCenter, missing);
    }
}

void TrendPlot::drawScatterAxis(QPainter& p, const Scene& scene) const
{
    const QRect& area = scene.area;
    const QFontMetrics& metrics = scene.metrics;
    std::vector<std::pair<double, QString>> marks;
    QString title;
    if (m_xAxis == TrendXAxis::Sunlight) {
        for (const orbit::Sunlight state : {orbit::Sunlight::Sunlit, orbit::Sunlight::Penumbra, orbit::Sunlight::Umbra})
            marks.emplace_back(static_cast<double>(state), QString::fromLatin1(orbit::SunlightText(state)));
        title = QStringLiteral("Sun");
    } else {
        for (const double value : ValueAxisTicks(scene.xLow, scene.xHigh, std::max(2, area.width() / 90)))
            marks.emplace_back(value, QLocale().toString(value, 'g', 6) + QStringLiteral("°"));
        title = QStringLiteral("Elevation (°)");
    }
    const auto xOfValue = [&](double v) {
        return area.left() + (v - scene.xLow) * area.width() / (scene.xHigh - scene.xLow);
    };
    for (const auto& [value, label] : marks) {
        const double x = xOfValue(value);
        p.setPen(kGrid);
        p.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
        p.setPen(kText);
        p.drawText(QPointF(x - metrics.horizontalAdvance(label) / 2.0, area.bottom() + kMargin / 2 + metrics.ascent()),
                   label);
    }
    p.drawText(QPointF(area.center().x() - metrics.horizontalAdvance(title) / 2.0,
                       area.bottom() + kMargin / 2 + metrics.ascent() + 2 * scene.line + 2),
               title);
}

void TrendPlot::drawScatter(QPainter& p, const Scene& scene, std::size_t k) const
{
    // A point per pixel hit, however many beacons fall in it.
    const QRect& area = scene.area;
    const int c = m_channels[k];
    const ValueAxis& axis = scene.axisOf(c);
    const std::vector<std::uint32_t> cells =
        ScatterCells(scene.scatter[k], scene.xLow, scene.xHigh, axis.low, axis.high, area.width(), area.height());
    std::vector<QPointF> points;
    points.reserve(cells.size());
    const auto width = static_cast<std::uint32_t>(area.width());
    for (const std::uint32_t cell : cells)
        points.emplace_back(area.left() + (cell % width) + 0.5, area.top() + (cell / width) + 0.5);
    p.setPen(QPen(TrendColour(c), 2.5, Qt::SolidLine, Qt::RoundCap));
    p.drawPoints(points.data(), static_cast<int>(points.size()));
}

}  // namespace nixa
