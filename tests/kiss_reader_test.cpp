/*
 * Tests the path from recorded KISS bytes to decoded beacons. A deframer cuts a stream into frames
 * at FEND bytes and unescapes them; time frames and text stamps give a receive time; a log cursor
 * carries that time on to the beacons after it; and the file readers fill a BeaconStore or hand on
 * raw beacons. Most stream tests feed the same bytes whole, in small pieces and byte by byte, and
 * expect the same frames, so that any state kept between feed calls is exercised. The later tests
 * check that the two file readers agree record by record, and what they report for files that
 * cannot be opened.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "decoder/kiss_reader.h"
#include "decoder/log_cursor.h"
#include "decoder/receive_instant.h"
#include "decoder/receive_time.h"
#include "tests/support/fixtures.h"

namespace nixa {
namespace {

using test::Beacon;
using test::Bytes;
using test::KissFrame;
using test::FromText;
using test::MillisecondFrame;
using test::operator+;
using test::TimestampFrame;
using test::WriteFile;

// Collects every frame the deframer hands to its callback while the stream is fed in pieces of
// pieceSize bytes, 1 MiB by default, so most streams go in as one piece. For example, 7 bytes with
// pieceSize 3 go in as 3, 3 and 1 bytes. finish() runs after the last piece, so a trailing frame
// without its closing FEND is still handed on, as the 'no closing FEND' row expects.
std::vector<Bytes> Frames(const Bytes& stream, std::size_t pieceSize = 1 << 20)
{
    std::vector<Bytes> frames;
    KissDeframer deframer([&](const std::uint8_t* f, std::size_t n) { frames.emplace_back(f, f + n); });
    // Fed in pieces, as a file arrives in chunks: frames may straddle them.
    for (std::size_t at = 0; at < stream.size(); at += pieceSize)
        deframer.feed(stream.data() + at, std::min(pieceSize, stream.size() - at));
    deframer.finish();
    return frames;
}

TEST(KissDeframer, SplitsAtEveryFend)
{
    const Bytes d1{0x00, 0x11}, d2{0x00, 0x22};
    const struct {
        const char* name;
        Bytes stream;
        std::vector<Bytes> frames;
    } rows[] = {
        {"two frames", {0xC0, 0x00, 0x11, 0xC0, 0xC0, 0x00, 0x22, 0xC0}, {d1, d2}},
        {"shared FEND", {0xC0, 0x00, 0x11, 0xC0, 0x00, 0x22, 0xC0}, {d1, d2}},
        {"doubled FEND before", {0xC0, 0xC0, 0x00, 0x11, 0xC0}, {d1}},
        {"stray bytes first", {0x41, 0x42, 0xC0, 0x00, 0x11, 0xC0}, {d1}},
        {"no closing FEND", {0xC0, 0x00, 0x11}, {d1}},
        {"empty stream", {}, {}},
        {"no FEND at all", {0x00, 0x11, 0x22}, {}},
        {"FENDs only", {0xC0, 0xC0, 0xC0}, {}},
        {"escaped FEND is data", {0xC0, 0x00, 0xDB, 0xDC, 0xC0}, {{0x00, 0xC0}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Frames(row.stream), row.frames);
        // Byte by byte, every frame and every escape pair is split across calls, and the frames
        // must come out the same as when the stream is fed whole.
        EXPECT_EQ(Frames(row.stream, 1), row.frames);
    }
}

// Where a reader of a growing log goes on from: past the FEND that closed
// each frame as it is handed on, and past the last FEND after all, whatever
// the pieces; a last frame without its FEND leaves it where it was.
TEST(KissDeframer, SettledIsPastTheFendThatClosedTheFrame)
{
    // Traced: the stray 0x41 comes first, then FEND at index 1, frame 00 11 closed by FEND at 4
    // (settled 5), FEND at 5, frame 00 22 closed by FEND at 8 (settled 9), and 00 33 with no
    // closing FEND. That last frame arrives only at finish(), with settled still 9.
    const Bytes stream{0x41, 0xC0, 0x00, 0x11, 0xC0, 0xC0, 0x00, 0x22, 0xC0, 0x00, 0x33};
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, stream.size()}) {
        SCOPED_TRACE(piece);
        std::vector<std::uint64_t> atFrames;
        // The callback reads settled() while a frame is being handed on, so the recorded values
        // are the positions at each delivery.
        KissDeframer deframer([&](const std::uint8_t*, std::size_t) { atFrames.push_back(deframer.settled()); });
        for (std::size_t at = 0; at < stream.size(); at += piece)
            deframer.feed(stream.data() + at, std::min(piece, stream.size() - at));
        EXPECT_EQ(deframer.settled(), 9u);
        deframer.finish();
        EXPECT_EQ(atFrames, (std::vector<std::uint64_t>{5, 9, 9}));
    }
}

TEST(KissDeframer, DropsAFrameOverTheLimitAndGoesOnAtTheNextFend)
{
    const Bytes next{0x00, 0x11};
    // The limit counts frame bytes: exactly kMaxKissFrameLength passes, and one byte more drops
    // the whole frame.
    const Bytes atLimit(kMaxKissFrameLength, 0x41), overLimit(kMaxKissFrameLength + 1, 0x41);
    // Every byte escaped: twice as long in the stream, the same length as a frame.
    const Bytes escapedAtLimit(kMaxKissFrameLength, FEND), escapedOverLimit(kMaxKissFrameLength + 1, FESC);
    const struct {
        const char* name;
        Bytes stream;
        std::vector<Bytes> frames;
    } rows[] = {
        {"at the limit", KissFrame(atLimit) + KissFrame(next), {atLimit, next}},
        {"one byte over", KissFrame(overLimit) + KissFrame(next), {next}},
        {"at the limit, all escaped", KissFrame(escapedAtLimit) + KissFrame(next), {escapedAtLimit, next}},
        {"one byte over, all escaped", KissFrame(escapedOverLimit) + KissFrame(next), {next}},
        {"its closing FEND opens the next", Bytes{FEND} + overLimit + Bytes{FEND} + next + Bytes{FEND}, {next}},
        {"over the limit at the end", KissFrame(next) + Bytes{FEND} + overLimit, {next}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Frames(row.stream), row.frames);
        EXPECT_EQ(Frames(row.stream, 1), row.frames);
        // Pieces of 4093 bytes put piece boundaries at places inside the oversized frame other
        // than those of the whole or byte-by-byte runs.
        EXPECT_EQ(Frames(row.stream, 4093), row.frames);
    }
}

TEST(UnescapeKiss, UndoesOnlyTheTwoEscapePairs)
{
    const struct {
        Bytes in, out;
    } rows[] = {
        {{0xDB, 0xDC}, {0xC0}},
        {{0xDB, 0xDD}, {0xDB}},
        {{0xDB, 0xDD, 0xDC}, {0xDB, 0xDC}},  // the scan goes on behind a pair
        {{0xDB, 0x41}, {0xDB, 0x41}},
        {{0x41, 0xDB}, {0x41, 0xDB}},        // FESC at the end stays
        {{0xDB, 0xDB, 0xDC}, {0xDB, 0xC0}},
    };
    // Each row is taken by copy because UnescapeKiss rewrites its buffer in place and returns the
    // new length, which the vector is then cut to. Example: DB DB DC gives DB C0, since the first
    // DB is followed by DB, which makes no pair, and DB DC then becomes C0.
    for (auto row : rows) {
        row.in.resize(UnescapeKiss(row.in.data(), row.in.size()));
        EXPECT_EQ(row.in, row.out);
    }
}

// What the record log writes reads back as the same frames and receive times.
TEST(KissCodec, WrittenFramesAndTimeFramesReadBackTheSame)
{
    const struct {
        const char* name;
        Bytes frame;
    } rows[] = {
        {"plain", {0x00, 0x41, 0x42}},
        {"FEND and FESC as data", {0x00, 0xC0, 0xDB, 0xDC, 0xDD, 0xC0}},
        {"escape pair as data", {0x00, 0xDB, 0xDC}},
        {"beacon", Beacon({{26, 0xC0}, {27, 0xDB}})},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string written;
        AppendKissFrame(written, row.frame.data(), row.frame.size());
        // Read back in pieces of 3, so escape pairs written by AppendKissFrame straddle piece
        // boundaries.
        EXPECT_EQ(Frames(Bytes(written.begin(), written.end()), 3), std::vector<Bytes>{row.frame});
    }

    const struct {
        std::int64_t ms;
        std::optional<std::string> text;
    } times[] = {
        {0, "1970-01-01 00:00:00"},
        {1495966272999, "2017-05-28 10:11:12"},  // milliseconds dropped
        {253402300799000, "9999-12-31 23:59:59"},
        {253402300800000, std::nullopt},         // year 10000: no text holds it
    };
    for (const auto& row : times) {
        SCOPED_TRACE(row.ms);
        const TimeFrame frame = MakeTimeFrame(row.ms);
        // Every time frame begins with kTimeCommand; TimestampText renders it to whole seconds in
        // UTC, and an instant past what the text can hold gives no text at all.
        EXPECT_EQ(frame[0], kTimeCommand);
        EXPECT_EQ(TimestampText(frame.data(), frame.size()), row.text);
    }
}

// Escaping goes eight bytes at a time where it can: a FEND or FESC at any
// place of a frame of any length is escaped exactly as byte by byte.
TEST(KissCodec, EscapesASpecialByteAtAnyPlace)
{
    // Reference escaping done one byte at a time: FEND becomes FESC TFEND, FESC becomes FESC
    // TFESC, and the frame is wrapped in FENDs.
    const auto byByte = [](const Bytes& frame) {
        std::string out(1, static_cast<char>(FEND));
        for (const std::uint8_t b : frame) {
            if (b == FEND)
                out += {static_cast<char>(FESC), static_cast<char>(TFEND)};
            else if (b == FESC)
                out += {static_cast<char>(FESC), static_cast<char>(TFESC)};
            else
                out += static_cast<char>(b);
        }
        return out + static_cast<char>(FEND);
    };
    // Lengths 0 to 24 cover frames shorter than eight bytes, exactly one or more eight-byte
    // blocks, and blocks with a remainder. 0xC1, one above FEND, and 0x40 are ordinary bytes that
    // must pass unchanged.
    for (std::size_t length = 0; length <= 24; ++length) {
        for (const std::uint8_t special : {FEND, FESC, std::uint8_t{0xC1}, std::uint8_t{0x40}}) {
            // With length 0 the loop still runs once, with no byte placed, so the empty frame is
            // checked as well.
            for (std::size_t at = 0; at < std::max<std::size_t>(length, 1); ++at) {
                SCOPED_TRACE(testing::Message() << "length " << length << " byte " << int(special) << " at " << at);
                Bytes frame(length);
                for (std::size_t i = 0; i < length; ++i)
                    frame[i] = static_cast<std::uint8_t>(0x30 + i);
                if (at < length)
                    frame[at] = special;
                // The leading text checks that AppendKissFrame appends to the string and leaves
                // what it already holds.
                std::string written = "before";
                AppendKissFrame(written, frame.data(), frame.size());
                ASSERT_EQ(written, "before" + byByte(frame));
            }
        }
    }
}

TEST(TimestampText, RecognisesReceiveTimeFrames)
{
    const struct {
        const char* name;
        Bytes frame;
        std::optional<std::string> text;
    } rows[] = {
        {"2019", test::TimestampFrame("2019-12-31 23:59:59"), "2019-12-31 23:59:59"},
        {"2026", test::TimestampFrame("2026-12-12 08:00:00"), "2026-12-12 08:00:00"},
        {"longer text", test::TimestampFrame("2017-05-28 10:11:12 UTC"), "2017-05-28 10:11:12"},
        {"year at the end", test::TimestampFrame("rx 2031"), "rx 2031"},
        {"no year", test::TimestampFrame("12:00:00 201x"), std::nullopt},
        {"beacon holding 2017", Beacon({{40, '2'}, {41, '0'}, {42, '1'}, {43, '7'}}), std::nullopt},
        {"millisecond frame", test::MillisecondFrame(1781251200123ULL), "2026-06-12 08:00:00"},
        {"millisecond zero", test::MillisecondFrame(0), "1970-01-01 00:00:00"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Per the rows, text holding a year counts even after other words ('rx 2031'), '201x' does
        // not, and a beacon carrying the same digits is not taken as a stamp. The text is cut to
        // its first 19 characters, which drops a trailing ' UTC'. A millisecond frame is rendered
        // in UTC without its milliseconds.
        EXPECT_EQ(TimestampText(row.frame.data(), row.frame.size()), row.text);
    }
}

// The one reader of a timestamp frame's instant, as the archive and forwarding take it.
TEST(ReceiveUtcMs, ReadsTimeFramesAndTextsInTheirZone)
{
    // Text is read in the zone given, while a millisecond frame keeps its own instant. For
    // example, 13:16 in Berlin summer time, UTC+2, and 20:16:00.250 in Tokyo, UTC+9, land on the
    // same instant as 11:16 UTC. The last accepted text in Tokyo is 9 hours earlier than in UTC:
    // 253402300799000 - 32400000 = 253402268399000.
    const QTimeZone utc = QTimeZone::utc();
    const QTimeZone berlin("Europe/Berlin");
    const QTimeZone tokyo("Asia/Tokyo");
    const struct {
        const char* name;
        Bytes frame;
        QTimeZone zone;
        std::optional<std::int64_t> ms;
    } rows[] = {
        {"0x09 frame", test::MillisecondFrame(1781251200123ULL), utc, 1781251200123},
        {"0x09 frame ignores the zone", test::MillisecondFrame(1781251200123ULL), berlin, 1781251200123},
        {"0x09 frame at year 10000", test::MillisecondFrame(253402300800000ULL), utc, std::nullopt},
        {"0x09 frame just before", test::MillisecondFrame(253402300799999ULL), utc, 253402300799999},
        {"text", test::TimestampFrame("2017-05-29 11:16:00"), utc, 1496056560000},
        {"text with milliseconds", test::TimestampFrame("2017-05-29 11:16:00.123"), utc, 1496056560123},
        {"text with a comma and tenths", test::TimestampFrame("2017-05-29T11:16:00,5"), utc, 1496056560500},
        {"text with words after it", test::TimestampFrame("2017-05-29 11:16:00 UTC"), utc, 1496056560000},
        {"text after blanks", test::TimestampFrame("  2017-05-29 11:16:00"), utc, 1496056560000},
        {"text in summer time", test::TimestampFrame("2017-05-29 13:16:00"), berlin, 1496056560000},
        {"text in winter time", test::TimestampFrame("2017-01-29 12:16:00"), berlin, 1485688560000},
        {"text in Tokyo", test::TimestampFrame("2017-05-29 20:16:00.250"), tokyo, 1496056560250},
        {"no such day", test::TimestampFrame("2017-02-29 00:00:00"), utc, std::nullopt},
        {"no such hour", test::TimestampFrame("2017-05-29 24:00:00"), berlin, std::nullopt},
        {"no seconds", test::TimestampFrame("2017-05-29 11:16"), utc, std::nullopt},
        {"year later in the text", test::TimestampFrame("rx 2017-05-29 11:16:00"), utc, std::nullopt},
        {"empty", test::TimestampFrame(""), utc, std::nullopt},
        // Only what a time frame can hold: 1970 to 9999, in every zone.
        {"1970 begins", test::TimestampFrame("1970-01-01 00:00:00"), utc, 0},
        {"1970 in Berlin is 1969", test::TimestampFrame("1970-01-01 00:30:00"), berlin, std::nullopt},
        {"year 0", test::TimestampFrame("0000-01-01 20:20:00"), utc, std::nullopt},
        {"the last millisecond of 9999", test::TimestampFrame("9999-12-31 23:59:59.999"), utc, 253402300799999},
        {"9999 in Tokyo", test::TimestampFrame("9999-12-31 23:59:59"), tokyo, 253402268399000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ReceiveUtcMs(row.frame.data(), row.frame.size(), row.zone), row.ms);
    }
}

// RX_TIME_ZONE: a zone of the zone database or "local"; a name Qt would read
// as a rule of its own without an offset (UTC in disguise) is refused.
TEST(ReceiveTimeZone, TakesZonesOfTheDatabaseOnly)
{
    // No setting, or an empty one, gives UTC; 'local' gives the system zone.
    EXPECT_EQ(*ReceiveTimeZone(std::nullopt), QTimeZone::utc());
    EXPECT_EQ(*ReceiveTimeZone(""), QTimeZone::utc());
    EXPECT_EQ(*ReceiveTimeZone("local"), QTimeZone::systemTimeZone());
    // One fixed UTC instant at which each accepted zone's offset is compared.
    const QDateTime summer(QDate(2017, 5, 29), QTime(12, 0), QTimeZone::utc());
    const struct {
        const char* name;
        int offset;  // seconds east of UTC on 2017-05-29
    } zones[] = {
        {"Europe/Berlin", 7200}, {"Etc/UTC", 0}, {"UTC", 0}, {"CET", 7200}, {"Asia/Calcutta", 19800}, {"Etc/GMT-2", 7200},
    };
    for (const auto& zone : zones) {
        SCOPED_TRACE(zone.name);
        const Result<QTimeZone> read = ReceiveTimeZone(zone.name);
        ASSERT_TRUE(read.ok()) << read.error();
        EXPECT_EQ(read->offsetFromUtc(summer), zone.offset);
    }
    // Refused: names in the wrong case, bare city or region names, abbreviations outside the
    // database, file paths and POSIX rule strings. Each error names the setting and repeats the
    // name given.
    for (const char* name : {"Berlin", "CEST", "XYZ", "Mars/Olympus", "europe/berlin", "../../../etc/passwd", "/usr/share/zoneinfo/CET",
                             "Europe", "EST5EDT4"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ReceiveTimeZone(name).error(), std::string("conf.ini: RX_TIME_ZONE: no time zone is named '") + name + "'");
    }
}

// The receive time in force is the last timestamp frame's, for every beacon
// after it until the next timestamp frame; other frames leave it. Every reader
// of logs gets its beacons through this cursor, so this is their one rule.
TEST(KissLogCursor, TheReceiveTimeStaysUntilTheNextTimestampFrame)
{
    const Bytes b = KissFrame(Beacon());
    const Bytes t1 = KissFrame(TimestampFrame("2017-05-29 11:16:00")), t2 = KissFrame(MillisecondFrame(1496056620000));
    const Bytes other = KissFrame(FromText("\x01hello"));
    // Its text is kept as the time in force but gives no instant, so beacons after it carry the
    // text with no milliseconds.
    const Bytes noTime = KissFrame(TimestampFrame("2017-13-45 99:99:99"));  // has a year, holds no time
    // ms2 is 60000 ms after ms1, just as text2 is one minute after text1.
    const std::optional<std::int64_t> ms1 = 1496056560000, ms2 = 1496056620000;
    const std::string text1 = "2017-05-29 11:16:00", text2 = "2017-05-29 11:17:00";
    using Time = std::pair<std::optional<std::string>, std::optional<std::int64_t>>;
    const struct {
        const char* name;
        Bytes log;
        std::vector<Time> times;  // per beacon
    } rows[] = {
        {"no timestamp yet", b + b, {{std::nullopt, std::nullopt}, {std::nullopt, std::nullopt}}},
        {"one stamp, two beacons", t1 + b + b, {{text1, ms1}, {text1, ms1}}},
        {"another frame between", t1 + other + b, {{text1, ms1}}},
        {"the next stamp takes over", t1 + b + t2 + b + b, {{text1, ms1}, {text2, ms2}, {text2, ms2}}},
        {"a stamp without a time", t1 + b + noTime + b, {{text1, ms1}, {"2017-13-45 99:99:99", std::nullopt}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        for (const std::size_t piece : {std::size_t{1}, row.log.size()}) {
            // Starts at offset 0 with no time in force and reads texts in UTC.
            KissLogCursor cursor(0, {}, QTimeZone::utc());
            std::vector<Time> times;
            // time is dereferenced for every beacon, even before any stamp has been seen; it then
            // holds two empty values, as the 'no timestamp yet' row expects.
            const KissLogCursor::BeaconSink take = [&](const LogBeacon& beacon) { times.emplace_back(beacon.time->text, beacon.time->ms); };
            for (std::size_t at = 0; at < row.log.size(); at += piece)
                cursor.feed(row.log.data() + at, std::min(piece, row.log.size() - at), take);
            cursor.finish(take);
            EXPECT_EQ(times, row.times);
        }
    }
}

// A follower reads a growing file a beacon at a time, and goes on from where
// a beacon ended, even in another run, with the time in force there.
TEST(KissLogCursor, ReadsAGrowingFileABeaconAtATime)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("pass.kss").toStdString();
    const Bytes t1 = KissFrame(MillisecondFrame(1000)), b1 = KissFrame(Beacon({{26, 1}})), b2 = KissFrame(Beacon({{26, 2}}));
    WriteFile(path, t1 + b1 + Bytes{b2.begin(), b2.end() - 1});  // the second's closing FEND not yet written
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    KissLogCursor cursor(0, {}, QTimeZone::utc());
    LogBeacon beacon;
    // The first call reads t1 and then b1, and returns b1 with t1's time.
    ASSERT_EQ(*cursor.next(fd, beacon), KissLogCursor::Step::Beacon);
    EXPECT_EQ(beacon.bytes[25], 1);
    EXPECT_EQ(beacon.time->ms, 1000);
    // A beacon's end is just past its closing FEND, here the combined length of t1 and b1.
    const std::uint64_t firstEnd = beacon.end;
    EXPECT_EQ(firstEnd, t1.size() + b1.size());
    // b2 has no closing FEND yet, so the cursor reports Ended instead of handing on a partial
    // beacon.
    EXPECT_EQ(*cursor.next(fd, beacon), KissLogCursor::Step::Ended);

    // Once the file is rewritten with b2 complete, the same cursor on the same descriptor reads on
    // from where it stopped.
    WriteFile(path, t1 + b1 + b2);
    ASSERT_EQ(*cursor.next(fd, beacon), KissLogCursor::Step::Beacon);
    EXPECT_EQ(beacon.bytes[25], 2);
    EXPECT_EQ(beacon.time->ms, 1000);
    EXPECT_EQ(beacon.end, t1.size() + b1.size() + b2.size());

    // From the end of the first, or from its closing FEND, as a follower saved it.
    for (const std::uint64_t from : {firstEnd, firstEnd - 1}) {
        // Starts at the saved offset with the saved time, text 'x' and 1000 ms. No timestamp frame
        // lies after that point, so b2 takes its 1000 ms from that saved time. Starting one byte
        // earlier, at b1's closing FEND, gives the same beacon, as that FEND only opens b2.
        KissLogCursor again(from, {std::string("x"), 1000}, QTimeZone::utc());
        ASSERT_EQ(*again.next(fd, beacon), KissLogCursor::Step::Beacon);
        EXPECT_EQ(beacon.bytes[25], 2);
        EXPECT_EQ(beacon.time->ms, 1000);
        EXPECT_EQ(*again.next(fd, beacon), KissLogCursor::Step::Ended);
    }
    // A share too small for the next beacon leaves it for the next call.
    KissLogCursor small(0);
    // A share of 0 bytes returns ReadOn without reading a beacon; the next call with the default
    // share gets it.
    EXPECT_EQ(*small.next(fd, beacon, 0), KissLogCursor::Step::ReadOn);
    EXPECT_EQ(*small.next(fd, beacon), KissLogCursor::Step::Beacon);
    ::close(fd);
    // A default-constructed cursor on a closed descriptor returns a failed result.
    EXPECT_FALSE(KissLogCursor().next(fd, beacon).ok());
}

// Each test gets its own temporary folder for log files and an empty BeaconStore.
class ReadKissFileTest : public testing::Test {
protected:
    std::string path(const char* name) const { return m_dir.filePath(name).toStdString(); }

    QTemporaryDir m_dir;
    BeaconStore m_store;
};

TEST_F(ReadKissFileTest, DecodesBeaconsWithTheReceiveTimeBeforeThem)
{
    const Bytes escapedBeacon = Beacon({{26, 0xC0}, {27, 0xDB}});  // 82 bytes, 84 in the file
    // Frames of 81 and 83 bytes, one either side of a beacon's 82, are not stored, so the file
    // yields three beacons.
    test::WriteFile(path("pass.kss"),
                    KissFrame(Beacon({{26, 1}})) + KissFrame(test::TimestampFrame("2017-05-28 10:11:12")) +
                        KissFrame(escapedBeacon) + KissFrame(Beacon({{26, 3}})) + KissFrame(Bytes(81, 0)) +
                        KissFrame(Bytes(83, 0)));
    // A receive time already in the store applies to beacons that come before the file's first
    // stamp.
    m_store.RxTimeText = "earlier";

    const KissReadResult result = ReadKissFile(m_store, path("pass.kss"));

    EXPECT_TRUE(result.opened);
    EXPECT_FALSE(result.error);
    ASSERT_EQ(m_store.FrameCount(), 3);
    EXPECT_EQ(m_store.Frame(1).RxTime, "earlier");
    EXPECT_EQ(m_store.Frame(2).Value[0], 0xC0);
    // The second value goes through (raw + 60) / 20: 0xDB is 219, giving 279 / 20 = 13.95, here
    // from a byte that was escaped in the file.
    EXPECT_EQ(m_store.Frame(2).Value[1], (0xDB + 60) / 20.0);
    EXPECT_EQ(m_store.Frame(2).RxTime, "2017-05-28 10:11:12");
    EXPECT_EQ(m_store.Frame(3).RxTime, "2017-05-28 10:11:12");
}

TEST_F(ReadKissFileTest, BeaconsHandedOnUndecodedAreTheRecordsAStoreHolds)
{
    // Two logs of one batch: the receive time carries over; beacons with and
    // without escapes, and those split across read chunks, come whole.
    test::Bytes first, second;
    // 30000 beacons with a stamp before every 1000th, giving 30 stamps with seconds 10 to 39. The
    // bytes at 27 cycle through FEND, FESC and a plain byte, and the bytes at 26 and 38 hold the
    // low and high bytes of i, so neighbouring beacons differ.
    for (int i = 0; i < 30000; ++i) {
        if (i % 1000 == 0)
            first = std::move(first) + KissFrame(test::TimestampFrame("2017-05-28 10:11:" + std::to_string(10 + i / 1000)));
        const std::uint8_t special = i % 3 == 0 ? 0xC0 : i % 3 == 1 ? 0xDB : 0x41;
        first = std::move(first) + KissFrame(Beacon({{26, static_cast<std::uint8_t>(i)}, {27, special}, {38, static_cast<std::uint8_t>(i >> 8)}}));
    }
    // The first beacon of the second log has no stamp of its own in that file, so it takes the
    // time carried over from the first log.
    second = KissFrame(Beacon({{22, 7}, {30, 0xDB}})) + KissFrame(test::TimestampFrame("2017-05-29 00:00:00")) + KissFrame(Beacon());
    test::WriteFile(path("1.kss"), first);
    test::WriteFile(path("2.kss"), second);
    ReadKissFile(m_store, path("1.kss"));
    ReadKissFile(m_store, path("2.kss"));

    std::string rxTimeText;
    std::optional<std::int64_t> rxMs;
    const QTimeZone utc = QTimeZone::utc();
    std::vector<BeaconFrame> handed;
    std::vector<std::optional<std::int64_t>> instants;
    for (const char* name : {"1.kss", "2.kss"}) {
        // rxTimeText and rxMs are passed by reference and carried from one file to the next, the
        // same way the store carries its time across its two reads.
        const KissReadResult result = ReadKissBeacons(rxTimeText, rxMs, &utc, path(name), [&](const RawBeacon& beacon) {
            DecodeBeacon(handed.emplace_back(), beacon);
            instants.push_back(beacon.rxMs);
        });
        EXPECT_TRUE(result.opened);
        EXPECT_FALSE(result.error);
    }

    ASSERT_EQ(handed.size(), m_store.Frames.size());
    EXPECT_EQ(rxTimeText, m_store.RxTimeText);
    for (std::size_t i = 0; i < handed.size(); ++i) {
        SCOPED_TRACE(i);
        const BeaconFrame& stored = m_store.Frames[i];
        ASSERT_EQ(handed[i].Value, stored.Value);
        ASSERT_EQ(handed[i].RxTime, stored.RxTime.view());
        ASSERT_EQ(handed[i].Path, stored.Path.view());
        ASSERT_EQ(handed[i].BeaconText, stored.BeaconText.view());
        ASSERT_EQ(handed[i].ObcSeconds, stored.ObcSeconds);
        // The instant in force goes with its text, from one log to the next too.
        const std::optional<UtcSeconds> seconds = ReceiveUtcSeconds(stored);
        // The stamps are whole seconds, so the stored time in seconds times 1000 gives back each
        // instant handed on.
        ASSERT_EQ(instants[i], seconds ? std::optional<std::int64_t>(*seconds * 1000) : std::nullopt);
    }
    EXPECT_EQ(handed.back().RxTime, "2017-05-29 00:00:00");
    EXPECT_EQ(instants.back(), 1496016000000);

    // Times left out: the same beacons, each with no receive time, and none carried on.
    std::string noText;
    std::optional<std::int64_t> noMs;
    std::size_t at = 0;
    for (const char* name : {"1.kss", "2.kss"}) {
        // RxTimes::LeftOut hands on each beacon without a receive time and leaves the carried text
        // untouched.
        ReadKissBeacons(noText, noMs, &utc, path(name), [&](const RawBeacon& beacon) {
            ASSERT_LT(at, handed.size());
            BeaconFrame frame;
            DecodeBeacon(frame, beacon);
            ASSERT_EQ(frame.Value, handed[at++].Value);
            ASSERT_TRUE(beacon.rxTimeText.empty());
            ASSERT_FALSE(beacon.rxMs);
        }, FileKinds::Logs, RxTimes::LeftOut);
    }
    EXPECT_EQ(at, handed.size());
    EXPECT_TRUE(noText.empty());

    // An unopenable file reports opened false and never calls the callback; a null zone is
    // accepted here.
    EXPECT_FALSE(ReadKissBeacons(rxTimeText, rxMs, nullptr, path("missing.kss"), [](const RawBeacon&) { FAIL(); }).opened);
}

TEST_F(ReadKissFileTest, AFrameOfManyMegabytesIsSkipped)
{
    // 30 MiB of data after an opening FEND, far over the frame limit; the beacon frame's own
    // opening FEND ends it, and the beacon after it is still read.
    Bytes big(30 << 20, 0x55);
    big[0] = 0xC0;
    test::WriteFile(path("big.kss"), big + KissFrame(Beacon({{26, 7}})));
    EXPECT_FALSE(ReadKissFile(m_store, path("big.kss")).error);
    ASSERT_EQ(m_store.FrameCount(), 1);
    EXPECT_EQ(m_store.Frame(1).Value[0], 7);
}

TEST_F(ReadKissFileTest, ReportsWhatCannotBeOpened)
{
    const std::string missing = path("missing.kss");
    const KissReadResult result = ReadKissFile(m_store, missing);
    EXPECT_FALSE(result.opened);
    ASSERT_TRUE(result.error);
    // The error carries the errno value, the path and the system's description of the error.
    EXPECT_EQ(result.error->number, ENOENT);
    EXPECT_EQ(result.error->path, missing);
    EXPECT_EQ(result.error->description, "No such file or directory");

    // A folder cannot be read as a log: it fails with EISDIR and nothing is stored.
    const KissReadResult folder = ReadKissFile(m_store, m_dir.path().toStdString());
    EXPECT_FALSE(folder.opened);
    ASSERT_TRUE(folder.error);
    EXPECT_EQ(folder.error->number, EISDIR);
    EXPECT_EQ(m_store.FrameCount(), 0);
}

}  // namespace
}  // namespace nixa
