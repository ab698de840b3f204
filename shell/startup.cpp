#include "shell/startup.h"

#include <QApplication>
#include <QFile>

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

    StartupSettings settings;
    settings.ImagePath = programDir.endsWith(u'/') ? programDir : programDir + u'/';

    const ConfigSettings config = ReadConfigFile(QFile::encodeName(programDir + QStringLiteral("/conf.ini")).toStdString());
    if (config.imagePath)
        settings.ImagePath = QFile::decodeName(QByteArray::fromStdString(*config.imagePath));
    if (config.screenshot)
        form.setScreenshotButtonVisible(*config.screenshot);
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
