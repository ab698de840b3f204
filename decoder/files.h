#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace nixa {

// Not a Result: a read that stopped early has still handed its chunks on, and
// callers tell the cases apart by the errno.
struct ChunkedRead {
    bool opened = false;  // false: nothing was read
    int error = 0;        // errno of the failed open or of the read that stopped early; 0 at the end of the file
};

// The files a reader takes; it refuses any other as not opened.
enum class FileKinds {
    AllButFolders,  // a folder: EISDIR; a named pipe without a writer reads as empty
    RegularOnly,    // a folder: EISDIR, a pipe, device or socket: EINVAL
    Logs,           // as AllButFolders, but a named pipe waits for its writer, as cat does
};

// Reads the file from start to end and hands it to the sink in chunks of at
// most chunkSize bytes. A named pipe that nobody writes into reads as empty
// instead of holding up the caller, but for Logs: a log's pipe is read as cat
// reads it, so its caller must be able to wait (a thread of its own). With maxBytes, reading stops with EFBIG
// once more than that many bytes came (an endless device such as /dev/zero).
ChunkedRead ReadFileInChunks(const std::string& path, std::size_t chunkSize,
                             const std::function<void(const std::uint8_t* bytes, std::size_t length)>& sink,
                             FileKinds kinds = FileKinds::AllButFolders, std::uint64_t maxBytes = 0);

// True when both paths name one existing file, under whatever spelling.
bool IsSameFile(const std::string& a, const std::string& b);

// The path from the root, the current folder put in front of a relative one,
// with "." and "name/.." taken out by their text (as the window's file names
// are); the path as given when there is no current folder.
std::string AbsolutePath(const std::string& path);

// Makes the folder that is to hold `file`, with the folders above it. A
// failure is left to show when the file is written.
void MakeFolderFor(const std::string& file);

}  // namespace nixa
