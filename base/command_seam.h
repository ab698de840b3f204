#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace nixa {

// A command a program starts: an alert it never waits for, or the window's
// picture converter. The Qt-free sibling of the seams in shell/seams.h: tests
// give a recording stand-in.
struct CommandStart {
    std::vector<std::string> arguments;  // the program first, looked up on PATH
    std::vector<std::pair<std::string, std::string>> environment;  // set on top of the program's own
    std::string input;  // standard input, up to 64 KiB, then its end
};

class CommandSeam {
public:
    struct Started {
        long handle = 0;  // > 0 when started
        int error = 0;    // errno when not
    };

    virtual ~CommandSeam() = default;
    // Starts the command as an argument list, never through a shell.
    virtual Started start(const CommandStart& command) = 0;
    // Whether the command of this handle still runs. One that ended is
    // collected, so no ended command stays behind as a zombie.
    virtual bool running(long handle) = 0;
};

// The real one: posix_spawnp in a process group of its own (a Ctrl-C meant for
// the program does not cut an alert short), with the default signal
// dispositions, its standard output on the program's standard error so it
// never mixes into the program's own output, and no other descriptor of the
// program.
std::shared_ptr<CommandSeam> SpawnCommands();

// Where a started command's standard output goes.
enum class CommandOutput { StandardError, Discarded };

// The start that SpawnCommands' seam makes, for a caller that collects the
// command itself: the handle is the process id, to be reaped with waitpid.
CommandSeam::Started StartCommand(const CommandStart& command, CommandOutput output = CommandOutput::StandardError);

}  // namespace nixa
