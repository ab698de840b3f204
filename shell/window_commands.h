#pragma once

#include <QObject>
#include <QStringList>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "shell/archive_command.h"
#include "shell/export_commands.h"
#include "shell/live_command.h"
#include "shell/open_command.h"
#include "shell/screenshot_command.h"
#include "shell/seams.h"
#include "shell/startup.h"
#include "shell/trend_command.h"

namespace nixa {

class Form1;
struct BeaconStore;

// Every command of the main window, connected to its menus, its screenshot
// button and its drops in this one place. main makes it right after the window
// and keeps it until the window goes. The store is main's: the commands fill
// it, the window only shows it.
class WindowCommands : public QObject {
    Q_OBJECT

public:
    // The screenshots and record logs go where start-up said.
    WindowCommands(Form1& form, BeaconStore& store, const Seams& seams, const StartupSettings& settings);

    OpenCommand& open() { return m_open; }
    LiveCommand& live() { return m_live; }
    ArchiveCommand& archive() { return m_archive; }
    TrendCommand& trend() { return m_trend; }
    // Logs given to the program as it starts open as one batch, exactly as if
    // they had been dropped on the window. None: the window starts empty.
    void openAtStart(const std::vector<std::string>& logs);
    const ExportFileNames& exportNames() const { return m_exportNames; }
    // What Exit does once the live session is ended: ExitProgram unless a test
    // hands in its own.
    void setExitAction(std::function<void()> exit) { m_exit = std::move(exit); }
    // Exit was chosen: a batch being read stops at its next file.
    bool exiting() const { return m_exiting; }

    // The logs of the batch last chosen and the log of the last live session,
    // as the file layer names them: no export may replace one of them.
    std::vector<std::string> batch() const;

private:
    Form1& m_form;
    BeaconStore& m_store;
    QString m_configWarning;
    QString m_configWarningDetails;
    OpenCommand m_open;
    LiveCommand m_live;
    ArchiveCommand m_archive;
    ScreenshotCommand m_screenshot;
    TrendCommand m_trend;
    ExportFileNames m_exportNames;
    std::function<void()> m_exit = ExitProgram;
    bool m_exiting = false;
};

}  // namespace nixa
