#pragma once

#include <QImage>
#include <QWidget>

#include <array>
#include <cstddef>
#include <vector>

#include "decoder/beacon_layout.h"
#include "decoder/frame_store.h"
#include "decoder/limits.h"
#include "orbit/elements.h"
#include "orbit/observer.h"
#include "trend/trend_data.h"
#include "trend/trend_orbit.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace nixa {

class TrendPlot;

// The trend view: the eleven channels with check boxes (their colours make the
// legend), the plot, the readout under the mouse and the two saves. It shows
// whatever the store holds and follows it through refresh(). Its controls are
// named: "TrendChannel_0" .. "TrendChannel_10", "TrendPlot", "TrendReadout",
// "TrendNotShown", "TrendStatus", "TrendSavePng", "TrendSaveCsv", "TrendXAxis"
// (against time, elevation or the Sun) and "TrendOrbitKey".
class TrendWindow : public QWidget {
    Q_OBJECT

public:
    explicit TrendWindow(const BeaconStore& store, QWidget* parent = nullptr);

    TrendPlot& plot() { return *m_plot; }
    void setLimits(const LimitTable& limits);
    // The satellite's element sets (of `satellite`, else of the only one
    // among them) and the station's place: shadow, passes and looks.
    void setElementSets(std::vector<orbit::ElementSet> sets, std::optional<long long> satellite = std::nullopt);
    void setStation(std::optional<orbit::Geodetic> station);
    bool orbitKnown() const { return m_orbit.known(); }
    // After the store was emptied or has grown.
    void refresh();
    // The records in the time range shown, in time order, counted from 0.
    std::vector<std::size_t> visibleRecords() const;
    // The plot as it is on screen.
    QImage plotImage();
    void setStatus(const QString& text);

signals:
    void beaconClicked(int record);
    void savePngRequested();
    void saveCsvRequested();

private:
    void channelToggled(int channel, bool checked);
    void stationChosen();
    // The station filter offers the stations of the store; hidden for logs.
    void offerStations();
    void xAxisChosen();
    // What the shading and the marks mean, and what the view leaves out.
    void showOrbitKey();

    const BeaconStore& m_store;
    TrendData m_data;
    TrendOrbit m_orbit;
    std::vector<int> m_checked;  // in the order they were checked
    std::array<QCheckBox*, kChannelCount> m_boxes{};
    TrendPlot* m_plot = nullptr;
    QLabel* m_readout = nullptr;
    QLabel* m_notShown = nullptr;
    QLabel* m_status = nullptr;
    QComboBox* m_station = nullptr;
    QComboBox* m_xAxis = nullptr;
    QLabel* m_orbitKey = nullptr;
    std::vector<std::string> m_offered;  // the stations the filter offers now
    QPushButton* m_savePng = nullptr;
    QPushButton* m_saveCsv = nullptr;
};

}  // namespace nixa
