#include <QApplication>

#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/decoder_command_line.h"
#include "shell/startup.h"
#include "shell/window_commands.h"
#include "viewer/form1.h"

int main(int argc, char* argv[])
{
    // Answered before Qt looks for a display, so that they work without one.
    if (const auto end = nixa::ParseDecoderCommandLine(nixa::Arguments(argc, argv))) {
        const int exit = nixa::Finish(*end);
        nixa::FlushOut();
        return nixa::StandardOutputError() == 0 ? exit : nixa::kExitFailed;
    }

    QApplication app(argc, argv);
    nixa::SetDesktopIdentity();

    // The program's records: the commands fill them, the window shows them.
    nixa::BeaconStore store;
    nixa::Form1 window(store);
    const nixa::StartupSettings settings = nixa::LoadStartup(window, QCoreApplication::applicationDirPath());
    nixa::WindowCommands commands(window, store, nixa::QtSeams(), settings);
    window.show();
    // What is left once Qt has taken its own options out of argv: logs, as a
    // file manager hands them on, by their bytes, so that any name opens.
    commands.openAtStart(std::vector<std::string>(argv + 1, argv + argc));
    return app.exec();
}
