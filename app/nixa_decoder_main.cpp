#include <QApplication>

#include "shell/startup.h"
#include "shell/window_commands.h"
#include "viewer/form1.h"

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    nixa::SetDesktopIdentity();

    nixa::BeaconStore store;
    nixa::Form1 window(store);
    const nixa::StartupSettings settings = nixa::LoadStartup(window, QCoreApplication::applicationDirPath());
    nixa::WindowCommands commands(window, nixa::QtSeams(), settings);
    window.show();
    // What is left once Qt has taken its own options: logs, as a file manager hands them on.
    commands.openAtStart(QCoreApplication::arguments().mid(1));
    return app.exec();
}
