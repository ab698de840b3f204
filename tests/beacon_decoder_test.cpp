/*
 * Tests the beacon decoder, which turns raw beacon bytes into numbered frames in a BeaconStore.
 * The tests cover channel conversions, address and text fields, the receive-time cut, and store
 * growth and reset. They also check how on-board clock seconds become civil dates and locale
 * texts, that the ObcTimeTexts cache agrees with ObcTimeText, and how StationIndices records
 * change, grow and shrink.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "decoder/beacon_decoder.h"
#include "decoder/frame_store.h"
#include "decoder/locale_texts.h"
#include "tests/support/fixtures.h"

namespace nixa {
namespace {

using test::Beacon;

// Frames are numbered from 1, so Frame(FrameCount()) is the record this call just added.
const BeaconFrame& DecodeOne(BeaconStore& store, const test::Bytes& beacon)
{
    DecodeBeacon(store, beacon.data());
    return store.Frame(store.FrameCount());
}

TEST(DecodeBeacon, ConvertsEachChannelAtItsEdges)
{
    struct Row {
        int channel;
        std::uint8_t byte;
        double value;
    };
    // The expected values trace each channel's scale. Channel 1 is 3 + byte × 0.05, so 255 gives
    // 15.75. Channel 2 is (byte − 127) × 1000 / 127, so 0 gives −1000 and 255 gives 128000 / 127.
    // Channels 3 and 4 are byte × 25. Channels 5 to 7 are (byte − 60) × 0.25, so 60 gives 0 and 61
    // gives 0.25. The other channels pass the byte through.
    const Row rows[] = {
        {0, 0, 0},      {0, 255, 255},
        {1, 0, 3.0},    {1, 255, 15.75},
        {2, 0, -1000},  {2, 127, 0},      {2, 255, 1000.0 * 128 / 127},
        {3, 0, 0},      {3, 1, 25},       {3, 255, 6375},
        {4, 1, 25},     {4, 255, 6375},
        {5, 0, -15},    {5, 60, 0},       {5, 255, 48.75},
        {6, 61, 0.25},  {7, 59, -0.25},
        {8, 0, 0},      {8, 255, 255},
        {9, 0xA5, 0xA5}, {10, 0x5A, 0x5A},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "channel " << row.channel << " byte " << int(row.byte));
        BeaconStore store;
        const BeaconFrame& frame = DecodeOne(store, Beacon({{26 + row.channel, row.byte}}));
        // The comparison is exact, so the decoder must produce the very same double as the table's
        // expression.
        EXPECT_EQ(frame.Value[static_cast<std::size_t>(row.channel)], row.value);
    }
}

TEST(DecodeBeacon, ZeroBeaconKeepsItsCodeZeroCharacters)
{
    BeaconStore store;
    store.RxTimeText = "2017-05-28 10:11:12 extra";
    const BeaconFrame& frame = DecodeOne(store, Beacon());
    // Zero bytes are kept, not trimmed: a five-character source, " -> ", and a six-character
    // destination make 15 characters.
    EXPECT_EQ(frame.Path.view(), std::string_view("\0\0\0\0\0 -> \0\0\0\0\0\0", 15));
    EXPECT_EQ(frame.BeaconText.view(), std::string_view("\0\0\0\0\0\0\0\0\0\0\0", 11));
    // Only the first 19 characters of RxTimeText are kept, which drops the trailing " extra".
    EXPECT_EQ(frame.RxTime.view(), "2017-05-28 10:11:12");
    EXPECT_EQ(frame.ObcSeconds, 0u);
}

TEST(DecodeBeacon, TakesTextsAndClockFromTheirPositions)
{
    BeaconStore store;
    test::Bytes beacon = Beacon({{22, 0x01}, {23, 0x02}, {24, 0x03}, {25, 0x84}});
    const std::string_view from = "QX0ZQ", to = "KT04-1", text = "Hello world";
    // The source address starts at offset 1, the destination at offset 8, and the beacon text at
    // offset 37.
    std::copy(from.begin(), from.end(), beacon.begin() + 1);
    beacon[6] = '?';  // positions 7 and 8 are not part of the address
    beacon[7] = '?';
    std::copy(to.begin(), to.end(), beacon.begin() + 8);
    std::copy(text.begin(), text.end(), beacon.begin() + 37);
    const BeaconFrame& frame = DecodeOne(store, beacon);
    EXPECT_EQ(frame.Path.view(), "QX0ZQ -> KT04-1");
    EXPECT_EQ(frame.BeaconText.view(), "Hello world");
    EXPECT_EQ(frame.ObcSeconds, 0x84030201u);  // least significant byte first, unsigned
}

TEST(DecodeBeacon, ReceiveTimeIsTheFirstNineteenCharacters)
{
    const struct {
        const char* rxTimeText;
        const char* rxTime;
    } rows[] = {{"2017-05-28 10:11:12.345678", "2017-05-28 10:11:12"}, {"2017-05-28", "2017-05-28"}, {"", ""}};
    for (const auto& row : rows) {
        BeaconStore store;
        store.RxTimeText = row.rxTimeText;
        EXPECT_EQ(DecodeOne(store, Beacon()).RxTime.view(), row.rxTime);
    }
}

TEST(DecodeBeacon, EachCallAddsOneRecordAndTheStoreGrowsPastAThousand)
{
    BeaconStore store;
    for (int i = 0; i < 5000; ++i)
        DecodeBeacon(store, Beacon({{26, static_cast<std::uint8_t>(i % 256)}}).data());
    EXPECT_EQ(store.FrameCount(), 5000);
    // Frame 1001 comes from the call with i = 1000, so its channel 0 holds 1000 % 256 = 232.
    EXPECT_EQ(store.Frame(1001).Value[0], 1000 % 256);
    EXPECT_EQ(store.Frame(5000).Value[0], 4999 % 256);

    // After ResetChannels the count is zero, and the next decode is numbered 1 again.
    store.ResetChannels();
    EXPECT_EQ(store.FrameCount(), 0);
    DecodeBeacon(store, Beacon().data());
    EXPECT_EQ(store.Frame(1).Value[0], 0);
}

TEST(ObcToDate, CountsSecondsFrom2000)
{
    const struct {
        double seconds;
        CivilDateTime date;
    } rows[] = {
        {0, {2000, 1, 1, 0, 0, 0}},
        {1, {2000, 1, 1, 0, 0, 1}},
        {2147483647, {2068, 1, 19, 3, 14, 7}},
        {4294967295, {2136, 2, 7, 6, 28, 15}},
        {86400.0 * 60, {2000, 3, 1, 0, 0, 0}},  // 2000 is a leap year
        {1.75, {2000, 1, 1, 0, 0, 1}},     // parts of a second are dropped
        {-0.5, {1999, 12, 31, 23, 59, 59}},
        {-59958144000, {100, 1, 1, 0, 0, 0}},         // the first date a date text holds
        {252455615999, {9999, 12, 31, 23, 59, 59}},  // and the last
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.seconds);
        const auto date = ObcToDate(row.seconds);
        ASSERT_TRUE(date);
        EXPECT_EQ(*date, row.date);
    }
    // NaN, huge values and anything one second outside the 100–9999 range give an empty result.
    EXPECT_FALSE(ObcToDate(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(ObcToDate(1e300));
    EXPECT_FALSE(ObcToDate(-59958144001));
    EXPECT_FALSE(ObcToDate(252455616000));
}

TEST(ObcTimeText, FollowsTheLocaleAndDropsMidnightsTime)
{
    BeaconFrame frame;
    const QLocale c = QLocale::c(), german(QLocale::German, QLocale::Germany);
    // At exactly midnight only the date is shown.
    EXPECT_EQ(ObcTimeText(frame, c), "1 Jan 2000");
    frame.ObcSeconds = 1;
    EXPECT_EQ(ObcTimeText(frame, c), "1 Jan 2000 00:00:01");
    frame.ObcSeconds = 2147483647;
    EXPECT_EQ(ObcTimeText(frame, german), "19.01.2068 03:14:07");  // no time-zone name
    // The century stays, in the locale's own order: 2036 and 2136 must not read alike.
    const QLocale american(QLocale::English, QLocale::UnitedStates);
    // 1139270400 is 13186 × 86400, so it is midnight on 2036-02-07. 4294944000 is 4294967295 −
    // 23295, midnight on 2136-02-07.
    frame.ObcSeconds = 1139270400;
    EXPECT_EQ(ObcTimeText(frame, american), "2/7/2036");
    EXPECT_EQ(ObcTimeText(frame, german), "07.02.2036");
    frame.ObcSeconds = 4294944000;
    EXPECT_EQ(ObcTimeText(frame, american), "2/7/2136");
    EXPECT_EQ(DecimalMark(german), ',');
    EXPECT_EQ(DecimalMark(c), '.');
}

TEST(ObcTimeTexts, GiveObcTimeTextWhetherTheTimeIsMadeOrRemembered)
{
    // Korean's time runs past a remembered text's room and is made every time.
    const QLocale locales[] = {QLocale::c(), QLocale(QLocale::English, QLocale::UnitedStates),
                               QLocale(QLocale::German, QLocale::Germany), QLocale(QLocale::Korean, QLocale::SouthKorea)};
    // The same seconds of the day on other days, midnight, and back again.
    const std::uint32_t seconds[] = {1, 2147483647, 86401, 2147483647 - 86400 * 3, 86400, 1, 4294967295};
    for (const QLocale& locale : locales) {
        SCOPED_TRACE(locale.name().toStdString());
        ObcTimeTexts texts(locale);
        // A second round asks again for the same seconds, so texts the cache already holds are
        // compared too.
        for (int round = 0; round < 2; ++round) {
            for (const std::uint32_t second : seconds) {
                SCOPED_TRACE(second);
                BeaconFrame frame;
                frame.ObcSeconds = second;
                EXPECT_EQ(texts.text(frame), ObcTimeText(frame, locale).toLocal8Bit().toStdString());
            }
        }
    }
    const QLocale korean(QLocale::Korean, QLocale::SouthKorea);
    BeaconFrame frame;
    frame.ObcSeconds = 2147483647;
    // Korean time text takes more than 16 UTF-8 bytes beyond the date alone, so that locale
    // exercises the path where the time is made every time.
    EXPECT_GT(ObcTimeText(frame, korean).toUtf8().size() - DateTimeText({2068, 1, 19, 0, 0, 0}, korean).toUtf8().size(), 16);
}

// Records of one station are kept as a count; the first other station spreads them out, each keeping its index.
TEST(StationIndicesTest, OneStationIsACountUntilAnotherComes)
{
    const auto all = [](const StationIndices& s) {
        std::vector<int> v;
        for (std::size_t i = 0; i < s.size(); ++i)
            v.push_back(s[i]);
        return v;
    };
    StationIndices s;
    for (int i = 0; i < 3; ++i)
        s.push_back(2);
    s.change(0, [](std::uint16_t i) { return static_cast<std::uint16_t>(i + 1); });
    EXPECT_EQ(all(s), (std::vector<int>{3, 3, 3}));
    // Setting only index 2 to another value spreads the records out, and the other indices keep
    // their 3.
    s.change(2, [](std::uint16_t) { return std::uint16_t{0}; });
    s.push_back(4);
    EXPECT_EQ(all(s), (std::vector<int>{3, 3, 0, 4}));
    s.resize(2, 9);
    // Shrinking to 2 discards the fill value 9, and growing back appends the new fill value 7.
    s.resize(3, 7);
    EXPECT_EQ(all(s), (std::vector<int>{3, 3, 7}));
    s.clear();
    // After clear, resize starts from empty and fills every slot with 5.
    s.resize(2, 5);
    EXPECT_EQ(all(s), (std::vector<int>{5, 5}));
}

}  // namespace
}  // namespace nixa
