#include "decoder/log_cursor.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "decoder/beacon_layout.h"
#include "decoder/receive_instant.h"

namespace nixa {

namespace {

constexpr std::size_t kReadChunk = 256 * 1024;
constexpr std::size_t kFingerprintBytes = 4096;

}  // namespace

bool TakeTimestamp(RxTimeInForce& time, const std::uint8_t* frame, std::size_t length, const QTimeZone* zone)
{
    // In the text's room, once there is one.
    if (time.text ? !AssignTimestampText(*time.text, frame, length) : !(time.text = TimestampText(frame, length)))
        return false;
    if (zone)
        time.ms = ReceiveUtcMs(frame, length, *zone);
    return true;
}

KissLogCursor::KissLogCursor(std::uint64_t offset, RxTimeInForce time, std::optional<QTimeZone> zone)
    : m_deframer([](const std::uint8_t*, std::size_t) {}),  // every feed names its own sink
      m_time(std::move(time)),
      m_zone(std::move(zone)),
      m_readAt(offset)
{
    if (offset > 0) {
        m_base = offset - 1;
        m_deframer.feed(&FEND, 1);
    }
}

void KissLogCursor::takeOther(const std::uint8_t* frame, std::size_t length)
{
    if (m_times)
        TakeTimestamp(m_time, frame, length, m_zone ? &*m_zone : nullptr);
}

Result<KissLogCursor::Step> KissLogCursor::next(int fd, LogBeacon& beacon, std::uint64_t share)
{
    m_found = false;
    for (;;) {
        if (m_bufferAt < m_bufferEnd) {
            // One beacon at a time: the deframer stops after it.
            const auto found = [this](const std::uint8_t* frame, std::size_t length) {
                take(frame, length, [this](const LogBeacon&) {
                    m_found = true;
                    m_deframer.pause();
                });
            };
            m_bufferAt += m_deframer.feed(m_buffer.data() + m_bufferAt, m_bufferEnd - m_bufferAt, found);
            if (m_found) {
                m_found = false;
                beacon = m_beacon;
                return Step::Beacon;
            }
        }
        if (share == 0)
            return Step::ReadOn;
        m_buffer.resize(kReadChunk);
        const ssize_t n = ::pread(fd, m_buffer.data(), kReadChunk, static_cast<off_t>(m_readAt));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Fail(std::strerror(errno));
        }
        if (n == 0)
            return Step::Ended;
        m_bufferAt = 0;
        m_bufferEnd = static_cast<std::size_t>(n);
        m_readAt += static_cast<std::uint64_t>(n);
        share -= std::min(share, static_cast<std::uint64_t>(n));
    }
}

Result<std::uint64_t> LogFingerprint(int fd, std::uint64_t offset)
{
    const std::uint64_t from = offset > kFingerprintBytes ? offset - kFingerprintBytes : 0;
    std::uint8_t bytes[kFingerprintBytes];
    std::size_t have = 0;
    const auto want = static_cast<std::size_t>(offset - from);
    while (have < want) {
        const ssize_t n = ::pread(fd, bytes + have, want - have, static_cast<off_t>(from + have));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Fail(std::strerror(errno));
        if (n == 0)
            break;  // shorter than offset: another file, and its fingerprint differs
        have += static_cast<std::size_t>(n);
    }
    // FNV-1a over the bytes and how many there were.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    const auto mix = [&hash](std::uint8_t b) { hash = (hash ^ b) * 0x100000001b3ULL; };
    for (std::size_t i = 0; i < have; ++i)
        mix(bytes[i]);
    for (int i = 0; i < 8; ++i)
        mix(static_cast<std::uint8_t>(offset >> (8 * i)));
    return hash;
}

}  // namespace nixa
