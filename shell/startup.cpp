#include "shell/startup.h"

#include <QApplication>
#include <QFile>
#include <QStringList>

#include <atomic>

#include "shell/config.h"
#include "shell/info_window.h"
#include "viewer/form1.h"

namespace nixa {

namespace {

std::atomic<bool> g_exitRequested = false;

}  // namespace

StartupSettings LoadStartup(Form1& form, const QString& programDir)
{
    form.ResetChannels();

    const ConfigPlaces places = FindConfigPlaces(programDir);
    StartupSettings settings;
    settings.ImagePath = QFile::encodeName(places.defaultImagePath).toStdString();
    settings.CreateImageFolder = places.createDefaultImageFolder;

    const ConfigSettings config = ReadConfigFile(QFile::encodeName(places.confIni).toStdString());
    // Kept as bytes: decoded into a QString, a name that is not UTF-8 would no longer find its folder.
    if (config.imagePath) {
        settings.ImagePath = *config.imagePath;
        settings.CreateImageFolder = false;
        if (!settings.ImagePath.starts_with('/')) {
            const QString folder = programDir.endsWith(u'/') ? programDir : programDir + u'/';
            settings.ImagePath.insert(0, QFile::encodeName(folder).toStdString());
        }
    }
    if (config.screenshot)
        form.setScreenshotButtonVisible(*config.screenshot);
    form.setLimits(config.limits);
    // A limit line that was refused must not pass for a check that is made.
    QStringList warnings;
    for (const std::string& warning : config.warnings)
        warnings << QString::fromLocal8Bit(warning);
    if (!warnings.isEmpty())
        form.setStatus(warnings.join(QStringLiteral("; ")));
    return settings;
}

void ExitProgram()
{
    g_exitRequested = true;
    QApplication::closeAllWindows();
    // A closed Info window would only be deleted by the event loop that is about to stop.
    delete OpenInfo();
    QCoreApplication::exit(0);
}

bool ExitRequested() { return g_exitRequested; }

}  // namespace nixa
