#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace nixa {

// The KISS byte stream both ways: its constants, the deframer, escaping and
// unescaping, and the time frame.

inline constexpr std::uint8_t FEND = 0xC0;   // frame delimiter
inline constexpr std::uint8_t FESC = 0xDB;   // escape
inline constexpr std::uint8_t TFEND = 0xDC;  // after FESC: a FEND data byte
inline constexpr std::uint8_t TFESC = 0xDD;  // after FESC: a FESC data byte

// No real frame comes near this; a longer one is dropped, so that a broken or
// hostile stream without FENDs cannot make a reader hold more.
inline constexpr std::size_t kMaxKissFrameLength = 64 * 1024;  // unescaped, command byte included

// Splits a KISS byte stream into unescaped frames. Every FEND ends the frame in
// progress and begins the next; bytes before the first FEND belong to no frame.
// A frame longer than kMaxKissFrameLength is dropped and reading goes on at the
// next FEND; memory stays bounded whatever the input.
class KissDeframer {
public:
    using FrameSink = std::function<void(const std::uint8_t* frame, std::size_t length)>;

    explicit KissDeframer(FrameSink sink) : m_sink(std::move(sink)) {}

    // The bytes taken: all of them, unless the sink paused.
    std::size_t feed(const std::uint8_t* data, std::size_t length) { return feed(data, length, m_sink); }
    // The same into a sink given here, called directly: a reader's hot loop
    // pays for no type-erased call per frame.
    template <typename Sink>
    std::size_t feed(const std::uint8_t* data, std::size_t length, Sink&& sink);
    // Within the sink: feed returns after the FEND that closed this frame, the
    // bytes after it left for the caller to feed again.
    void pause() { m_paused = true; }
    // End of the stream: a last frame without its closing FEND still counts.
    void finish() { finish(m_sink); }
    template <typename Sink>
    void finish(Sink&& sink)
    {
        if (m_inFrame)
            deliver(sink);
        m_inFrame = false;
    }
    // The bytes fed up to and including the last FEND, so every frame before
    // it has been handed on; within the sink, up to the FEND that closed the
    // frame handed on. Where a reader of a growing log goes on from.
    std::uint64_t settled() const { return m_settled; }

private:
    // An unescaped byte takes at most two in the stream, so a frame with more
    // escaped bytes than this is longer than the limit whatever its escapes.
    static constexpr std::size_t kMaxEscapedLength = 2 * kMaxKissFrameLength;

    void keep(const std::uint8_t* begin, const std::uint8_t* end);
    // The kept frame unescaped, or nothing when it is empty or too long; the room cleared after the sink.
    std::size_t unescapeKept();
    void clearKept();
    template <typename Sink>
    void deliver(Sink& sink)
    {
        if (const std::size_t length = unescapeKept())
            sink(m_frame.data(), length);
        clearKept();
    }
    // A frame that lies whole in the bytes fed, nothing of it kept before.
    template <typename Sink>
    void deliverWhole(const std::uint8_t* begin, const std::uint8_t* end, Sink& sink);

    FrameSink m_sink;
    std::vector<std::uint8_t> m_frame;  // escaped, as it came
    bool m_inFrame = false;
    bool m_overlong = false;  // the frame in progress is past the limit: its bytes are not kept
    bool m_paused = false;
    std::uint64_t m_fed = 0;
    std::uint64_t m_settled = 0;
};

template <typename Sink>
std::size_t KissDeframer::feed(const std::uint8_t* data, std::size_t length, Sink&& sink)
{
    const std::uint8_t* p = data;
    const std::uint8_t* end = data + length;
    const std::uint64_t fedBefore = m_fed;
    m_fed += length;
    while (p < end) {
        const auto* fend = static_cast<const std::uint8_t*>(std::memchr(p, FEND, static_cast<std::size_t>(end - p)));
        if (fend)
            m_settled = fedBefore + static_cast<std::uint64_t>(fend + 1 - data);
        if (!m_inFrame) {
            if (!fend)
                return length;  // stray bytes before the first FEND
            m_inFrame = true;
            p = fend + 1;
            continue;
        }
        if (!fend) {
            keep(p, end);
            return length;
        }
        if (m_frame.empty() && !m_overlong) {
            deliverWhole(p, fend, sink);
        } else {
            keep(p, fend);
            deliver(sink);
        }
        p = fend + 1;
        if (m_paused) {
            m_paused = false;
            const auto taken = static_cast<std::size_t>(p - data);
            m_fed = fedBefore + taken;
            return taken;
        }
    }
    return length;
}

template <typename Sink>
void KissDeframer::deliverWhole(const std::uint8_t* begin, const std::uint8_t* end, Sink& sink)
{
    // Most frames hold no escape: those go to the sink from where they lie.
    const auto length = static_cast<std::size_t>(end - begin);
    if (length == 0 || length > kMaxEscapedLength)
        return;
    if (std::memchr(begin, FESC, length)) {
        m_frame.assign(begin, end);
        deliver(sink);
    } else if (length <= kMaxKissFrameLength) {
        sink(begin, length);
    }
}

// Undoes KISS escaping in place and returns the new length. An FESC before any
// byte other than TFEND or TFESC, or at the very end, stays as it is.
std::size_t UnescapeKiss(std::uint8_t* frame, std::size_t length);

// A 9-byte time frame: command byte 0x09, then milliseconds since 1970-01-01
// 00:00:00 UTC, big-endian.
inline constexpr std::uint8_t kTimeCommand = 0x09;
inline constexpr std::size_t kTimeFrameLength = 9;
using TimeFrame = std::array<std::uint8_t, kTimeFrameLength>;
TimeFrame MakeTimeFrame(std::int64_t msSinceEpoch);
// The milliseconds of a time frame; nothing for another frame, or for an
// instant past what a yyyy-mm-dd text can hold.
std::optional<std::int64_t> TimeFrameMs(const std::uint8_t* frame, std::size_t length);

// FEND, the frame KISS-escaped, FEND: one frame as a log holds it.
void AppendKissFrame(std::string& out, const std::uint8_t* frame, std::size_t length);

// The receive time text of a timestamp frame (a time frame, or text holding a
// year), or nothing when the frame is none.
std::optional<std::string> TimestampText(const std::uint8_t* frame, std::size_t length);
// The same into text, whose room is reused; false, and text untouched, when the frame is none.
bool AssignTimestampText(std::string& text, const std::uint8_t* frame, std::size_t length);

}  // namespace nixa
