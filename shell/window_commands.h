#pragma once

#include <QObject>

#include <string>
#include <vector>

#include "shell/export_commands.h"
#include "shell/live_command.h"
#include "shell/open_command.h"
#include "shell/screenshot_command.h"
#include "shell/seams.h"

namespace nixa {

class Form1;

// Every command of the main window, connected to its menus, its screenshot
// button and its drops in this one place. main makes it right after the window
// and keeps it until the window goes.
class WindowCommands : public QObject {
    Q_OBJECT

public:
    // imagePath and logPath: the prefixes of the screenshots' and the record
    // logs' file names, in file-system bytes; kissSource: the SOURCE offered first.
    WindowCommands(Form1& form, const Seams& seams, const std::string& imagePath, const std::string& logPath = {},
                   const QString& kissSource = QStringLiteral("localhost:8001"));

    OpenCommand& open() { return m_open; }
    LiveCommand& live() { return m_live; }
    const ExportFileNames& exportNames() const { return m_exportNames; }

    // The logs of the batch last chosen and the log of the last live session,
    // as the file layer names them: no export may replace one of them.
    std::vector<std::string> batch() const;

private:
    Form1& m_form;
    OpenCommand m_open;
    LiveCommand m_live;
    ScreenshotCommand m_screenshot;
    ExportFileNames m_exportNames;
};

}  // namespace nixa
