#pragma once

#include <QString>

#include <string>

namespace nixa {

class Form1;

struct StartupSettings {
    // Put in front of a screenshot's file name as it stands: a folder ends in "/".
    // File-system bytes, as conf.ini gives them: a name need not be UTF-8.
    std::string ImagePath;
};

// What the main window does as it loads: the grid reset and the store emptied,
// the screenshot folder defaulted, then conf.ini applied (screenshot folder,
// visibility of the "S" button); FindConfigPlaces says where both come from.
StartupSettings LoadStartup(Form1& form, const QString& programDir);

// Ends the program at once: every window closed, the event loop told to quit.
void ExitProgram();
// Set by ExitProgram, for loops that process events and must stop early.
bool ExitRequested();

}  // namespace nixa
