#pragma once

#include <QObject>

#include <string>
#include <vector>

#include "shell/export_commands.h"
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
    // imagePath: the prefix of the screenshots' file names, in file-system bytes.
    WindowCommands(Form1& form, const Seams& seams, const std::string& imagePath);

    OpenCommand& open() { return m_open; }
    const ExportFileNames& exportNames() const { return m_exportNames; }

    // The logs of the batch last chosen, as the file layer names them.
    std::vector<std::string> batch() const;

private:
    Form1& m_form;
    OpenCommand m_open;
    ScreenshotCommand m_screenshot;
    ExportFileNames m_exportNames;
};

}  // namespace nixa
