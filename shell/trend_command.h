#pragma once

#include <QObject>
#include <QPointer>

#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "orbit/elements.h"
#include "orbit/observer.h"

#include "shell/seams.h"

namespace nixa {

class Form1;
class TrendWindow;
struct BeaconStore;

// View > Trend...: one trend window at a time, on the main window's store. It
// follows the store as logs are opened or a live session grows, a click on a
// beacon moves the main window's navigator there, and its two saves ask for a
// name behind the file-dialog seam.
class TrendCommand : public QObject {
    Q_OBJECT

public:
    // batch: the logs no save may replace.
    TrendCommand(Form1& form, const BeaconStore& store, const Seams& seams, std::function<std::vector<std::string>()> batch);
    ~TrendCommand() override;

    // Opens the window, or brings the open one to the front.
    void run();
    // The open window, or nullptr.
    TrendWindow* window() const;

    // Where the satellite was: conf.ini's element sets of NORAD_ID and the
    // station's place (or why it is not known), for each window it opens.
    struct OrbitSources {
        std::optional<std::string> tleFile;
        std::optional<long long> satellite;
        std::optional<orbit::Geodetic> station;
        QString stationError;
    };
    void setOrbitSources(OrbitSources sources);
    // Element sets from elsewhere (an archive's), used beside TLE_FILE's, in
    // the open window too; an empty list drops them.
    void setMoreElementSets(std::vector<orbit::ElementSet> sets);
    // A place from elsewhere (an archive's station), used for the readout's
    // elevation and the passes only when conf.ini sets none.
    void setMoreStation(std::optional<orbit::Geodetic> station);

    void savePng();
    void saveCsv();

private:
    // The file chosen for a save, checked against the logs; empty when there is none.
    QString chosenPath(const char* extension, const QString& filter);
    // The element sets and station handed to a new window; a problem in its status line.
    void giveOrbit();

    Form1& m_form;
    const BeaconStore& m_store;
    Seams m_seams;
    std::function<std::vector<std::string>()> m_batch;
    QPointer<TrendWindow> m_window;
    OrbitSources m_orbit;
    std::vector<orbit::ElementSet> m_moreSets;
    std::optional<orbit::Geodetic> m_moreStation;
};

}  // namespace nixa
