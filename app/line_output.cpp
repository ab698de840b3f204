#include "app/line_output.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <utility>

namespace nixa {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(10);
// A line waits at most this long for others to join it, so that a burst goes
// out in few writes and wakes the writer once, not once a line.
constexpr auto kGatherTime = std::chrono::milliseconds(1);
constexpr std::size_t kGatherBytes = 64 * 1024;
// The signal that cuts a blocked write short: handled, without SA_RESTART.
constexpr int kWakeSignal = SIGUSR1;

void IgnoreWake(int) {}

}  // namespace

std::string GroupedNumber(std::uint64_t number)
{
    std::string digits = std::to_string(number);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), 1, ',');
    return digits;
}

LineOutput::LineOutput(int fd, std::function<void(int)> failed, StallLine stallLine, LineOutput* noticeTo, std::size_t bufferBytes)
    : m_fd(fd), m_failed(std::move(failed)), m_stallLine(std::move(stallLine)), m_noticeTo(noticeTo), m_bufferBytes(bufferBytes)
{
    // Never more waits than the buffer holds: room made once, never grown.
    m_pending.reserve(m_bufferBytes);
    m_batch.reserve(m_bufferBytes);
    struct sigaction wake {};
    wake.sa_handler = IgnoreWake;
    sigemptyset(&wake.sa_mask);
    ::sigaction(kWakeSignal, &wake, nullptr);
    m_thread = std::thread(&LineOutput::run, this);
}

LineOutput::~LineOutput()
{
    if (m_thread.joinable())
        finish([] { return true; });
}

void LineOutput::put(std::string_view line)
{
    bool wake = false;
    {
        const std::lock_guard lock(m_mutex);
        if (m_failedOnce)
            return;
        if (m_bytes + line.size() > m_bufferBytes) {
            ++m_dropped;
            return;
        }
        // The writer waits for a first line, then for enough to gather.
        wake = m_pendingEnds.empty() || (m_pending.size() < kGatherBytes && m_pending.size() + line.size() >= kGatherBytes);
        m_pending.append(line);
        m_pendingEnds.push_back(m_pending.size());
        m_bytes += line.size();
    }
    if (wake)
        m_changed.notify_one();
}

std::uint64_t LineOutput::unwrittenLines() const
{
    std::uint64_t lines = m_pendingEnds.size();
    if (m_writing)
        lines += static_cast<std::uint64_t>(
            m_batchEnds.end() - std::upper_bound(m_batchEnds.begin(), m_batchEnds.end(), m_batchDone));
    return lines;
}

void LineOutput::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stop || !m_pendingEnds.empty(); });
        m_changed.wait_for(lock, kGatherTime, [this] { return m_stop || m_pending.size() >= kGatherBytes; });
        if (m_stop)
            break;
        std::swap(m_batch, m_pending);
        std::swap(m_batchEnds, m_pendingEnds);
        m_pending.clear();
        m_pendingEnds.clear();
        m_batchDone = 0;
        m_writing = true;
        lock.unlock();
        std::size_t done = 0;
        int error = 0;
        while (done < m_batch.size()) {
            const ssize_t n = ::write(m_fd, m_batch.data() + done, m_batch.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                const std::lock_guard progress(m_mutex);
                m_batchDone = done;
            } else if (n < 0 && errno == EINTR) {
                // Woken to stop: the rest of the batch is not printed.
                const std::lock_guard check(m_mutex);
                if (m_stop)
                    break;
            } else {
                error = n < 0 ? errno : EIO;
                break;
            }
        }
        lock.lock();
        m_writing = false;
        m_bytes -= m_batch.size();
        if (error != 0 && !m_failedOnce) {
            m_failedOnce = true;
            m_error = error;
            m_pending.clear();
            m_pendingEnds.clear();
            m_bytes = 0;
            lock.unlock();
            m_failed(error);
            lock.lock();
        }
        // The reader is back: what was lost meanwhile is said once.
        if (m_pendingEnds.empty() && m_dropped > 0 && !m_failedOnce) {
            const std::uint64_t dropped = std::exchange(m_dropped, 0);
            if (m_noticeTo) {
                lock.unlock();
                reportDropped(dropped);
                lock.lock();
            } else {
                // Next in line here, past the bound: it is one short line.
                const std::string line = m_stallLine(dropped);
                m_pending.append(line);
                m_pendingEnds.push_back(m_pending.size());
                m_bytes += line.size();
            }
        }
        m_changed.notify_all();
    }
    m_done = true;
    m_changed.notify_all();
}

void LineOutput::finish(const std::function<bool()>& giveUp)
{
    if (!m_thread.joinable())
        return;
    std::unique_lock lock(m_mutex);
    while (!(m_pendingEnds.empty() && !m_writing) && !m_failedOnce && !giveUp())
        m_changed.wait_for(lock, kPollInterval);
    const std::uint64_t unprinted = m_dropped + (m_failedOnce ? 0 : unwrittenLines());
    m_dropped = 0;
    m_pending.clear();
    m_pendingEnds.clear();
    m_stop = true;
    m_changed.notify_all();
    // A write into a pipe nobody reads blocks until a signal cuts it short;
    // sent again until it lands, as it may come just before the write begins.
    while (!m_done) {
        ::pthread_kill(m_thread.native_handle(), kWakeSignal);
        m_changed.wait_for(lock, kPollInterval);
    }
    lock.unlock();
    m_thread.join();
    // Into this output itself there is no saying it any more.
    if (unprinted > 0 && !m_failedOnce && m_noticeTo)
        reportDropped(unprinted);
}

int LineOutput::error()
{
    const std::lock_guard lock(m_mutex);
    return m_error;
}

void LineOutput::reportDropped(std::uint64_t count) { m_noticeTo->put(m_stallLine(count)); }

}  // namespace nixa
