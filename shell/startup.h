#pragma once

#include <QString>

#include <string>

namespace nixa {

class Form1;

struct StartupSettings {
    // Put in front of a screenshot's file name as it stands: a folder ends in "/".
    // File-system bytes, as conf.ini gives them: a name need not be UTF-8.
    std::string ImagePath;
    // ImagePath is the user's pictures folder by default: made when missing.
    bool CreateImageFolder = false;
};

// What the main window does as it loads: the grid reset and the store emptied,
// the screenshot folder defaulted, then conf.ini applied (screenshot folder,
// visibility of the "S" button, the channels' limits, and the limit lines it
// refused named in the status line); FindConfigPlaces says where both come from.
// An IMAGE_PATH that is not absolute counts from the program's folder, as the
// default does, never from the current folder.
StartupSettings LoadStartup(Form1& form, const QString& programDir);

// Ends the program at once: every window closed, the event loop told to quit.
void ExitProgram();
// Set by ExitProgram, for loops that process events and must stop early.
bool ExitRequested();

}  // namespace nixa
