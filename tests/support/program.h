#pragma once

#include <QString>

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace nixa::test {

// Where a program's standard output goes: a file in its folder, a full disk,
// nowhere (closed), or a pipe the test reads.
enum class Output { File, Full, Closed, Pipe };

// One of the programs run as a user runs it, in a child process started in the
// folder given, where its standard output and error are kept (.out, .err). The
// locale variables (LANG, LC_*) are only those given. So is XDG_CONFIG_HOME,
// which otherwise names a folder that does not exist: the user's own conf.ini
// never takes part.
class Program {
public:
    Program(const char* program, const std::vector<std::string>& args, const QString& folder, Output output = Output::File,
            const std::vector<std::string>& locale = {"LC_ALL=C"});
    ~Program();  // a program still running is killed
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool finished();
    // Runs the event loop meanwhile when there is one, so a test's server keeps serving.
    bool wait();
    int exitCode() const;  // -1 unless it exited
    int signal() const;    // the signal that ended it, 0 if none
    void kill(int signal) const;

    std::string out() const;
    std::string err() const;
    int pipe() const { return m_pipe; }
    pid_t pid() const { return m_pid; }
    void closePipe();

private:
    std::string m_out, m_err;
    pid_t m_pid = -1;
    int m_pipe = -1;
    std::optional<int> m_status;
};

// `program --version` prints exactly the version line and `--help` starts
// with the usage given, both exiting 0; gives the help text for further checks.
std::string ExpectHelpAndVersion(const char* program, const std::string& versionLine, const std::string& usageStart);

}  // namespace nixa::test
