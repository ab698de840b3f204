/*
 * Starts commands with posix_spawnp. StartCommand fills a pipe with the input, builds the argument
 * and environment arrays and the spawn settings, then returns the process id or an errno. Spawner
 * hands that start out as the seam and tests handles with a non-blocking waitpid.
 */
#include "base/command_seam.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace nixa {

namespace {

class Spawner : public CommandSeam {
public:
    Started start(const CommandStart& command) override { return StartCommand(command); }

    // A handle of 0 or below, as a failed start returns, counts as ended without any call.
    bool running(long handle) override
    {
        // 0: still running; the pid: it ended and is collected now; -1: collected before.
        return handle > 0 && ::waitpid(static_cast<pid_t>(handle), nullptr, WNOHANG) == 0;
    }
};

}  // namespace

std::shared_ptr<CommandSeam> SpawnCommands() { return std::make_shared<Spawner>(); }

CommandSeam::Started StartCommand(const CommandStart& command, CommandOutput output)
{
    // argv[0] below must name a program, so an empty list fails before any pipe is made.
    if (command.arguments.empty())
        return {0, EINVAL};

    // The input waits in the pipe before the command starts: written while
    // this end still holds the read side, it can never raise SIGPIPE.
    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0)
        return {0, errno};
    ::fcntl(input[1], F_SETFL, O_NONBLOCK);
    if (!command.input.empty())
        (void)!::write(input[1], command.input.data(), command.input.size());
    ::close(input[1]);

    std::vector<std::string> environment;
    // An inherited variable the command sets is left out, so PATH=/bin in environ and {"PATH",
    // "/x"} give only PATH=/x.
    for (char** e = environ; *e; ++e) {
        const std::string var = *e;
        bool replaced = false;
        for (const auto& [name, value] : command.environment)
            replaced = replaced || var.starts_with(name + '=');
        if (!replaced)
            environment.push_back(var);
    }
    for (const auto& [name, value] : command.environment)
        environment.push_back(name + '=' + value);

    // These pointers reach into strings that live until this function returns, past the spawn.
    std::vector<char*> argv;
    for (const std::string& argument : command.arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& var : environment)
        envp.push_back(var.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The read end becomes standard input, while O_CLOEXEC keeps the original descriptor out of
    // the command.
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    if (output == CommandOutput::Discarded)
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, 2, 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    // SIGPIPE ignored here would stay ignored in the command.
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Group 0 puts the command in a new group whose id is its own pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    pid_t pid = 0;
    const int error = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    if (error != 0)
        return {0, error};
    return {pid, 0};
}

}  // namespace nixa
