#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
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
    std::size_t feed(const std::uint8_t* data, std::size_t length);
    // Within the sink: feed returns after the FEND that closed this frame, the
    // bytes after it left for the caller to feed again.
    void pause() { m_paused = true; }
    // End of the stream: a last frame without its closing FEND still counts.
    void finish();
    // The bytes fed up to and including the last FEND, so every frame before
    // it has been handed on; within the sink, up to the FEND that closed the
    // frame handed on. Where a reader of a growing log goes on from.
    std::uint64_t settled() const { return m_settled; }

private:
    void keep(const std::uint8_t* begin, const std::uint8_t* end);
    void deliver();
    // A frame that lies whole in the bytes fed, nothing of it kept before.
    void deliverWhole(const std::uint8_t* begin, const std::uint8_t* end);

    FrameSink m_sink;
    std::vector<std::uint8_t> m_frame;  // escaped, as it came
    bool m_inFrame = false;
    bool m_overlong = false;  // the frame in progress is past the limit: its bytes are not kept
    bool m_paused = false;
    std::uint64_t m_fed = 0;
    std::uint64_t m_settled = 0;
};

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
