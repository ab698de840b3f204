#pragma once

#include <QTimeZone>

#include <cstdint>
#include <optional>
#include <string>

#include "decoder/beacon_decoder.h"
#include "decoder/files.h"
#include "decoder/frame_store.h"
#include "decoder/kiss_codec.h"
#include "decoder/log_cursor.h"

namespace nixa {

// One unescaped frame into the store: a beacon is decoded, a timestamp frame
// becomes the receive time of the beacons after it, anything else is ignored.
void TakeKissFrame(BeaconStore& store, const std::uint8_t* frame, std::size_t length);

struct FileError {
    std::string path;
    int number = 0;           // the system's error number
    std::string description;  // the system's text for it
};

// Not a Result: a read that stopped early has still added what it read, and
// the caller words an open that failed apart from a read cut short.
struct KissReadResult {
    bool opened = false;             // false: nothing was read
    std::optional<FileError> error;  // why it could not be opened, or why reading stopped early
};

// Reads one KISS log in bounded chunks and appends its beacons to the store.
KissReadResult ReadKissFile(BeaconStore& store, const std::string& path);

// How a read of one log through a cursor ended.
KissReadResult LogReadEnd(const std::string& path, const ChunkedRead& read);

inline constexpr std::size_t kLogReadChunk = 256 * 1024;

// The beacons of one KISS log without a store: each is handed to takeBeacon
// (a callable taking const RawBeacon&) as it is read, undecoded, so that a log
// of any size takes the memory of one read chunk and a caller decodes only
// what it needs. rxTimeText is the receive time in force, carried from one log
// of a batch to the next; with a zone, rxMs its instant as ReceiveUtcMs reads
// it, carried alike.
// A named pipe is waited on for its writer (FileKinds::Logs); a second look at
// the same files takes FileKinds::AllButFolders, as a pipe's bytes are gone.
// RxTimes::LeftOut: a reader that never shows a receive time is spared making
// one; its beacons keep the time they were given.
enum class RxTimes { Read, LeftOut };
template <typename Take>
KissReadResult ReadKissBeacons(std::string& rxTimeText, std::optional<std::int64_t>& rxMs, const QTimeZone* zone,
                               const std::string& path, Take&& takeBeacon, FileKinds kinds = FileKinds::Logs,
                               RxTimes times = RxTimes::Read)
{
    RxTimeInForce time;
    if (!rxTimeText.empty())
        time.text = std::move(rxTimeText);
    time.ms = rxMs;
    KissLogCursor cursor(0, std::move(time), zone ? std::optional<QTimeZone>(*zone) : std::nullopt);
    if (times == RxTimes::LeftOut)
        cursor.leaveTimesOut();
    const auto take = [&takeBeacon](const LogBeacon& beacon) { takeBeacon(beacon.raw()); };
    const ChunkedRead read = ReadFileInChunks(
        path, kLogReadChunk, [&](const std::uint8_t* bytes, std::size_t length) { cursor.feed(bytes, length, take); }, kinds);
    cursor.finish(take);
    rxTimeText = cursor.time().text.value_or(std::string());
    rxMs = cursor.time().ms;
    return LogReadEnd(path, read);
}

}  // namespace nixa
