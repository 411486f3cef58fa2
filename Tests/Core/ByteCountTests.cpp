/*
 * Pins the text formatByteCount() gives for byte counts over the whole int64_t range, from plain
 * bytes up to EB, with one table and one comparison.
 */
#include "QuorbelLauncher/Core/ByteCount.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(ByteCount, DecimalUnitsWithAtMostThreeSignificantDigits)
{
    // Halves round up and trailing zeros go: 1005 is 1.005 KB and becomes 1.01, 1004 becomes 1.00
    // and shows as 1. The minimum has no positive int64_t counterpart, so plain negation would
    // overflow.
    const struct {
        int64_t bytes;
        const char *text;
    } cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {2, "2 bytes"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {1234, "1.23 KB"},
        {1005, "1.01 KB"},
        {1004, "1 KB"},
        {12345, "12.3 KB"},
        {123456, "123 KB"},
        {999499, "999 KB"},
        // Rounding up to 1000 of a unit moves on to the next unit.
        {999500, "1 MB"},
        {9995, "10 KB"},
        {99950, "100 KB"},
        {500000000, "500 MB"},
        {1200000000, "1.2 GB"},
        {2000000000, "2 GB"},
        {1999999999, "2 GB"},
        {1234567890123LL, "1.23 TB"},
        {1000000000000000LL, "1 PB"},
        {std::numeric_limits<int64_t>::max(), "9.22 EB"},
        {-1, "-1 byte"},
        {-1500, "-1.5 KB"},
        {std::numeric_limits<int64_t>::min(), "-9.22 EB"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(formatByteCount(c.bytes), QString::fromUtf8(c.text)) << c.bytes;
}

} // namespace
