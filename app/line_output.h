#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace nixa {

// nixa-receive's standard output and standard error, each written by a thread
// of its own so that a reader that stalls never holds up reception or the
// record log: lines wait in a bounded buffer, and while it is full new lines
// are dropped and counted. Once the reader takes lines again (and at the end)
// the count is said: "standard output stalled: 1,204 lines not printed".
class LineOutput {
public:
    static constexpr std::size_t kDefaultBufferBytes = 1024 * 1024;

    // The line that says how many lines a stall cost, with its line end.
    using StallLine = std::function<std::string(std::uint64_t lost)>;

    // failed: called on the writing thread at the first failed write, with its
    // errno. The stall's line goes to noticeTo, or without one into this output
    // itself once its reader is back (at the end, not when it is still stalled).
    LineOutput(int fd, std::function<void(int error)> failed, StallLine stallLine, LineOutput* noticeTo = nullptr,
               std::size_t bufferBytes = kDefaultBufferBytes);
    ~LineOutput();
    LineOutput(const LineOutput&) = delete;
    LineOutput& operator=(const LineOutput&) = delete;

    void put(std::string_view line);
    // Waits until every line is written, or the output failed, or giveUp
    // (asked every few milliseconds) says so; then ends the writing thread,
    // even from inside a write that blocks, and says what was not printed.
    void finish(const std::function<bool()>& giveUp);
    // The errno of the first failed write, 0 while there is none.
    int error();

private:
    void run();
    // Lines waiting, or in the batch and not written whole; under the lock.
    std::uint64_t unwrittenLines() const;
    void reportDropped(std::uint64_t count);

    int m_fd;
    std::function<void(int)> m_failed;
    StallLine m_stallLine;
    LineOutput* m_noticeTo;
    std::size_t m_bufferBytes;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Lines wait one after another in one text, with where each ends; the
    // writer takes all that wait at once and writes them in one go.
    std::string m_pending;
    std::vector<std::size_t> m_pendingEnds;
    std::string m_batch;
    std::vector<std::size_t> m_batchEnds;
    std::size_t m_batchDone = 0;  // bytes of the batch written so far
    std::size_t m_bytes = 0;      // waiting or in the writer's hands
    std::uint64_t m_dropped = 0;
    bool m_writing = false;  // a batch is in the writer's hands
    bool m_failedOnce = false;
    int m_error = 0;
    bool m_stop = false;
    bool m_done = false;  // the thread has left its loop
    std::thread m_thread;
};

// "1,204": the counts in messages, grouped by commas whatever the locale.
std::string GroupedNumber(std::uint64_t number);

}  // namespace nixa
