#pragma once

#include <QTimeZone>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/beacon_decoder.h"
#include "decoder/kiss_codec.h"
#include "decoder/result.h"

namespace nixa {

// The receive time in force in a log: that of the last timestamp frame, for
// every beacon after it until the next timestamp frame. Other frames leave it.
struct RxTimeInForce {
    std::optional<std::string> text;  // the frame's text; nothing before the first timestamp frame
    std::optional<std::int64_t> ms;   // its instant, for a cursor given a zone; nothing when the text holds no time

    std::string_view view() const { return text ? std::string_view(*text) : std::string_view(); }
};

// One frame of a log into the time in force: true for a timestamp frame, which
// replaces it (its instant read in the zone, when one is given); false for a
// beacon or any other frame, which leave it. The one rule every reader of
// logs follows.
bool TakeTimestamp(RxTimeInForce& time, const std::uint8_t* frame, std::size_t length, const QTimeZone* zone);

// A beacon as a cursor hands it on; its bytes and time hold until the cursor reads on.
struct LogBeacon {
    const std::uint8_t* bytes = nullptr;  // kBeaconLength bytes, the KISS command byte first
    const RxTimeInForce* time = nullptr;
    std::uint64_t end = 0;  // the offset just past its closing FEND

    RawBeacon raw() const { return RawBeacon{bytes, time->view(), time->ms}; }
};

// Reads the beacons of a KISS log forward from an offset, each with the receive
// time in force and where it ends: the one reader of logs, for the window, the
// exports, the archive's import and forwarding. Bytes are either fed to it
// (feed, finish) or read by it from a file, a beacon at a time (next).
class KissLogCursor {
public:
    using BeaconSink = std::function<void(const LogBeacon& beacon)>;

    // Past the start of the log a FEND is taken to stand just before offset,
    // so it may be a frame's closing FEND or the byte after it. time: what was
    // in force there. With a zone, each timestamp's instant is read too.
    explicit KissLogCursor(std::uint64_t offset = 0, RxTimeInForce time = {}, std::optional<QTimeZone> zone = std::nullopt);
    // Its deframer hands frames to this very object.
    KissLogCursor(const KissLogCursor&) = delete;
    KissLogCursor& operator=(const KissLogCursor&) = delete;

    // The log's bytes from where the cursor stands, as they come. The sink is
    // called directly, so a reader's loop over millions of beacons makes no
    // type-erased call per beacon.
    template <typename Sink>
    void feed(const std::uint8_t* bytes, std::size_t length, Sink&& sink)
    {
        m_deframer.feed(bytes, length, [&](const std::uint8_t* frame, std::size_t n) { take(frame, n, sink); });
    }
    // The end of the log: a last frame without its closing FEND counts.
    template <typename Sink>
    void finish(Sink&& sink)
    {
        m_deframer.finish([&](const std::uint8_t* frame, std::size_t n) { take(frame, n, sink); });
    }

    enum class Step {
        Beacon,  // one more beacon, its closing FEND in the file
        Ended,   // none more yet; call again when the file has grown
        ReadOn,  // this call read its share without one; call again later
    };
    // The next beacon of the file from where the cursor stands, read with pread
    // in bounded chunks; at most `share` bytes a call, so a long stretch without
    // beacons leaves room between calls. Bytes read ahead are kept for the next call.
    Result<Step> next(int fd, LogBeacon& beacon, std::uint64_t share = kReadShare);

    // Just past the last FEND taken: every beacon before it handed on. Where a
    // reader goes on from.
    std::uint64_t settled() const { return m_base + m_deframer.settled(); }
    const RxTimeInForce& time() const { return m_time; }

    // From here on timestamp frames are passed over and every beacon has the
    // time the cursor was given: for a reader that never shows one.
    void leaveTimesOut() { m_times = false; }

    static constexpr std::uint64_t kReadShare = 8 * 1024 * 1024;

private:
    template <typename Sink>
    void take(const std::uint8_t* frame, std::size_t length, Sink&& sink)
    {
        if (length != kBeaconLength) {
            takeOther(frame, length);
            return;
        }
        m_beacon = LogBeacon{frame, &m_time, settled()};
        sink(static_cast<const LogBeacon&>(m_beacon));
    }
    void takeOther(const std::uint8_t* frame, std::size_t length);

    std::uint64_t m_base = 0;  // the file offset of the deframer's first byte
    KissDeframer m_deframer;
    RxTimeInForce m_time;
    std::optional<QTimeZone> m_zone;
    bool m_times = true;
    bool m_found = false;
    LogBeacon m_beacon;

    // Reading on its own: bytes read and not yet fed.
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_bufferAt = 0;
    std::size_t m_bufferEnd = 0;
    std::uint64_t m_readAt = 0;  // the file offset of the next read
};

// A fingerprint of the bytes of the file before offset (the last 4 KiB of
// them): whether a file is still the log a position in it was saved for.
Result<std::uint64_t> LogFingerprint(int fd, std::uint64_t offset);

}  // namespace nixa
