/*
 * Runs a table of token counts through formatTokenCount and compares each result with its expected
 * text, from plain numbers through thousands to millions.
 */
#include "utils/number_format.h"

#include <gtest/gtest.h>

#include "support/qt_printers.h"

using namespace vellumby;

TEST(FormatTokenCount, ShortensByMagnitude) {
    // The unit is picked before rounding, so 999'500 gives 1000K rather than 1.0M; halves round
    // up, so 2'500 gives 3K.
    const std::pair<qint64, const char*> cases[] = {
        {0, "0"},
        {7, "7"},
        {999, "999"},
        {1'000, "1K"},
        {1'499, "1K"},
        {1'500, "2K"},
        {2'500, "3K"},
        {999'499, "999K"},
        {999'500, "1000K"},
        {999'999, "1000K"},
        {1'000'000, "1.0M"},
        {1'049'999, "1.0M"},
        {1'050'000, "1.1M"},
        {2'250'000, "2.3M"},
        {2'500'000, "2.5M"},
        {123'456'789, "123.5M"},
        {-5, "-5"},
    };
    for (const auto& [count, expected] : cases) {
        EXPECT_EQ(formatTokenCount(count), QString::fromLatin1(expected)) << count;
    }
}
