#include "shell/window_commands.h"

#include <QFile>

#include "archive/archive_feed.h"
#include "decoder/files.h"
#include "shell/info_window.h"
#include "shell/startup.h"
#include "viewer/form1.h"

namespace nixa {

WindowCommands::WindowCommands(Form1& form, BeaconStore& store, const Seams& seams, const StartupSettings& settings)
    : m_form(form),
      m_store(store),
      m_configWarning(settings.ConfigWarning),
      m_configWarningDetails(settings.ConfigWarningDetails),
      m_open(form, store, seams),
      m_live(form, store, seams, settings.LogPath, settings.KissSource),
      m_archive(form, store, seams, settings.ArchiveUrl, settings.LogPath),
      m_screenshot(form, store, seams, [imagePath = settings.ImagePath] { return imagePath; }),
      m_trend(form, store, seams, [this] { return batch(); })
{
    m_screenshot.setCreateImageFolder(settings.CreateImageFolder);
    m_live.setCreateLogFolder(settings.CreateLogFolder);
    m_archive.setCreateLogFolder(settings.CreateLogFolder);
    m_live.setSharingKeys(settings.SharingKeys);
    if (settings.Archive)
        m_live.setArchive(*settings.Archive, ArchiveStationName(settings.Callsign), settings.RxTimeZone);
    m_live.setSilenceTimeout(settings.SilenceTimeoutMs);
    if (settings.LiveMaxBeacons > 0)
        m_live.setMaxBeacons(settings.LiveMaxBeacons);
    m_trend.setOrbitSources({settings.TleFile, settings.NoradId, settings.Station, settings.StationError});
    connect(&form, &Form1::openRequested, this, [this] {
        if (!m_archive.running())
            m_open.run();
    });
    m_open.setExitCheck([this] { return m_exiting; });
    m_open.acceptDrops();
    // Every Open, by menu or by a drop, ends a live session first, but only
    // once files are chosen: a stray Ctrl+O must not cost the pass.
    m_open.setAskFirst([this] { return m_live.running(); });
    connect(&m_open, &OpenCommand::resetting, &m_live, &LiveCommand::stop);
    // The archive's beacons are a batch too: a live session ends first, and
    // nothing else fills the store while one is read.
    const auto batchRunning = [this] { return m_open.batchRunning() || m_archive.running(); };
    connect(&form, &Form1::openArchiveRequested, this, [this, batchRunning] {
        if (!batchRunning())
            m_archive.run();
    });
    connect(&m_archive, &ArchiveCommand::resetting, &m_live, &LiveCommand::stop);
    // The trend view places the satellite by the archive's element sets while its beacons are shown.
    connect(&m_archive, &ArchiveCommand::orbitRead, this,
            [this](const std::vector<orbit::ElementSet>& sets, const std::optional<orbit::Geodetic>& place) {
                m_trend.setMoreElementSets(sets);
                m_trend.setMoreStation(place);
            });
    connect(&m_open, &OpenCommand::resetting, this, [this] {
        m_trend.setMoreElementSets({});
        m_trend.setMoreStation(std::nullopt);
    });
    // A session started while a batch is read would mix its beacons into the batch.
    connect(&form, &Form1::connectRequested, this, [this, batchRunning] {
        if (!batchRunning())
            m_live.run();
    });
    connect(&form, &Form1::disconnectRequested, &m_live, &LiveCommand::stop);
    connect(&form, &Form1::exitRequested, this, [this] {
        m_live.stop();
        m_exiting = true;
        m_exit();
    });
    connect(&form, &Form1::writeCsvRequested, this, [this] { WriteCSVFile(m_form, m_store, batch(), m_exportNames); });
    connect(&form, &Form1::writeTlmRequested, this, [this] { WriteTLMFile(m_form, m_store, batch(), m_exportNames); });
    connect(&form, &Form1::infoRequested, this, [] { ShowInfo(); });
    connect(&form, &Form1::screenshotRequested, &m_screenshot, &ScreenshotCommand::run);
}

void WindowCommands::openAtStart(const std::vector<std::string>& logs)
{
    // A drop names whole paths; a command line may name them from the current folder.
    std::vector<std::string> files;
    for (const std::string& log : logs)
        files.push_back(AbsolutePath(log));
    if (files.empty())
        return;
    // The batch's status would hide what start-up found wrong in conf.ini.
    if (!m_configWarning.isEmpty()) {
        connect(
            &m_open, &OpenCommand::batchEnded, this,
            [this] {
                m_form.setStatus(m_configWarning);
                m_form.setStatusToolTip(m_configWarningDetails);
            },
            Qt::SingleShotConnection);
    }
    m_open.openFilesLater(files);
}

std::vector<std::string> WindowCommands::batch() const
{
    std::vector<std::string> files = m_open.files();
    if (!m_live.recordLog().empty())
        files.push_back(m_live.recordLog());
    return files;
}

}  // namespace nixa
