#include <QApplication>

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
    (void)settings;  // the screenshot command takes ImagePath from here
    nixa::ConnectWindowCommands(window);
    window.show();
    return app.exec();
}
