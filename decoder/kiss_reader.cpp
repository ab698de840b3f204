#include "decoder/kiss_reader.h"

#include <cstdio>
#include <cstring>

#include "decoder/beacon_decoder.h"
#include "decoder/files.h"
#include "decoder/receive_instant.h"

namespace nixa {

namespace {

constexpr std::size_t kReadChunk = 1 << 20;

// The unescaped frames of one log, in bounded chunks.
KissReadResult ReadKissFrames(const std::string& path, const KissDeframer::FrameSink& take)
{
    KissDeframer deframer(take);
    const ChunkedRead read = ReadFileInChunks(path, kReadChunk, [&deframer](const std::uint8_t* bytes, std::size_t length) {
        deframer.feed(bytes, length);
    });
    deframer.finish();

    KissReadResult result;
    result.opened = read.opened;
    if (read.error != 0)
        result.error = FileError{path, read.error, std::strerror(read.error)};
    return result;
}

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
    return ReadKissFrames(path, [&store](const std::uint8_t* frame, std::size_t length) { TakeKissFrame(store, frame, length); });
}

KissReadResult ReadKissBeacons(std::string& rxTimeText, std::optional<std::int64_t>& rxMs, const QTimeZone* zone,
                               const std::string& path, const std::function<void(const RawBeacon& beacon)>& takeBeacon)
{
    return ReadKissFrames(path, [&](const std::uint8_t* frame, std::size_t length) {
        if (length == kBeaconLength) {
            takeBeacon(RawBeacon{frame, rxTimeText, rxMs});
        } else if (AssignTimestampText(rxTimeText, frame, length) && zone) {
            rxMs = ReceiveUtcMs(frame, length, *zone);
        }
    });
}

}  // namespace nixa
