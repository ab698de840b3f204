#pragma once

#include <optional>
#include <string>

#include "decoder/frame_store.h"
#include "decoder/kiss_codec.h"

namespace nixa {

// One unescaped frame into the store: a beacon is decoded, a timestamp frame
// becomes the receive time of the beacons after it, anything else is ignored.
void TakeKissFrame(BeaconStore& store, const std::uint8_t* frame, std::size_t length);

struct FileError {
    std::string path;
    int number = 0;           // the system's error number
    std::string description;  // the system's text for it
};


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
