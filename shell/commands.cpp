#include "shell/commands.h"

#include "shell/open_command.h"
#include "shell/screenshot_command.h"
#include "viewer/form1.h"

namespace nixa {

Commands ConnectCommands(Form1& form, const Seams& seams, std::function<QString()> imagePath)
{
    Commands commands;
    commands.open = new OpenCommand(form, seams, &form);
    commands.screenshot = new ScreenshotCommand(form, seams, std::move(imagePath), &form);
    QObject::connect(&form, &Form1::openRequested, commands.open, &OpenCommand::run);
    QObject::connect(&form, &Form1::screenshotRequested, commands.screenshot, &ScreenshotCommand::run);
    commands.open->acceptDrops();
    return commands;
}

}  // namespace nixa
