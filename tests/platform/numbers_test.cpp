// Numbers of the runtime: rounding, division, leading numbers of a text, and overflow.
#include "platform.h"
#include "testing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using TenLongs = Table<Long, 0, 9>;

} // namespace

// Whole numbers are made by rounding halves to the even neighbour, and out of range is an error.
TEST(Numbers, RoundingAndDivision)
{
    struct Case { double value; int32_t rounded; };
    for (const Case& c : {Case{0.5, 0}, {1.5, 2}, {2.5, 2}, {-0.5, 0}, {-1.5, -2}, {12.5, 12},
                          {13.5, 14}, {7.4999, 7}, {2147483647.4, 2147483647}})
        EXPECT_EQ(CLng(c.value).Value(), c.rounded) << c.value;

    struct Division { double a, b; int32_t quotient; };
    for (const Division& d : {Division{1514, 15, 100}, {14, 15, 0}, {-16, 15, -1}, {-37, 15, -2},
                              {22, 7.5, 2}, {1199, 12, 99}, {100, 12.5, 8}, {7.5, 15, 0},
                              {22.5, 1, 22}, {-7, 2, -3}, {30, -15, -2}, {2147483647, 1, 2147483647},
                              {-2147483648.0, 1, -2147483647 - 1}, {-2147483647, -1, 2147483647}})
        EXPECT_EQ(IntDiv(d.a, d.b).Value(), d.quotient) << d.a << " \\ " << d.b;
}

// The number at the start of a text: blanks skipped, reading stops where a number cannot go on.
TEST(Numbers, ValReadsTheLeadingNumber)
{
    struct Case { const char* text; double value; };
    for (const Case& c : {Case{"120", 120}, {"", 0}, {"  12.5", 12.5}, {"7abc", 7}, {"abc", 0},
                          {"-3,1", -3}, {"1e3x", 1000}, {"1e", 1}, {"+.5", 0.5}, {"inf", 0},
                          {"0x10", 0}, {"4 2", 4}, {"007", 7}, {"  -42x", -42}, {"+17", 17},
                          {"123456789012345", 123456789012345.0},
                          {"12345678901234567890", 12345678901234567890.0}})
        EXPECT_EQ(Val(c.text), c.value) << '"' << c.text << '"';
    EXPECT_TRUE(std::isinf(Val("1e999")));
    EXPECT_EQ(Str(Long(30)), " 30");
    EXPECT_EQ(Str(Long(-5)), "-5");
    EXPECT_EQ(CStr(Long(30)), "30");
}

// 32-bit arithmetic never wraps: an overflow ends the program with the runtime's own report.
TEST(NumbersDeath, OverflowEndsWithTheRuntimesReport)
{
    EXPECT_EXIT(
        {
            TestSession session;
            Long big = 2147483647;
            Long sum = big + Long(1);
            (void)sum;
        },
        testing::ExitedWithCode(ErrOverflow), "Run-time error '6': Overflow");
    EXPECT_EXIT(
        {
            TestSession session;
            TenLongs table;
            table(10) = 1;
        },
        testing::ExitedWithCode(ErrSubscript), "Subscript out of range");
}
