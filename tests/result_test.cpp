#include <gtest/gtest.h>

#include <memory>

#include "decoder/result.h"

namespace nixa {
namespace {

Result<int> Half(int n)
{
    if (n % 2)
        return Fail(std::to_string(n) + " is odd");
    return n / 2;
}

Result<> Check(bool good)
{
    if (!good)
        return Fail("not good");
    return {};
}

TEST(Result, CarriesAValueOrItsMessage)
{
    const Result<int> half = Half(8);
    ASSERT_TRUE(half.ok());
    EXPECT_EQ(*half, 4);
    EXPECT_EQ(half.error(), "");

    const Result<int> odd = Half(7);
    EXPECT_FALSE(odd);
    EXPECT_EQ(odd.error(), "7 is odd");

    // Handed on to a caller of another type, the message stays.
    const Result<std::string> passed = odd.failure();
    EXPECT_EQ(passed.error(), "7 is odd");

    EXPECT_TRUE(Check(true));
    EXPECT_EQ(Check(false).error(), "not good");
}

TEST(Result, MovesAValueOut)
{
    Result<std::unique_ptr<int>> owned = std::make_unique<int>(3);
    std::unique_ptr<int> taken = std::move(owned).value();
    EXPECT_EQ(*taken, 3);
}

}  // namespace
}  // namespace nixa
