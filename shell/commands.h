#pragma once

#include <QString>

#include <functional>
#include <string>

#include "shell/seams.h"

namespace nixa {

class Form1;
class OpenCommand;
class ScreenshotCommand;

struct Commands {
    OpenCommand* open = nullptr;
    ScreenshotCommand* screenshot = nullptr;
};

// Connects MenuFileOpen and Command1 to their commands, which the window owns,
// and lets the window take dropped logs. imagePath gives the screenshots' prefix.
Commands ConnectCommands(Form1& form, const Seams& seams, std::function<std::string()> imagePath);

}  // namespace nixa
