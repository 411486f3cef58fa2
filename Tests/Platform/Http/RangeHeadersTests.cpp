/*
 * Tests the pure functions that read Content-Range headers, pick a validator and decide whether a
 * partial answer may be appended to what is already there. No network is involved: a table pairs
 * header values with the request made and the result wanted, and single tests cover the parser and
 * the validator choice. Much of it is about the largest 64-bit offset, where sizes and ends stop
 * fitting.
 */
#include "Platform/Http/RangeHeaders.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

constexpr int64_t kLargest = std::numeric_limits<int64_t>::max();

// The answer lists the Content-Range, the body length with -1 for unknown, the ETag and the date.
// An empty "asked" means that no range was requested, and an empty "want" means that the answer
// must be refused.
struct AnswerCase {
    const char *name;
    Http::PartialAnswer answer;
    std::optional<Http::RangeRequest> asked;
    std::optional<Http::AcceptedRange> want;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its raw
// bytes. It has to stay in the same namespace as AnswerCase.
void PrintTo(const AnswerCase &c, std::ostream *out)
{
    *out << c.name;
}

class PartialAnswerTest : public ::testing::TestWithParam<AnswerCase>
{};

TEST_P(PartialAnswerTest, AcceptsOnlyThePartThatWasAskedFor)
{
    const AnswerCase &c = GetParam();
    // A request without a range is passed as a null pointer.
    const auto accepted = Http::acceptPartialAnswer(c.answer, c.asked ? &*c.asked : nullptr);
    // This must be a fatal check. When both sides agree on having a value, the reads from c.want
    // below are valid.
    ASSERT_EQ(accepted.has_value(), c.want.has_value())
        << (accepted ? "accepted from " + std::to_string(accepted->written) + " of " + std::to_string(accepted->expected)
                     : std::string("refused"));
    if (accepted) {
        EXPECT_EQ(accepted->written, c.want->written);
        EXPECT_EQ(accepted->expected, c.want->expected);
    }
}

// The first request holds 100 of 200 bytes, with an ETag as validator. The second also starts at
// 100 but does not know the total, hence -1, and relies on a date.
const Http::RangeRequest kResumedETag{100, 200, "\"b1\""};
const Http::RangeRequest kResumedDate{100, -1, "Wed, 21 Oct 2015 07:28:00 GMT"};

// Bytes 100-199 are 199 - 100 + 1 = 100 bytes, so a length of 99 is refused and an unknown length
// is let through. With "*" as total, the end comes from the range and the length together: 100 +
// 100 = 200. If the length is missing as well, the expected size stays -1. Without a request, only
// a part that covers the whole file is accepted, such as 0-9/10.
INSTANTIATE_TEST_SUITE_P(
    Answers, PartialAnswerTest,
    ::testing::Values(
        AnswerCase{"theRestOfTheBuild", {"bytes 100-199/200", 100, "\"b1\"", {}}, kResumedETag, Http::AcceptedRange{100, 200}},
        AnswerCase{"spacedAndCapitalised", {" BYTES  100-199/200 ", -1, {}, {}}, kResumedETag, Http::AcceptedRange{100, 200}},
        AnswerCase{"startsElsewhere", {"bytes 90-199/200", 110, "\"b1\"", {}}, kResumedETag, std::nullopt},
        AnswerCase{"lengthDisagrees", {"bytes 100-199/200", 99, "\"b1\"", {}}, kResumedETag, std::nullopt},
        AnswerCase{"anotherTotal", {"bytes 100-299/300", 200, "\"b1\"", {}}, kResumedETag, std::nullopt},
        AnswerCase{"anotherETag", {"bytes 100-199/200", 100, "\"b2\"", {}}, kResumedETag, std::nullopt},
        AnswerCase{"anotherDate", {"bytes 100-199/*", 100, {}, "Thu, 22 Oct 2015 07:28:00 GMT"}, kResumedDate, std::nullopt},
        AnswerCase{"unknownTotalFromTheLength", {"bytes 100-199/*", 100, {}, {}}, kResumedDate, Http::AcceptedRange{100, 200}},
        AnswerCase{"unknownTotalAndLength", {"bytes 100-199/*", -1, {}, {}}, kResumedDate, Http::AcceptedRange{100, -1}},
        AnswerCase{"unaskedWhole", {"bytes 0-9/10", 10, {}, {}}, std::nullopt, Http::AcceptedRange{0, 10}},
        AnswerCase{"unaskedPart", {"bytes 5-9/10", 5, {}, {}}, std::nullopt, std::nullopt},
        AnswerCase{"unaskedWithoutTotal", {"bytes 0-9/*", 10, {}, {}}, std::nullopt, std::nullopt},
        AnswerCase{"noRange", {{}, 10, {}, {}}, kResumedETag, std::nullopt},
        AnswerCase{"endBeyondTheTotal", {"bytes 100-200/200", 101, {}, {}}, kResumedETag, std::nullopt},
        AnswerCase{"numberBeyond64Bits", {"bytes 100-99999999999999999999/*", -1, {}, {}}, kResumedDate, std::nullopt},
        // A part that ends at the largest 64-bit offset has a size, or an end
        // of file, that no 64-bit number holds: the length check overflowed,
        // and the file's expected size wrapped to a negative number, which
        // every later check takes for "unknown".
        AnswerCase{"endsAtTheLargestOffsetOfAnUnknownTotal",
                   {"bytes 5-9223372036854775807/*", kLargest - 4, {}, {}},
                   Http::RangeRequest{5, -1, "Wed, 21 Oct 2015 07:28:00 GMT"},
                   std::nullopt},
        AnswerCase{"spansEveryOffset", {"bytes 0-9223372036854775807/*", 5, {}, {}}, std::nullopt, std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ContentRange, ReadsOnlyASatisfiedRangeWhoseEndCanBeCounted)
{
    // The last offset is one below the largest number, so the end, last + 1, still fits in 64
    // bits. This is the highest range that can be accepted.
    const auto range = Http::parseContentRange("bytes 0-9223372036854775806/9223372036854775807");
    ASSERT_TRUE(range);
    EXPECT_EQ(range->last, kLargest - 1);
    EXPECT_EQ(range->total, kLargest);
    // The first two end at the largest offset, so last + 1 would overflow. The others run
    // backwards, give no range, lack a total, use another unit, start with a negative number or
    // have text after the total.
    for (const char *refused : {"bytes 0-9223372036854775807/*", "bytes 9223372036854775807-9223372036854775807/*",
                                "bytes 10-9/*", "bytes */10", "bytes 0-9", "items 0-9/10", "bytes -1-9/10", "bytes 0-9/10 x"})
        EXPECT_FALSE(Http::parseContentRange(refused)) << refused;
}

TEST(Validator, PrefersAStrongETagToTheDate)
{
    const QByteArray date = "Wed, 21 Oct 2015 07:28:00 GMT";
    // White space around the header is trimmed, but the quotes stay, as they belong to the ETag.
    EXPECT_EQ(Http::validatorFrom(" \"b1\" ", date), "\"b1\"");
    EXPECT_EQ(Http::validatorFrom("W/\"b1\"", " " + date), date);
    EXPECT_EQ(Http::validatorFrom({}, date), date);
    // A weak ETag without a date leaves nothing to continue with, which shows as an empty array.
    EXPECT_EQ(Http::validatorFrom("W/\"b1\"", {}), QByteArray());
    EXPECT_TRUE(Http::isETag("\"b1\""));
    EXPECT_FALSE(Http::isETag(date));
}

} // namespace
