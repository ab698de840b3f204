#include "shell/trend_command.h"

#include <QFile>
#include <QImageWriter>
#include <QLocale>
#include <QSaveFile>

#include "decoder/locale_texts.h"
#include "export/export_files.h"
#include "export/file_names.h"
#include "orbit/omm.h"
#include "viewer/form1.h"
#include "viewer/trend_window.h"

namespace nixa {

TrendCommand::TrendCommand(Form1& form, const BeaconStore& store, const Seams& seams,
                           std::function<std::vector<std::string>()> batch)
    : m_form(form), m_store(store), m_seams(seams), m_batch(std::move(batch))
{
    connect(&form, &Form1::trendRequested, this, &TrendCommand::run);
}

TrendCommand::~TrendCommand() { delete m_window; }

TrendWindow* TrendCommand::window() const { return m_window; }

void TrendCommand::run()
{
    if (!m_window) {
        // A window of its own, not a child: the main window stays usable beside it.
        m_window = new TrendWindow(m_store);
        m_window->setAttribute(Qt::WA_DeleteOnClose);
        m_window->setLimits(m_form.limits());
        connect(&m_form, &Form1::recordsChanged, m_window, &TrendWindow::refresh);
        connect(m_window, &TrendWindow::beaconClicked, &m_form, &Form1::showRecord);
        connect(m_window, &TrendWindow::savePngRequested, this, &TrendCommand::savePng);
        connect(m_window, &TrendWindow::saveCsvRequested, this, &TrendCommand::saveCsv);
        giveOrbit();
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void TrendCommand::setOrbitSources(OrbitSources sources) { m_orbit = std::move(sources); }

void TrendCommand::setMoreElementSets(std::vector<orbit::ElementSet> sets)
{
    m_moreSets = std::move(sets);
    if (m_window)
        giveOrbit();
}

void TrendCommand::setMoreStation(std::optional<orbit::Geodetic> station)
{
    m_moreStation = station;
    if (m_window)
        giveOrbit();
}

void TrendCommand::giveOrbit()
{
    QStringList problems;
    if (!m_orbit.stationError.isEmpty())
        problems << m_orbit.stationError;
    // A LATITUDE or LONGITUDE that was refused is not replaced behind the user's back.
    const bool confNone = !m_orbit.station && m_orbit.stationError.isEmpty();
    m_window->setStation(confNone ? m_moreStation : m_orbit.station);
    std::vector<orbit::ElementSet> sets = m_moreSets;
    if (m_orbit.tleFile) {
        const auto file = orbit::ReadElementFile(*m_orbit.tleFile);
        if (!file) {
            problems << QStringLiteral("conf.ini: TLE_FILE: ") + QString::fromStdString(file.error());
        } else {
            if (!file->refused.empty())
                problems << QStringLiteral("conf.ini: TLE_FILE: ") + QString::fromStdString(file->refused.front());
            sets.insert(sets.end(), file->sets.begin(), file->sets.end());
        }
    }
    const bool any = !sets.empty();
    m_window->setElementSets(std::move(sets), m_orbit.satellite);
    if (any && !m_window->orbitKnown()) {
        problems << (m_orbit.satellite
                         ? QStringLiteral("No usable element set of NORAD_ID %1").arg(*m_orbit.satellite)
                         : QStringLiteral("Element sets of several satellites: set NORAD_ID in conf.ini"));
    }
    if (!problems.isEmpty())
        m_window->setStatus(problems.join(QStringLiteral("; ")));
}

QString TrendCommand::chosenPath(const char* extension, const QString& filter)
{
    const std::string& currentFile = m_store.CurrentFile;
    const QString suggested =
        currentFile.empty() ? QString("trend") + extension : QFile::decodeName(ExportFileName(currentFile, std::string("-trend") + extension).c_str());
    const std::optional<QString> path = m_seams.fileDialog->saveFile(m_window, suggested, filter);
    if (!path)
        return {};
    std::vector<std::string> logs = m_batch();
    logs.push_back(currentFile);
    if (IsInputFile(QFile::encodeName(*path).toStdString(), logs)) {
        m_window->setStatus(*path + " could not be written: it is one of the logs");
        return {};
    }
    return *path;
}

void TrendCommand::savePng()
{
    const QString path = chosenPath(".png", "PNG images (*.png)");
    if (path.isEmpty())
        return;
    // The earlier file is replaced only by a complete picture.
    QSaveFile file(path);
    QImageWriter writer(&file, "png");
    if (file.open(QIODevice::WriteOnly) && writer.write(m_window->plotImage()) && file.commit()) {
        m_window->setStatus(path + " has been written");
        return;
    }
    const QString reason = writer.error() != QImageWriter::UnknownError ? writer.errorString() : file.errorString();
    file.cancelWriting();
    m_window->setStatus(path + " could not be written: " + reason);
}

void TrendCommand::saveCsv()
{
    const QString path = chosenPath(".csv", "CSV files (*.csv)");
    if (path.isEmpty())
        return;
    const std::vector<std::size_t> records = m_window->visibleRecords();
    const ExportOutcome outcome =
        WriteTimedCsvFile(QFile::encodeName(path).toStdString(), m_store, DecimalMark(QLocale()), &records);
    m_window->setStatus(QFile::decodeName(QByteArray::fromStdString(outcome.status)));
}

}  // namespace nixa
