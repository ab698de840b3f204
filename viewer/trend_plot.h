#pragma once

#include <QPoint>
#include <QRectF>
#include <QWidget>

#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "decoder/frame_store.h"
#include "decoder/limits.h"
#include "trend/scatter.h"
#include "trend/trend_data.h"

class QPainter;
class QRubberBand;

namespace nixa {

class TrendOrbit;

// Channels over receive time: one line per channel, drawn by pixel column so
// that any number of beacons costs about the same and keeps its extremes.
// Channels sharing a unit share a value axis, the first unit on the left, the
// second on the right. The view is a time range; it shows everything until
// the user zooms or pans, and then stays where it was put while beacons come in.
class TrendPlot : public QWidget {
    Q_OBJECT

public:
    TrendPlot(const BeaconStore& store, TrendData& data, QWidget* parent = nullptr);

    // Channel numbers in the order they were checked; at most two units among them.
    void setChannels(const std::vector<int>& channels);
    void setLimits(const LimitTable& limits);
    // After the data took in new beacons.
    void dataChanged();
    // Where the satellite was: its shadow shaded along the time axis, its
    // passes marked, elevation and sunlight in the readout. Nothing without.
    void setOrbit(TrendOrbit* orbit);
    // Against time, or the beacons in the time range shown as points against
    // elevation or the Sun's state (no zoom or pan there).
    void setXAxis(TrendXAxis axis);
    TrendXAxis xAxis() const { return m_xAxis; }

    // The time range shown, in seconds since 1970 UTC.
    double viewFrom() const { return m_from; }
    double viewTo() const { return m_to; }
    void setView(double from, double to);
    // Everything, and following the data as it grows.
    void showAll();
    bool showsAll() const { return m_showAll; }
    // By factor (below 1 zooms in) around the instant at pixel x of the widget.
    void zoom(double factor, double atX);
    // By a share of the width (positive: later).
    void pan(double share);

    // The point under pixel x of the widget: the nearest in time; nothing without points.
    std::optional<std::size_t> pointAt(double x) const;
    // The instant and the pixel of each other.
    double timeAt(double x) const;
    double xOf(double time) const;
    // Where the plot itself lies inside the widget, axes outside it.
    QRect plotArea() const;
    // With two value axes, the one channel whose limit bands are drawn: the one
    // pointed at in the legend, else the first checked with limits. Nothing
    // with one axis, where every checked channel's bands are drawn.
    std::optional<int> bandChannel() const;
    // Each checked channel's entry in the legend along the top.
    std::vector<std::pair<int, QRectF>> legendEntries() const;

    // The readout of point i: UTC time, the checked channels' values with their
    // units, the beacon's path and, for beacons from an archive, the receiving station.
    QString readout(std::size_t i) const;

signals:
    // A click on a point: its record, counted from 1.
    void beaconClicked(int record);
    // The readout under the mouse, or empty once it left.
    void hovered(const QString& readout);
    // The user zoomed, panned or showed everything.
    void viewChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    enum class Drag { None, Pan, Band };

    struct Scene;

    void fitAll();
    void hoverAt(double x);
    void legendHoverAt(QPointF at);
    // One paint, in the order it is drawn.
    Scene fitScene() const;
    void drawTimeAxis(QPainter& p, const Scene& scene) const;
    void drawValueAxes(QPainter& p, const Scene& scene) const;
    void drawBands(QPainter& p, const Scene& scene) const;
    void drawSeries(QPainter& p, const Scene& scene, std::size_t k) const;
    void drawHover(QPainter& p, const Scene& scene) const;
    void drawLegend(QPainter& p, const Scene& scene) const;
    // The orbit's part of the picture and of the readout.
    void paintEclipses(QPainter& p, const Scene& scene) const;
    void paintPasses(QPainter& p, const Scene& scene) const;
    QString orbitReadout(std::size_t i) const;
    // A channel against elevation or sunlight.
    void paintScatter(QPainter& p);
    Scene fitScatter() const;
    void drawScatterAxis(QPainter& p, const Scene& scene) const;
    void drawScatter(QPainter& p, const Scene& scene, std::size_t k) const;

    const BeaconStore& m_store;
    TrendData& m_data;
    mutable ColumnKeeper m_columns;  // the last paint's, for the next
    std::vector<int> m_channels;
    LimitTable m_limits;
    TrendOrbit* m_orbit = nullptr;
    TrendXAxis m_xAxis = TrendXAxis::Time;
    double m_from = 0;
    double m_to = 1;
    bool m_showAll = true;
    std::optional<std::size_t> m_hover;
    std::optional<int> m_legendHover;  // the channel under the mouse in the legend

    Drag m_drag = Drag::None;
    QPoint m_pressAt;
    double m_pressFrom = 0;
    double m_pressTo = 0;
    bool m_moved = false;
    QRubberBand* m_band = nullptr;
};

// Each channel's line colour.
QColor TrendColour(int channel);

// Upright rectangles filled with the painter's brush, pixel for pixel as
// QPainter::drawRects fills them without antialiasing or pen, at a fraction
// of its cost for tall thin ones.
void FillUprightBars(QPainter& p, std::span<const QRectF> bars);

}  // namespace nixa
