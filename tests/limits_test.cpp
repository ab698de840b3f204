/*
 * Checks how a channel value is judged against its four limits (red low, yellow low, yellow high,
 * red high) and how a beacon's out-of-limit channels are reported. A value equal to a limit counts
 * on the inner side. With no yellow band, a value is either red or in limits. `LimitsField` lists
 * the offending channels in channel order, or says "ok". `LimitsText` prints the limits with their
 * own digits and the chosen decimal mark.
 */
#include <gtest/gtest.h>

#include "decoder/limits.h"
#include "decoder/value_text.h"

namespace nixa {
namespace {

constexpr Limits kBattery{6.0, 6.5, 14.5, 15.0};

TEST(StateOf, EachBoundaryBelongsInside)
{
    const struct {
        double value;
        LimitState state;
    } rows[] = {
        {-1e300, LimitState::Red},
        {5.999999, LimitState::Red},
        {6.0, LimitState::Yellow},  // equal to red low: not red
        {6.499999, LimitState::Yellow},
        {6.5, LimitState::InLimits},  // equal to yellow low: in limits
        {10.0, LimitState::InLimits},
        {14.5, LimitState::InLimits},
        {14.500001, LimitState::Yellow},
        {15.0, LimitState::Yellow},
        {15.000001, LimitState::Red},
        // The double decides, not its one-decimal text: both show as the limit itself.
        {5.96, LimitState::Red},
        {14.54, LimitState::Yellow},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        EXPECT_EQ(StateOf(row.value, kBattery), row.state);
    }
    // 5.96 prints as the red low limit yet is judged red above, so the rounded display text must
    // never feed `StateOf`.
    EXPECT_EQ(OneDecimalText(5.96, '.'), "6.0");

    // No yellow band: the value is red or in limits.
    constexpr Limits kPoint{1, 1, 1, 1};
    // All four limits are equal, so only exactly 1.0 passes; the yellow band has no width, and
    // 0.999 and 1.001 go straight to red.
    EXPECT_EQ(StateOf(1.0, kPoint), LimitState::InLimits);
    EXPECT_EQ(StateOf(0.999, kPoint), LimitState::Red);
    EXPECT_EQ(StateOf(1.001, kPoint), LimitState::Red);
}

TEST(LimitsField, OkOrTheChannelsOutOfLimitsInChannelOrder)
{
    LimitTable table;
    table[1] = kBattery;
    table[5] = Limits{-20, -10, 40, 60};
    // All-zero limits leave only 0 in limits, so 4 below turns channel 10 red and 0 later clears
    // it again.
    table[10] = Limits{0, 0, 0, 0};
    BeaconFrame frame;
    frame.Value[1] = 10;
    frame.Value[5] = 20;
    frame.Value[3] = 1e9;  // no limits: never out of them
    EXPECT_EQ(LimitsField(frame, table), "ok");
    EXPECT_FALSE(AnyRed(frame, table));

    frame.Value[1] = 5.9;
    frame.Value[5] = 45;
    EXPECT_EQ(LimitsField(frame, table), "1:red,5:yellow");
    frame.Value[10] = 4;
    EXPECT_EQ(LimitsField(frame, table), "1:red,5:yellow,10:red");
    EXPECT_TRUE(AnyRed(frame, table));
    // 6 equals the red low limit, so channel 1 drops to yellow; with no red left, `AnyRed` turns
    // false while the field still lists both yellows.
    frame.Value[1] = 6;
    frame.Value[10] = 0;
    EXPECT_EQ(LimitsField(frame, table), "1:yellow,5:yellow");
    EXPECT_FALSE(AnyRed(frame, table));

    // An empty table reports "ok" whatever the values.
    EXPECT_EQ(LimitsField(frame, LimitTable{}), "ok");
    // A channel without a table entry is in limits even at 1e9.
    EXPECT_EQ(StateOf(table, 11, 1e9), LimitState::InLimits);
}

TEST(LimitsText, TheLimitsInTheChannelsFormNeverRounded)
{
    const struct {
        int channel;
        Limits limits;
        char mark;
        const char* text;
    } rows[] = {
        {1, kBattery, '.', "red 6.0 .. 15.0, yellow 6.5 .. 14.5"},
        {1, kBattery, ',', "red 6,0 .. 15,0, yellow 6,5 .. 14,5"},
        {5, {-40, -20.25, 60.125, 85}, '.', "red -40.0 .. 85.0, yellow -20.25 .. 60.125"},
        {0, {0, 1, 2.5, 3}, '.', "red 0 .. 3, yellow 1 .. 2.5"},
        {8, {0, 16, 31, 255}, '.', "red 0x0 .. 0xFF, yellow 0x10 .. 0x1F"},
        {9, {-1, 0.5, 2, 3}, ',', "red -1 .. 0x3, yellow 0,5 .. 0x2"},
        {2, {-0.0, 0, 0, 0.1}, '.', "red 0.0 .. 0.1, yellow 0.0 .. 0.0"},
    };
    // Channels 1 and 5 keep at least one decimal and every further digit given. Channel 0 prints
    // whole numbers bare. Channels 8 and 9 print whole non-negative limits in hex, while -1 and
    // 0.5 on channel 9 stay decimal. -0.0 prints as 0.0.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(LimitsText(row.channel, row.limits, row.mark), row.text);
    }
}

}  // namespace
}  // namespace nixa
