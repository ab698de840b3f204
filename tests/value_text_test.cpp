/*
 * Checks the text formatting of values against tables of expected strings. OneDecimalText rounds
 * the value's 15-significant-digit form half away from zero, never prints "-0.0", carries into a
 * new digit, uses no exponent and takes the decimal mark as an argument. DisplayText picks a form
 * from the channel number.
 */
#include <gtest/gtest.h>

#include "decoder/value_text.h"

namespace nixa {
namespace {

TEST(OneDecimalText, RoundsTheFifteenDigitValueHalfAwayFromZero)
{
    struct Row {
        double value;
        const char* text;
    };
    const Row rows[] = {
        {3.05, "3.1"},          // binary 3.0499999... but 15 digits say 3.05000
        {10.25, "10.3"},
        {-0.25, "-0.3"},
        {-2.75, "-2.8"},
        {0.5, "0.5"},           // a digit before the mark
        {3, "3.0"},
        {31, "31.0"},
        {7.874015748031496, "7.9"},
        {-1000, "-1000.0"},
        {6375, "6375.0"},
        {0.04, "0.0"},
        {-0.04, "0.0"},         // rounds to zero: no "-0.0"
        {9.95, "10.0"},         // carry into a new digit
        {-99.96, "-100.0"},
        {0, "0.0"},
        {1e20, "100000000000000000000.0"},  // no exponent
        {1.23456789012345678e-5, "0.0"},
    };
    for (const Row& row : rows) {
        // Tags any failure with the row's value, since the loop's single EXPECT_EQ would not
        // otherwise say which row failed.
        SCOPED_TRACE(row.value);
        EXPECT_EQ(OneDecimalText(row.value, '.'), row.text);
    }
}

TEST(OneDecimalText, UsesTheGivenDecimalMark)
{
    EXPECT_EQ(OneDecimalText(3.05, ','), "3,1");
    EXPECT_EQ(OneDecimalText(-0.25, ','), "-0,3");
}

TEST(DisplayText, FollowsTheChannelsForm)
{
    struct Row {
        int channel;
        double value;
        const char* text;
    };
    // Channel 0 rounds to a whole number, half to even, so 2.5 gives 2 and 3.5 gives 4. Channels
    // 1, 2, 3 and 5 keep one decimal. Channels 8, 9 and 10 print hex, with -1 shown as its 32-bit
    // two's complement.
    const Row rows[] = {
        {0, 3, "3"},
        {0, 2.5, "2"},      // half to even
        {0, 3.5, "4"},
        {0, -0.4, "0"},
        {0, -7, "-7"},
        {1, 3.05, "3.1"},
        {1, 12, "12.0"},
        {5, 0.25, "0.3"},
        {5, -2.75, "-2.8"},
        {3, 6375, "6375.0"},
        {2, -1000, "-1000.0"},
        {8, 0, "0x0"},
        {8, 10, "0xA"},
        {9, 255, "0xFF"},
        {10, 254.5, "0xFE"},  // half to even
        {8, -1, "0xFFFFFFFF"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "channel " << row.channel << " value " << row.value);
        EXPECT_EQ(DisplayText(row.channel, row.value, '.'), row.text);
    }
    EXPECT_EQ(DisplayText(1, 3.05, ','), "3,1");
}

}  // namespace
}  // namespace nixa
