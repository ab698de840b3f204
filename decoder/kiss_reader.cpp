#include "decoder/kiss_reader.h"

#include <cstdio>
#include <cstring>

#include "decoder/beacon_decoder.h"
#include "decoder/files.h"
#include "decoder/log_cursor.h"

namespace nixa {

KissReadResult LogReadEnd(const std::string& path, const ChunkedRead& read)
{
    KissReadResult result;
    result.opened = read.opened;
    if (read.error != 0)
        result.error = FileError{path, read.error, std::strerror(read.error)};
    return result;
}

void TakeKissFrame(BeaconStore& store, const std::uint8_t* frame, std::size_t length)
{
    if (length == kBeaconLength)
        DecodeBeacon(store, frame);
    else
        AssignTimestampText(store.RxTimeText, frame, length);
}

KissReadResult ReadKissFile(BeaconStore& store, const std::string& path)
{
    RxTimeInForce time;
    if (!store.RxTimeText.empty())
        time.text = std::move(store.RxTimeText);
    KissLogCursor cursor(0, std::move(time));
    const auto take = [&store](const LogBeacon& beacon) { DecodeBeacon(store.Frames.append(), beacon.raw()); };
    const ChunkedRead read = ReadFileInChunks(
        path, kLogReadChunk, [&](const std::uint8_t* bytes, std::size_t length) { cursor.feed(bytes, length, take); },
        FileKinds::Logs);
    cursor.finish(take);
    store.RxTimeText = cursor.time().text.value_or(std::string());
    return LogReadEnd(path, read);
}

}  // namespace nixa
