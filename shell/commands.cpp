#include "shell/commands.h"

#include <QAction>
#include <QPushButton>

#include "shell/open_command.h"
#include "shell/screenshot_command.h"
#include "viewer/form1.h"

namespace nixa {

Commands ConnectCommands(Form1& form, const Seams& seams, std::function<std::string()> imagePath)
{
    Commands commands;
    commands.open = new OpenCommand(form, seams, &form);
    commands.screenshot = new ScreenshotCommand(form, seams, std::move(imagePath), &form);
    if (form.MenuFileOpen != nullptr)
        QObject::connect(form.MenuFileOpen, &QAction::triggered, commands.open, &OpenCommand::run);
    if (form.Command1 != nullptr)
        QObject::connect(form.Command1, &QPushButton::clicked, commands.screenshot, &ScreenshotCommand::run);
    commands.open->acceptDrops();
    return commands;
}

}  // namespace nixa
