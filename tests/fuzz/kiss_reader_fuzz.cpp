// Arbitrary bytes through the KISS log reader and the beacon decoder, checked
// against a plain reference deframer. Build with -DNIXA_FUZZ=ON (clang) and see
// tests/fuzz/run-fuzz.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "decoder/beacon_decoder.h"
#include "decoder/kiss_reader.h"
#include "decoder/value_text.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void Check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// Loops over every byte of a stretched input: coverage hooks there would slow the fuzzer down a hundredfold.
#define NIXA_UNCOVERED __attribute__((no_sanitize("coverage")))

// Every FEND ends a frame; bytes before the first FEND, empty frames and frames
// longer than the limit once unescaped count for nothing.
NIXA_UNCOVERED std::vector<Bytes> ReferenceFrames(const std::uint8_t* data, std::size_t size)
{
    std::vector<Bytes> frames;
    std::size_t i = 0;
    while (i < size && data[i] != nixa::FEND)
        ++i;
    while (i < size) {
        // data[i] is a FEND; the frame runs to the next one or to the end.
        std::size_t end = i + 1;
        while (end < size && data[end] != nixa::FEND)
            ++end;
        Bytes frame(end - i - 1);
        std::size_t n = 0;
        for (std::size_t k = i + 1; k < end; ++k) {
            if (data[k] == nixa::FESC && k + 1 < end && (data[k + 1] == nixa::TFEND || data[k + 1] == nixa::TFESC))
                frame[n++] = data[++k] == nixa::TFEND ? nixa::FEND : nixa::FESC;
            else
                frame[n++] = data[k];
        }
        frame.resize(n);
        if (n > 0 && n <= nixa::kMaxKissFrameLength)
            frames.push_back(std::move(frame));
        i = end;
    }
    return frames;
}

bool SameRecord(const nixa::BeaconFrame& a, const nixa::BeaconFrame& b)
{
    return a.Value == b.Value && a.Path.view() == b.Path.view() && a.RxTime.view() == b.RxTime.view() &&
           a.BeaconText.view() == b.BeaconText.view() && a.ObcSeconds == b.ObcSeconds;
}

std::uint32_t FileCheckHash(const std::uint8_t* data, std::size_t size)
{
    std::uint32_t hash = 2166136261u;  // FNV-1a
    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 16777619u;
    return hash;
}

// The same bytes as a file, without touching the disk.
std::string MemoryFilePath(const std::uint8_t* data, std::size_t size)
{
    static const int fd = memfd_create("kiss", MFD_CLOEXEC);
    Check(fd >= 0, "memfd_create");
    Check(ftruncate(fd, 0) == 0, "ftruncate");
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        Check(n > 0, "pwrite");
        done += static_cast<std::size_t>(n);
    }
    return "/proc/self/fd/" + std::to_string(fd);
}

struct Input {
    Bytes bytes;
    std::size_t filler = 0;  // bytes put before the fuzzer's own
};

// One input in 32 goes behind an opening FEND and nearly a frame's worth of
// filler, plain or escaped, so its first frame ends close to the length limit.
NIXA_UNCOVERED Input Stretched(const std::uint8_t* data, std::size_t size)
{
    if (size < 2 || data[0] % 32 != 0)
        return {Bytes(data, data + size), 0};
    const std::size_t fill = nixa::kMaxKissFrameLength - 128 + (data[1] >> 1);
    const bool escaped = data[1] & 1;
    Input input{Bytes(1 + (escaped ? 2 : 1) * fill + size - 2), 1 + (escaped ? 2 : 1) * fill};
    std::uint8_t* out = input.bytes.data();
    *out++ = nixa::FEND;
    for (std::size_t i = 0; i < fill; ++i) {
        if (escaped) {
            *out++ = nixa::FESC;
            *out++ = nixa::TFEND;
        } else {
            *out++ = 0x41;
        }
    }
    std::memcpy(out, data + 2, size - 2);
    return input;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* rawData, std::size_t rawSize)
{
    const Input input = Stretched(rawData, rawSize);
    const std::uint8_t* data = input.bytes.data();
    const std::size_t size = input.bytes.size();
    const std::vector<Bytes> expected = ReferenceFrames(data, size);

    // Fed in small pieces, so frames and escape pairs straddle the chunk edges.
    // Kept between runs, as the window keeps its store between batches; a block
    // of records costs ASan a fresh mapping each time otherwise.
    static nixa::BeaconStore store, fromFile;
    store.ResetChannels();
    store.RxTimeText = "before";
    std::size_t delivered = 0;
    int beacons = 0;
    nixa::KissDeframer deframer([&](const std::uint8_t* frame, std::size_t length) {
        Check(length > 0, "empty frame delivered");
        Check(delivered < expected.size() && std::equal(frame, frame + length, expected[delivered].begin(), expected[delivered].end()),
              "frame differs from the reference");
        ++delivered;
        const auto text = nixa::TimestampText(frame, length);
        Check(!text || text->size() <= 19, "timestamp text longer than 19");
        Check(!text || length != nixa::kBeaconLength, "a beacon taken as a timestamp");
        nixa::TakeKissFrame(store, frame, length);
        if (length == nixa::kBeaconLength) {
            ++beacons;
            const nixa::BeaconFrame& record = store.Frame(store.FrameCount());
            Check(record.RxTime.view() == std::string_view(store.RxTimeText).substr(0, 19), "receive time");
            for (int channel = 0; channel < nixa::kChannelCount; ++channel)
                Check(!nixa::DisplayText(channel, record.Value[static_cast<std::size_t>(channel)], '.').empty(), "value text");
            (void)nixa::ObcToDate(record.ObcSeconds);
        } else if (text) {
            Check(store.RxTimeText == *text, "receive time text not taken");
        }
    });
    const std::size_t piece = rawSize ? 1 + rawData[0] % 97 : 1;
    deframer.feed(data, input.filler);
    for (std::size_t at = input.filler; at < size; at += piece)
        deframer.feed(data + at, std::min(piece, size - at));
    deframer.finish();

    Check(delivered == expected.size(), "frames missing against the reference");
    Check(store.FrameCount() == beacons, "FrameCount is not the number of 82-byte frames");

    // The reader, on the same bytes as a file, finds the same records. Its 1 MiB
    // read buffer costs ASan an mmap per call, so only one input in sixteen goes
    // this way, chosen by its bytes so that a saved input replays alike.
    if (FileCheckHash(rawData, rawSize) % 16 != 0)
        return 0;
    fromFile.ResetChannels();
    fromFile.RxTimeText = "before";
    const nixa::KissReadResult result = nixa::ReadKissFile(fromFile, MemoryFilePath(data, size));
    Check(result.opened && !result.error, "reading the file failed");
    Check(fromFile.FrameCount() == store.FrameCount(), "file and stream give different counts");
    for (int n = 1; n <= store.FrameCount(); ++n)
        Check(SameRecord(fromFile.Frame(n), store.Frame(n)), "file and stream give different records");
    Check(fromFile.RxTimeText == store.RxTimeText, "file and stream give different receive times");
    return 0;
}
