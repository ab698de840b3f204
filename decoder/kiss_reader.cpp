#include "decoder/kiss_reader.h"

#include <cstdio>
#include <cstring>

#include "decoder/beacon_decoder.h"
#include "decoder/files.h"

namespace nixa {

namespace {

constexpr std::size_t kReadChunk = 1 << 20;

}  // namespace

void TakeKissFrame(BeaconStore& store, const std::uint8_t* frame, std::size_t length)
{
    if (length == kBeaconLength)
        DecodeBeacon(store, frame);
    else
        AssignTimestampText(store.RxTimeText, frame, length);
}

KissReadResult ReadKissFile(BeaconStore& store, const std::string& path)
{
    return ReadKissFile(store, path, [](BeaconStore&) {});
}

KissReadResult ReadKissFile(BeaconStore& store, const std::string& path,
                            const std::function<void(BeaconStore& store)>& afterChunk)
{
    KissDeframer deframer([&store](const std::uint8_t* frame, std::size_t length) { TakeKissFrame(store, frame, length); });
    const ChunkedRead read = ReadFileInChunks(path, kReadChunk, [&](const std::uint8_t* bytes, std::size_t length) {
        deframer.feed(bytes, length);
        afterChunk(store);
    });
    deframer.finish();
    afterChunk(store);

    KissReadResult result;
    result.opened = read.opened;
    if (read.error != 0)
        result.error = FileError{path, read.error, std::strerror(read.error)};
    return result;
}

}  // namespace nixa
