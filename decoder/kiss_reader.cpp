#include "decoder/kiss_reader.h"

#include <cstdio>
#include <cstring>

#include "decoder/beacon_decoder.h"
#include "decoder/files.h"
#include "decoder/log_cursor.h"

namespace nixa {

namespace {

constexpr std::size_t kReadChunk = 1 << 20;

// The beacons of one log through the one log reader, in bounded chunks; with
// a zone, each with the instant of its receive time.
KissReadResult ReadLogBeacons(std::string& rxTimeText, std::optional<std::int64_t>& rxMs, const QTimeZone* zone,
                              const std::string& path, const KissLogCursor::BeaconSink& take)
{
    RxTimeInForce time;
    if (!rxTimeText.empty())
        time.text = std::move(rxTimeText);
    time.ms = rxMs;
    KissLogCursor cursor(0, std::move(time), zone ? std::optional<QTimeZone>(*zone) : std::nullopt);
    const ChunkedRead read = ReadFileInChunks(path, kReadChunk, [&](const std::uint8_t* bytes, std::size_t length) {
        cursor.feed(bytes, length, take);
    });
    cursor.finish(take);
    rxTimeText = cursor.time().text.value_or(std::string());
    rxMs = cursor.time().ms;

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
    std::optional<std::int64_t> noInstant;  // the window keeps the texts
    return ReadLogBeacons(store.RxTimeText, noInstant, nullptr, path,
                          [&store](const LogBeacon& beacon) { DecodeBeacon(store.Frames.append(), beacon.raw()); });
}

KissReadResult ReadKissBeacons(std::string& rxTimeText, std::optional<std::int64_t>& rxMs, const QTimeZone* zone,
                               const std::string& path, const std::function<void(const RawBeacon& beacon)>& takeBeacon)
{
    return ReadLogBeacons(rxTimeText, rxMs, zone, path, [&takeBeacon](const LogBeacon& beacon) { takeBeacon(beacon.raw()); });
}

}  // namespace nixa
