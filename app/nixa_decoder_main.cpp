#include <QApplication>

#include "app/command_line.h"
#include "shell/startup.h"
#include "shell/window_commands.h"
#include "viewer/form1.h"

namespace {

constexpr char kHelp[] =
    "Usage: nixa-decoder [FILE...]\n"
    "Opens the window; the KISS log FILEs, if any, are decoded as one batch\n"
    "(sorted by path), as if they had been dropped on it.\n"
    "\n"
    "  --help           print this help and exit\n"
    "  --version        print the version and exit\n";

}  // namespace

int main(int argc, char* argv[])
{
    // Answered before Qt looks for a display, so that they work without one.
    for (int i = 1; i < argc; ++i) {
        if (const auto exit = nixa::HelpOrVersion(argv[i], "nixa-decoder", kHelp)) {
            nixa::FlushOut();
            return nixa::StandardOutputError() == 0 ? *exit : nixa::kExitFailed;
        }
    }

    QApplication app(argc, argv);
    nixa::SetDesktopIdentity();

    // The program's records: the commands fill them, the window shows them.
    nixa::BeaconStore store;
    nixa::Form1 window(store);
    const nixa::StartupSettings settings = nixa::LoadStartup(window, QCoreApplication::applicationDirPath());
    nixa::WindowCommands commands(window, store, nixa::QtSeams(), settings);
    window.show();
    // What is left once Qt has taken its own options: logs, as a file manager hands them on.
    commands.openAtStart(QCoreApplication::arguments().mid(1));
    return app.exec();
}
