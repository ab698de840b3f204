#include "tests/support/program.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <string_view>

#include "tests/support/fixtures.h"
#include "tests/support/kiss_server.h"

extern char** environ;

namespace nixa::test {

namespace {

std::vector<char*> Pointers(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (auto& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

Program::Program(const char* program, const std::vector<std::string>& args, const QString& folder, Output output,
                 const std::vector<std::string>& locale)
    : m_out(folder.toStdString() + "/.out"), m_err(folder.toStdString() + "/.err")
{
    std::vector<std::string> argStore{program};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<std::string> env(locale);
    const auto given = [&](std::string_view name) {
        return std::any_of(locale.begin(), locale.end(), [&](const std::string& var) { return var.starts_with(name); });
    };
    if (!given("XDG_CONFIG_HOME="))
        env.emplace_back("XDG_CONFIG_HOME=/nonexistent/nixa-test-config");
    for (char** e = environ; *e; ++e) {
        const std::string_view var = *e;
        if (!var.starts_with("LC_") && !var.starts_with("LANG") && !var.starts_with("XDG_CONFIG_HOME="))
            env.emplace_back(var);
    }
    const std::vector<char*> argv = Pointers(argStore);
    const std::vector<char*> envp = Pointers(env);
    int pipeFds[2] = {-1, -1};
    const bool piped = output == Output::Pipe || output == Output::ErrorPipe;
    if (piped && ::pipe2(pipeFds, O_CLOEXEC) != 0)
        return;
    const std::string cwd = folder.toStdString();

    m_pid = ::fork();
    if (m_pid == 0) {
        const int err = output == Output::ErrorPipe ? pipeFds[1] : ::open(m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(err, 2);
        if (output == Output::Closed) {
            ::close(1);
        } else {
            const int out = output == Output::Pipe ? pipeFds[1]
                                                   : ::open(output == Output::Full ? "/dev/full" : m_out.c_str(),
                                                            O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, 1);
        }
        // As a shell starts it: a reader that goes ends it by SIGPIPE, whatever the test ignores.
        std::signal(SIGPIPE, SIG_DFL);
        if (::chdir(cwd.c_str()) == 0)
            ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    if (piped) {
        ::close(pipeFds[1]);
        m_pipe = pipeFds[0];
    }
}

Program::~Program()
{
    if (m_pid > 0 && !finished()) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    if (m_pipe >= 0)
        ::close(m_pipe);
}

bool Program::finished()
{
    if (m_status)
        return true;
    int status = 0;
    if (m_pid <= 0 || ::waitpid(m_pid, &status, WNOHANG) != m_pid)
        return false;
    m_status = status;
    return true;
}

bool Program::wait()
{
    if (QCoreApplication::instance())
        return SpinUntil([&] { return finished(); });
    int status = 0;
    if (m_pid <= 0 || ::waitpid(m_pid, &status, 0) != m_pid)
        return m_status.has_value();
    m_status = status;
    return true;
}

int Program::exitCode() const { return m_status && WIFEXITED(*m_status) ? WEXITSTATUS(*m_status) : -1; }

int Program::signal() const { return m_status && WIFSIGNALED(*m_status) ? WTERMSIG(*m_status) : 0; }

void Program::kill(int signal) const { ::kill(m_pid, signal); }

std::string Program::out() const { return ReadFile(m_out); }

std::string Program::err() const { return ReadFile(m_err); }

void Program::closePipe()
{
    ::close(m_pipe);
    m_pipe = -1;
}

std::string ExpectHelpAndVersion(const char* program, const std::string& versionLine, const std::string& usageStart)
{
    QTemporaryDir folder;
    Program version(program, {"--version"}, folder.path());
    EXPECT_TRUE(version.wait());
    EXPECT_EQ(version.exitCode(), 0);
    EXPECT_EQ(version.out(), versionLine);
    Program help(program, {"--help"}, folder.path());
    EXPECT_TRUE(help.wait());
    EXPECT_EQ(help.exitCode(), 0);
    const std::string text = help.out();
    EXPECT_EQ(text.rfind(usageStart, 0), 0u) << text;
    return text;
}

}  // namespace nixa::test
