#include "app/stop_signals.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>

namespace nixa {

namespace {

int g_signalFds[2] = {-1, -1};
volatile std::sig_atomic_t g_stopSignal = 0;
std::atomic<bool> g_stopRequested{false};
constexpr int kStopDeadlineMs = 900;

void OnStopSignal(int signal)
{
    const int saved = errno;
    if (g_stopSignal == 0) {
        g_stopSignal = signal;
        itimerval deadline {};
        deadline.it_value.tv_usec = kStopDeadlineMs * 1000;
        ::setitimer(ITIMER_REAL, &deadline, nullptr);
    }
    g_stopRequested = true;
    const char byte = 1;
    (void)!::write(g_signalFds[0], &byte, 1);  // non-blocking: a flood of signals never blocks here
    errno = saved;
}

void OnStopDeadline(int)
{
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    ::sigaction(g_stopSignal, &byDefault, nullptr);
    ::raise(g_stopSignal);
}

}  // namespace

bool CatchStopSignals(QObject* context, std::function<void()> stop)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalFds) != 0)
        return false;
    ::fcntl(g_signalFds[0], F_SETFL, O_NONBLOCK);
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    struct sigaction deadline {};
    deadline.sa_handler = OnStopDeadline;
    sigemptyset(&deadline.sa_mask);
    if (::sigaction(SIGINT, &action, nullptr) != 0 || ::sigaction(SIGTERM, &action, nullptr) != 0 ||
        ::sigaction(SIGALRM, &deadline, nullptr) != 0)
        return false;
    // Lives as long as the context.
    auto* notifier = new QSocketNotifier(g_signalFds[1], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [stop = std::move(stop)] {
        char bytes[64];
        (void)!::read(g_signalFds[1], bytes, sizeof bytes);
        stop();
    });
    return true;
}

bool StopGraceOver()
{
    using Clock = std::chrono::steady_clock;
    static std::optional<Clock::time_point> since;
    if (!g_stopRequested)
        return false;
    if (!since)
        since = Clock::now();
    return Clock::now() - *since > std::chrono::milliseconds(300);
}

void DisarmStopDeadline()
{
    const itimerval disarmed {};
    ::setitimer(ITIMER_REAL, &disarmed, nullptr);
}

}  // namespace nixa
