#include "shell/startup.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QStringList>


#include "base/config.h"
#include "base/station.h"
#include "decoder/receive_instant.h"
#include "shell/info_window.h"
#include "viewer/form1.h"

namespace nixa {

namespace {

// A folder prefix from conf.ini that is not absolute counts from the program's
// folder, as the defaults do, never from whatever the current folder is.
std::string FromProgramFolder(const QString& programDir, const std::string& prefix)
{
    if (prefix.starts_with('/'))
        return prefix;
    const QString folder = programDir.endsWith(u'/') ? programDir : programDir + u'/';
    return QFile::encodeName(folder).toStdString() + prefix;
}

}  // namespace

QString ConfigWarningText(const ConfigSettings& config)
{
    if (config.warnings.empty())
        return {};
    // One message (a refused line, or a file that could not be read) as it stands.
    if (config.ignoredLines <= 1 && config.warnings.size() == 1)
        return QString::fromLocal8Bit(config.warnings.front());
    QStringList keys;
    for (const std::string& key : config.ignoredKeys)
        keys << QString::fromLocal8Bit(key);
    if (config.ignoredLines > config.ignoredKeys.size())
        keys << QStringLiteral("...");
    return QStringLiteral("conf.ini: %1 lines ignored: %2").arg(config.ignoredLines).arg(keys.join(QStringLiteral("; ")));
}

StartupSettings LoadStartup(Form1& form, const QString& programDir)
{
    form.ResetChannels();

    const ConfigPlaces places = FindConfigPlaces(programDir);
    StartupSettings settings;
    settings.ImagePath = QFile::encodeName(places.defaultImagePath).toStdString();
    settings.LogPath = QFile::encodeName(places.defaultLogPath).toStdString();
    settings.CreateImageFolder = places.createDefaultFolders;
    settings.CreateLogFolder = places.createDefaultFolders;

    ConfigSettings config = ReadConfigFile(QFile::encodeName(places.confIni).toStdString());
    // A zone no clock has is named at start, beside refused limits; a live
    // session that would read times in it refuses to start.
    if (const Result<QTimeZone> zone = ReceiveTimeZone(config.rxTimeZone); !zone) {
        config.warnings.push_back(zone.error());
        config.ignoredKeys.push_back("RX_TIME_ZONE");
        ++config.ignoredLines;
    }
    // Kept as bytes: decoded into a QString, a name that is not UTF-8 would no longer find its folder.
    if (config.imagePath) {
        settings.CreateImageFolder = false;
        settings.ImagePath = FromProgramFolder(programDir, *config.imagePath);
    }
    if (config.logPath) {
        settings.CreateLogFolder = false;
        settings.LogPath = FromProgramFolder(programDir, *config.logPath);
    }
    if (config.archive)
        settings.ArchiveUrl = *config.archive;
    if (config.kissSource)
        settings.KissSource = QString::fromLocal8Bit(*config.kissSource);
    settings.SharingKeys = SharingKeys(config);
    settings.Archive = config.archive;
    settings.Callsign = config.callsign;
    settings.RxTimeZone = config.rxTimeZone;
    if (config.screenshot)
        form.setScreenshotButtonVisible(*config.screenshot);
    if (const auto silence = config.silenceTimeoutMs())
        settings.SilenceTimeoutMs = *silence;
    if (config.liveMaxBeacons)
        settings.LiveMaxBeacons = *config.liveMaxBeacons;
    if (config.tleFile && !config.tleFile->empty())
        settings.TleFile = config.tleFile;
    if (config.noradId) {
        bool ok = false;
        const long long number = QByteArray::fromStdString(*config.noradId).trimmed().toLongLong(&ok);
        if (ok)
            settings.NoradId = number;
    }
    if (const auto station = StationPlace(config))
        settings.Station = *station;
    else
        settings.StationError = QString::fromStdString(station.error());
    form.setLimits(config.limits);
    // A limit line that was refused must not pass for a check that is made.
    settings.ConfigWarning = ConfigWarningText(config);
    QStringList details;
    for (const std::string& warning : config.warnings)
        details << QString::fromLocal8Bit(warning);
    settings.ConfigWarningDetails = details.join(u'\n');
    if (!settings.ConfigWarning.isEmpty()) {
        form.setStatus(settings.ConfigWarning);
        form.setStatusToolTip(settings.ConfigWarningDetails);
    }
    return settings;
}

void SetDesktopIdentity()
{
    QCoreApplication::setApplicationName(QStringLiteral("nixa-decoder"));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.example.NixaDecoder"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("org.example.NixaDecoder"), ProgramIcon()));
}

void ExitProgram()
{
    QApplication::closeAllWindows();
    // A closed Info window would only be deleted by the event loop that is about to stop.
    delete OpenInfo();
    QCoreApplication::exit(0);
}

}  // namespace nixa
