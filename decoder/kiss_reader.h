#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "decoder/frame_store.h"

namespace nixa {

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

    void feed(const std::uint8_t* data, std::size_t length);
    // End of the stream: a last frame without its closing FEND still counts.
    void finish();

private:
    void keep(const std::uint8_t* begin, const std::uint8_t* end);
    void deliver();

    FrameSink m_sink;
    std::vector<std::uint8_t> m_frame;  // escaped, as it came
    bool m_inFrame = false;
    bool m_overlong = false;  // the frame in progress is past the limit: its bytes are not kept
};

// Undoes KISS escaping in place and returns the new length. An FESC before any
// byte other than TFEND or TFESC, or at the very end, stays as it is.
std::size_t UnescapeKiss(std::uint8_t* frame, std::size_t length);

// The receive time text of a timestamp frame, or nothing when the frame is none.
std::optional<std::string> TimestampText(const std::uint8_t* frame, std::size_t length);

// One unescaped frame into the store: a beacon is decoded, a timestamp frame
// becomes the receive time of the beacons after it, anything else is ignored.
void TakeKissFrame(BeaconStore& store, const std::uint8_t* frame, std::size_t length);

struct FileError {
    std::string path;
    int number = 0;           // the system's error number
    std::string description;  // the system's text for it
};

// "The following error with <path> occured: ", then the number and description on lines of their own.
std::string OpenErrorText(const FileError& error);

struct KissReadResult {
    bool opened = false;             // false: nothing was read
    std::optional<FileError> error;  // why it could not be opened, or why reading stopped early
};

// Reads one KISS log in bounded chunks and appends its beacons to the store.
KissReadResult ReadKissFile(BeaconStore& store, const std::string& path);

// The same, handing the store to afterChunk after each chunk and at the end:
// a caller that takes the new records there and empties the store decodes a
// log of any size in the memory of one chunk's records.
KissReadResult ReadKissFile(BeaconStore& store, const std::string& path,
                            const std::function<void(BeaconStore& store)>& afterChunk);

}  // namespace nixa
