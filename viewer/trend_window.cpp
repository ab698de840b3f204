/*
 * Wraps the trend plot in a window: on the left a station choice for archive beacons, the x-axis
 * choice and one checkbox per channel; on the right the plot, its hover readout, an orbit key and
 * a row with the count of unplotted beacons, a status line and two save buttons. Checked channels
 * are kept in the order they were checked, and the list is handed whole to the plot on each
 * change. refresh() re-offers stations, syncs m_data from the store and then tells the plot, in
 * that order. The orbit lives here and the plot reads it by pointer, so orbit, view or axis
 * changes rewrite the key.
 */
#include "viewer/trend_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <string_view>

#include "decoder/locale_texts.h"
#include "trend/decimation.h"
#include "viewer/trend_plot.h"

namespace nixa {

namespace {

constexpr int kFirstChannel = 1;  // Batt Voltage

// A 16 by 4 pixel block in the channel's line colour, used as the checkbox icon so each box
// matches its line.
QPixmap Swatch(const QColor& colour)
{
    QPixmap swatch(16, 4);
    swatch.fill(colour);
    return swatch;
}

}  // namespace

TrendWindow::TrendWindow(const BeaconStore& store, QWidget* parent) : QWidget(parent, Qt::Window), m_store(store)
{
    setObjectName("TrendWindow");
    setWindowTitle("Trend");
    // Closing only hides the window; it is not deleted, so the checked channels and m_data survive
    // until it is shown again.
    setAttribute(Qt::WA_DeleteOnClose, false);

    auto* channels = new QVBoxLayout;
    // Beacons from an archive: all stations', or one station's.
    m_station = new QComboBox;
    m_station->setObjectName("TrendStation");
    // Hidden until offerStations finds more than one station.
    m_station->setVisible(false);
    connect(m_station, &QComboBox::currentIndexChanged, this, &TrendWindow::stationChosen);
    channels->addWidget(m_station);
    // A channel against time, or against where the satellite was.
    m_xAxis = new QComboBox;
    m_xAxis->setObjectName("TrendXAxis");
    // Each item carries its TrendXAxis value, which xAxisChosen reads back, so the item order does
    // not matter.
    m_xAxis->addItem(QStringLiteral("Against time"), static_cast<int>(TrendXAxis::Time));
    m_xAxis->addItem(QStringLiteral("Against elevation"), static_cast<int>(TrendXAxis::Elevation));
    m_xAxis->addItem(QStringLiteral("Against the Sun"), static_cast<int>(TrendXAxis::Sunlight));
    connect(m_xAxis, &QComboBox::currentIndexChanged, this, &TrendWindow::xAxisChosen);
    channels->addWidget(m_xAxis);
    // The box index is the channel number; the lambda captures it so channelToggled knows which
    // box changed.
    for (int c = 0; c < kChannelCount; ++c) {
        QString title = BytesToDisplay(kChannels[c].caption);
        if (!kChannels[c].unit.empty())
            title += QStringLiteral(" [") + BytesToDisplay(kChannels[c].unit) + u']';
        auto* box = new QCheckBox(title);
        box->setObjectName(QStringLiteral("TrendChannel_%1").arg(c));
        box->setIcon(Swatch(TrendColour(c)));
        connect(box, &QCheckBox::toggled, this, [this, c](bool checked) { channelToggled(c, checked); });
        channels->addWidget(box);
        m_boxes[static_cast<std::size_t>(c)] = box;
    }
    channels->addStretch();

    m_plot = new TrendPlot(m_store, m_data);
    m_plot->setObjectName("TrendPlot");
    // The plot reads m_orbit, m_data and m_store through pointer and references; the layout makes
    // it a child of this window, so it is destroyed along with them.
    m_plot->setOrbit(&m_orbit);
    m_orbitKey = new QLabel;
    m_orbitKey->setObjectName("TrendOrbitKey");
    m_orbitKey->setVisible(false);
    m_readout = new QLabel;
    m_readout->setObjectName("TrendReadout");
    m_readout->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_readout->setMinimumWidth(100);
    m_notShown = new QLabel;
    m_notShown->setObjectName("TrendNotShown");
    m_status = new QLabel;
    m_status->setObjectName("TrendStatus");
    m_savePng = new QPushButton("Save as PNG");
    m_savePng->setObjectName("TrendSavePng");
    m_saveCsv = new QPushButton("Save as CSV");
    m_saveCsv->setObjectName("TrendSaveCsv");
    connect(m_savePng, &QPushButton::clicked, this, &TrendWindow::savePngRequested);
    connect(m_saveCsv, &QPushButton::clicked, this, &TrendWindow::saveCsvRequested);
    connect(m_plot, &TrendPlot::beaconClicked, this, &TrendWindow::beaconClicked);
    connect(m_plot, &TrendPlot::hovered, m_readout, &QLabel::setText);
    // A message is about the step before; the next change makes it stale.
    connect(m_plot, &TrendPlot::viewChanged, this, [this] { setStatus(QString()); });
    // Whether passes are marked depends on the view's width, so the key is rebuilt after each zoom
    // or pan.
    connect(m_plot, &TrendPlot::viewChanged, this, &TrendWindow::showOrbitKey);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(m_notShown);
    bottom->addWidget(m_status, 1);
    bottom->addWidget(m_savePng);
    bottom->addWidget(m_saveCsv);

    auto* right = new QVBoxLayout;
    right->addWidget(m_plot, 1);
    right->addWidget(m_readout);
    right->addWidget(m_orbitKey);
    right->addLayout(bottom);

    auto* layout = new QHBoxLayout(this);
    layout->addLayout(channels);
    layout->addLayout(right, 1);
    resize(1100, 560);

    // This emits toggled, so channelToggled puts the channel in m_checked before refresh loads the
    // data.
    m_boxes[kFirstChannel]->setChecked(true);
    refresh();
    m_plot->setFocus();
}

void TrendWindow::setLimits(const LimitTable& limits) { m_plot->setLimits(limits); }

void TrendWindow::setElementSets(std::vector<orbit::ElementSet> sets, std::optional<long long> satellite)
{
    m_orbit.setElementSets(std::move(sets), satellite);
    showOrbitKey();
    m_plot->update();
}

void TrendWindow::setStation(std::optional<orbit::Geodetic> station)
{
    m_orbit.setStation(station);
    showOrbitKey();
    m_plot->update();
}

void TrendWindow::xAxisChosen()
{
    m_plot->setXAxis(static_cast<TrendXAxis>(m_xAxis->currentData().toInt()));
    showOrbitKey();
}

void TrendWindow::showOrbitKey()
{
    QString key;
    // The shadow key applies only against time with a known orbit; scatter axes get their own
    // note, and an empty key hides the label. Passes are described only when the view's width in
    // seconds is at most kPassSpan; wider views name the limit in whole days (86400 seconds each,
    // truncated).
    if (m_orbit.known() && m_plot->xAxis() == TrendXAxis::Time) {
        key = QStringLiteral("Shaded: the satellite in the Earth's shadow (darker: umbra)");
        if (m_orbit.hasStation()) {
            key += m_plot->viewTo() - m_plot->viewFrom() <= TrendOrbit::kPassSpan
                       ? QStringLiteral("; green along the bottom: passes over the station, as high as they climb")
                       : QStringLiteral("; passes are marked in views of up to %1 days")
                             .arg(static_cast<int>(TrendOrbit::kPassSpan / 86400));
        }
    } else if (m_plot->xAxis() != TrendXAxis::Time) {
        key = QStringLiteral("The beacons of the time range shown; choose \"Against time\" to zoom or pan");
    }
    m_orbitKey->setText(key);
    m_orbitKey->setVisible(!key.isEmpty());
}

void TrendWindow::offerStations()
{
    // Rebuilding only when the store's list differs keeps a refresh from resetting the user's
    // station choice.
    if (m_store.Stations == m_offered)
        return;
    m_offered = m_store.Stations;
    {
        // Without the blocker, clear, addItem and setCurrentIndex would call stationChosen, which
        // calls refresh again.
        const QSignalBlocker quiet(m_station);
        m_station->clear();
        m_station->addItem(QStringLiteral("All stations"));
        for (const std::string& station : m_offered)
            m_station->addItem(QString::fromStdString(station));
        m_station->setCurrentIndex(0);
    }
    m_station->setVisible(m_offered.size() > 1);
    // The combo is back at "All stations", so the filter is cleared to match; an old index could
    // name a different station in the new list.
    m_data.setStation(std::nullopt);
}

void TrendWindow::stationChosen()
{
    const int index = m_station->currentIndex();
    // Index 0 is "All stations"; index n selects station n - 1 of m_offered, so index 2 picks the
    // second station.
    m_data.setStation(index > 0 ? std::optional(static_cast<std::uint16_t>(index - 1)) : std::nullopt);
    setStatus(QString());
    refresh();
}

void TrendWindow::refresh()
{
    offerStations();
    m_data.sync(m_store);
    const std::size_t without = m_data.withoutTime();
    // Picks singular or plural wording; zero gives empty text and the label is hidden below.
    m_notShown->setText(without == 0 ? QString()
                        : without == 1 ? QStringLiteral("1 beacon without a receive time not shown")
                                       : QStringLiteral("%1 beacons without a receive time not shown").arg(without));
    m_notShown->setVisible(without > 0);
    m_plot->dataChanged();
    showOrbitKey();
}

void TrendWindow::channelToggled(int channel, bool checked)
{
    if (!checked) {
        m_checked.erase(std::remove(m_checked.begin(), m_checked.end(), channel), m_checked.end());
    } else {
        // Two value axes, left and right: a third unit would have none.
        std::vector<std::string_view> units;
        for (const int c : m_checked) {
            if (std::find(units.begin(), units.end(), kChannels[c].unit) == units.end())
                units.push_back(kChannels[c].unit);
        }
        // The new channel is refused only when two distinct units are already checked and its unit
        // is neither: with volts and amperes checked, another volts channel is accepted, a
        // temperature channel is not.
        if (units.size() >= 2 && std::find(units.begin(), units.end(), kChannels[channel].unit) == units.end()) {
            // Unchecking with signals blocked keeps channelToggled from running again for the
            // refused box; m_checked never held it.
            const QSignalBlocker quiet(m_boxes[static_cast<std::size_t>(channel)]);
            m_boxes[static_cast<std::size_t>(channel)]->setChecked(false);
            setStatus(QStringLiteral("Two units at most: uncheck a channel of another unit first"));
            return;
        }
        m_checked.push_back(channel);
    }
    setStatus(QString());
    m_plot->setChannels(m_checked);
}

std::vector<std::size_t> TrendWindow::visibleRecords() const
{
    // The times are sorted ascending and the range is inclusive at both ends: with times 10, 20,
    // 30 and a view from 20 to 30, first is index 1 and last is past index 2, giving two records.
    const auto times = m_data.times();
    auto first = std::lower_bound(times.begin(), times.end(), m_plot->viewFrom(),
                                  [](std::int64_t t, double bound) { return static_cast<double>(t) < bound; });
    auto last = std::upper_bound(times.begin(), times.end(), m_plot->viewTo(),
                                 [](double bound, std::int64_t t) { return bound < static_cast<double>(t); });
    std::vector<std::size_t> records;
    records.reserve(static_cast<std::size_t>(last - first));
    for (auto i = first; i < last; ++i)
        records.push_back(m_data.record(static_cast<std::size_t>(i - times.begin())));
    return records;
}

// Renders the plot at its current widget size, including axes and legend.
QImage TrendWindow::plotImage() { return m_plot->grab().toImage(); }

void TrendWindow::setStatus(const QString& text) { m_status->setText(text); }

}  // namespace nixa
