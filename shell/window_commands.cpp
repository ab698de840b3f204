#include "shell/window_commands.h"

#include <QFile>
#include <QFileInfo>

#include "archive/archive_feed.h"
#include "shell/info_window.h"
#include "shell/startup.h"
#include "viewer/form1.h"

namespace nixa {

WindowCommands::WindowCommands(Form1& form, const Seams& seams, const StartupSettings& settings)
    : m_form(form),
      m_configWarning(settings.ConfigWarning),
      m_configWarningDetails(settings.ConfigWarningDetails),
      m_open(form, seams),
      m_live(form, seams, settings.LogPath, settings.KissSource),
      m_screenshot(form, seams, [imagePath = settings.ImagePath] { return imagePath; }),
      m_trend(form, seams, [this] { return batch(); })
{
    m_screenshot.setCreateImageFolder(settings.CreateImageFolder);
    m_live.setCreateLogFolder(settings.CreateLogFolder);
    m_live.setSharingKeys(settings.SharingKeys);
    if (settings.Archive)
        m_live.setArchive(*settings.Archive, ArchiveStationName(settings.Callsign), settings.RxTimeZone);
    m_live.setSilenceTimeout(settings.SilenceTimeoutMs);
    if (settings.LiveMaxBeacons > 0)
        m_live.setMaxBeacons(settings.LiveMaxBeacons);
    connect(&form, &Form1::openRequested, &m_open, &OpenCommand::run);
    m_open.acceptDrops();
    // Every Open, by menu or by a drop, ends a live session first, but only
    // once files are chosen: a stray Ctrl+O must not cost the pass.
    m_open.setAskFirst([this] { return m_live.running(); });
    connect(&m_open, &OpenCommand::resetting, &m_live, &LiveCommand::stop);
    // A session started while a batch is read would mix its beacons into the batch.
    connect(&form, &Form1::connectRequested, this, [this] {
        if (!m_open.batchRunning())
            m_live.run();
    });
    connect(&form, &Form1::disconnectRequested, &m_live, &LiveCommand::stop);
    connect(&form, &Form1::exitRequested, this, [this] {
        m_live.stop();
        m_exit();
    });
    connect(&form, &Form1::writeCsvRequested, this, [this] { WriteCSVFile(m_form, batch(), m_exportNames); });
    connect(&form, &Form1::writeTlmRequested, this, [this] { WriteTLMFile(m_form, batch(), m_exportNames); });
    connect(&form, &Form1::infoRequested, this, [] { ShowInfo(); });
    connect(&form, &Form1::screenshotRequested, &m_screenshot, &ScreenshotCommand::run);
}

void WindowCommands::openAtStart(const QStringList& logs)
{
    // A drop names whole paths; a command line may name them from the current folder.
    QStringList paths;
    for (const QString& log : logs)
        paths.append(QFileInfo(log).absoluteFilePath());
    if (paths.isEmpty())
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
    m_open.openPathsLater(paths);
}

std::vector<std::string> WindowCommands::batch() const
{
    std::vector<std::string> files;
    for (const QString& path : m_open.List3())
        files.push_back(QFile::encodeName(path).toStdString());
    if (!m_live.recordLog().empty())
        files.push_back(m_live.recordLog());
    return files;
}

}  // namespace nixa
