#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <QString>

namespace nixa {

// What conf.ini says; a key without a line leaves its member empty.
struct ConfigSettings {
    std::optional<std::string> imagePath;  // IMAGE_PATH, letter case kept
    std::optional<bool> screenshot;        // SCREENSHOT: true only for "YES" in any letter case
    std::optional<std::string> logPath;    // LOG_PATH, letter case kept
    std::optional<std::string> kissSource; // KISS_SOURCE, letter case kept
};

// Lines end at CR LF, a lone CR or a lone LF. Empty lines and lines whose first
// character is "#" are skipped; the rest split at the first "=", key and value
// trimmed of blanks, keys compared without regard to case. Later lines win.
class ConfigParser {
public:
    // No key or path is anywhere near this long; such a line is dropped whole
    // rather than held in memory.
    static constexpr std::size_t kMaxLineLength = 64 * 1024;

    void feed(std::string_view bytes);
    // End of the text: a last line without its line end still counts.
    void finish();
    const ConfigSettings& settings() const { return m_settings; }

private:
    void takeLine();

    ConfigSettings m_settings;
    std::string m_line;
    bool m_tooLong = false;
    bool m_afterCr = false;
};

// Where a program finds conf.ini, and where screenshots and record logs go when it names no folder.
struct ConfigPlaces {
    QString confIni;           // may not exist: then the defaults stay
    QString defaultImagePath;  // a folder ending in "/"
    QString defaultLogPath;    // a folder ending in "/"
    // The defaults are the user's pictures and documents folders, which may not exist yet.
    bool createDefaultFolders = false;
};

// conf.ini beside the program when there is one there, else the user's
// $XDG_CONFIG_HOME/nixa-decoder/conf.ini (~/.config when that is unset).
// Screenshots and record logs default to the program's folder, or, when the
// program's folder is not writable (an installed copy in /usr/bin), to the
// user's pictures and documents folders.
ConfigPlaces FindConfigPlaces(const QString& programDir);

ConfigSettings ParseConfig(std::string_view text);
// A missing or unreadable file, or anything but a regular file, gives no settings.
ConfigSettings ReadConfigFile(const std::string& path);

}  // namespace nixa
