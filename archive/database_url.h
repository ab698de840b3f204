#pragma once

#include <string>
#include <string_view>

#include "decoder/result.h"

namespace nixa {

// Where an archive lives: sqlite:PATH, or libpq's URI form
// postgresql://[USER[:PASSWORD]@]HOST[:PORT]/DBNAME.
struct DatabaseUrl {
    enum class Engine { Sqlite, Postgres };
    Engine engine = Engine::Sqlite;
    std::string path;  // SQLite: the file
    std::string user, password, host, database;
    int port = -1;  // -1: the server's default
    // The URL as messages name it: never with its password.
    std::string shown;
};

// The URL without the password of its user part, for any message about it.
std::string UrlWithoutPassword(std::string_view url);

// Fails when the text is neither form, saying why (without the password).
Result<DatabaseUrl> ParseDatabaseUrl(std::string_view text);

// sqlite:$XDG_DATA_HOME/nixa-decoder/archive.sqlite (~/.local/share when unset).
std::string DefaultArchiveUrl();
// The file of that URL.
std::string DefaultArchivePath();

// Overwrites a password given in a URL argument, so the process list no longer shows it.
void HidePasswordInArgument(char* argument);

}  // namespace nixa
