#include <QApplication>

#include "shell/commands.h"
#include "shell/export_commands.h"
#include "shell/info_window.h"
#include "shell/startup.h"
#include "viewer/form1.h"

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setWindowIcon(nixa::ProgramIcon());

    nixa::BeaconStore store;
    nixa::Form1 window(store);
    const nixa::StartupSettings settings = nixa::LoadStartup(window, QCoreApplication::applicationDirPath());
    nixa::ConnectWindowCommands(window);
    nixa::ConnectExportCommands(window);
    nixa::ConnectCommands(window, nixa::QtSeams(), [imagePath = settings.ImagePath] { return imagePath; });
    window.show();
    return app.exec();
}
