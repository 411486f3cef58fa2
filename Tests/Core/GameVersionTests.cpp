/*
 * Pins down how version texts are read and compared. GameVersion::parse() turns a text into
 * numeric components or refuses it, and keeps the text as raw(); equality and isOlderThan() then
 * work on the components alone, with missing ones taken as zero. A table of texts drives the
 * grammar test, and tables of pairs drive the two comparisons.
 */
#include "QuorbelLauncher/Core/GameVersion.h"

#include <gtest/gtest.h>

namespace {

struct ParseCase {
    const char *text;
    std::vector<int64_t> components; // empty: not a valid version
};

class GameVersionParse : public ::testing::TestWithParam<ParseCase>
{};

TEST_P(GameVersionParse, FollowsTheGrammar)
{
    const auto &c = GetParam();
    const QString text = QString::fromUtf8(c.text);
    const auto version = GameVersion::parse(text);
    if (c.components.empty()) {
        EXPECT_FALSE(version.has_value()) << c.text;
    } else {
        ASSERT_TRUE(version.has_value()) << c.text;
        EXPECT_EQ(version->components(), c.components) << c.text;
        // raw() keeps the spelling that the components lose: "007" stays "007" beside the
        // component 7.
        EXPECT_EQ(version->raw(), text);
    }
}

// A text has one to four components, each an optional sign followed by ASCII digits, with a value
// from 0 to 9223372036854775807. So "-0.3" passes, as minus zero is zero, while "-1.0" is refused.
INSTANTIATE_TEST_SUITE_P(
    Texts, GameVersionParse,
    ::testing::Values(ParseCase{"1", {1}}, ParseCase{"1.2.3", {1, 2, 3}}, ParseCase{"10.20.30.40", {10, 20, 30, 40}},
                      ParseCase{"007", {7}}, ParseCase{"+7", {7}}, ParseCase{"-0.3", {0, 3}}, ParseCase{"+1.+2", {1, 2}},
                      ParseCase{"9223372036854775807", {9223372036854775807LL}}, ParseCase{"0.0.0.0", {0, 0, 0, 0}},
                      ParseCase{"1.2.3.4.5", {}}, ParseCase{"", {}}, ParseCase{".", {}}, ParseCase{"1.", {}}, ParseCase{".1", {}},
                      ParseCase{"1..2", {}}, ParseCase{"1.2 ", {}}, ParseCase{" 1.2", {}}, ParseCase{"1.x", {}},
                      ParseCase{"1.2b", {}}, ParseCase{"1,2", {}}, ParseCase{"V1.2", {}}, ParseCase{"1. 2", {}},
                      ParseCase{"-1.0", {}}, ParseCase{"+", {}}, ParseCase{"-", {}}, ParseCase{"+-1", {}}, ParseCase{"--1", {}},
                      ParseCase{"1_000", {}}, ParseCase{"9223372036854775808", {}}, ParseCase{"-9223372036854775808", {}},
                      ParseCase{"99999999999999999999999999", {}}, ParseCase{"١.٢", {}} /* Arabic-Indic digits */,
                      ParseCase{"１", {}} /* full-width digit */));

TEST(GameVersion, EqualityPadsWithZerosAndIgnoresTheText)
{
    // Dereferences without a check, so the tables may hold valid texts only.
    auto v = [](const char *t) { return *GameVersion::parse(QString::fromUtf8(t)); };
    const std::vector<std::pair<const char *, const char *>> equal = {{"1.2", "1.2.0"}, {"1.2", "1.2.0.0"}, {"1.02", "1.2"},
                                                                      {"+1.-0", "1"},   {"1.0", "1"},       {"1", "1.0.0.0"},
                                                                      {"01.2", "1.2"},  {"-0.3", "0.3"},    {"+1.+2", "1.2"}};
    for (const auto &[a, b] : equal) {
        EXPECT_TRUE(v(a) == v(b)) << a << " == " << b;
        EXPECT_TRUE(v(b) == v(a)) << b << " == " << a;
    }
    // "1.10" and "1.1" differ because components are whole numbers, 10 and 1, not decimal
    // fractions.
    const std::vector<std::pair<const char *, const char *>> different = {{"1.2", "1.2.1"}, {"0.1", "1"},       {"2.0", "10"},
                                                                          {"1.10", "1.1"},  {"1.3.0", "1.2.9"}, {"0.0.0.1", "0"}};
    for (const auto &[a, b] : different) {
        EXPECT_FALSE(v(a) == v(b)) << a << " != " << b;
        EXPECT_FALSE(v(b) == v(a)) << b << " != " << a;
    }
}

TEST(GameVersion, HugeTextsAreRefusedWithoutTrouble)
{
    // 1 << 20 is 1048576 characters: first as many separators with nothing between them, then a
    // single number far beyond int64_t.
    EXPECT_FALSE(GameVersion::parse(QString(1 << 20, QLatin1Char('.'))).has_value());
    EXPECT_FALSE(GameVersion::parse(QString(1 << 20, QLatin1Char('9'))).has_value());
}

} // namespace

namespace {

// Order for the maker's roll-back warning: numeric per component, shorter padded with zeros.
TEST(GameVersionOrder, ComparesComponentsAsNumbersAfterPadding)
{
    const struct {
        const char *a;
        const char *b;
        bool older;
    } cases[] = {
        {"1.0.0", "1.1.0", true}, {"1.1.0", "1.0.0", false}, {"1.2", "1.10", true},   {"1.0", "1.0.0", false},
        {"1.0.0", "1.0", false},  {"1", "1.0.0.1", true},    {"2", "1.99.99", false}, {"0.9.9", "1", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const auto a = GameVersion::parse(QString::fromLatin1(c.a));
        const auto b = GameVersion::parse(QString::fromLatin1(c.b));
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->isOlderThan(*b), c.older);
    }
}

} // namespace
