// The requirement compiler, and what a compiled requirement asks of a signed bundle.
#include "CodeSigningFixture.h"

#include "Platform/CodeSigning/CodeSigning.h"
#include "Platform/CodeSigning/Requirement.h"

#include <QStringList>

using namespace CodeSigning;
using namespace CodeSigningTest;

namespace {

struct RequirementText {
    // Also becomes the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char *name;
    QString text;
    bool compiles;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const RequirementText &value, std::ostream *out)
{
    *out << value.name;
}

class RequirementCompiler : public ::testing::TestWithParam<RequirementText>
{};

// Compiles the text without judging any bundle by it. A refused text must give both a null
// requirement and a reason, since callers show that reason to the user of the tool or launcher.
TEST_P(RequirementCompiler, CompilesExactlyTheLanguage)
{
    QString error;
    const auto requirement = compileRequirement(GetParam().text, &error);
    EXPECT_EQ(requirement != nullptr, GetParam().compiles) << error.toStdString();
    if (!GetParam().compiles) {
        EXPECT_FALSE(error.isEmpty());
    }
}

// C++ escaping hides what the compiler sees. EscapedQuoteAndBackslash arrives as a\"b\\c and
// stands for a"b\c, while UnknownEscape arrives as a backslash followed by the letter n, not as a
// line break. The two deep cases are otherwise well formed, with 10000 balanced parentheses or
// 10000 negations before one valid clause, so their depth alone is the reason to refuse them.
INSTANTIATE_TEST_SUITE_P(
    Texts, RequirementCompiler,
    ::testing::Values(
        RequirementText{"LauncherRequirement", launcherRequirement(), true},
        RequirementText{"OrNotAndParentheses",
                        QStringLiteral("(identifier \"a\" or !identifier \"b\") and !(notarized or anchor apple generic)"), true},
        RequirementText{"EscapedQuoteAndBackslash", QStringLiteral("identifier \"a\\\"b\\\\c\""), true},
        RequirementText{"LineBreaksBetweenClauses", QStringLiteral("identifier \"a\"\nand\r\n\tnotarized"), true},
        // A constant that holds a quote or a line break breaks the text it is pasted into.
        RequirementText{"QuoteInIdentifierConstant", launcherRequirement(QStringLiteral("com.quorbel.\"game")), false},
        RequirementText{"QuoteInTeamConstant",
                        launcherRequirement(QStringLiteral("com.quorbel.game"), QStringLiteral("TEAM\"12345")), false},
        RequirementText{"LineBreakInIdentifierConstant", launcherRequirement(QStringLiteral("com.quorbel\n.game")), false},
        RequirementText{"CarriageReturnInTeamConstant",
                        launcherRequirement(QStringLiteral("com.quorbel.game"), QStringLiteral("TEAM\r12345")), false},
        RequirementText{"Unterminated", QStringLiteral("identifier \"com.quorbel.game"), false},
        RequirementText{"UnknownEscape", QStringLiteral("identifier \"a\\nb\""), false},
        RequirementText{"UnquotedConstant", QStringLiteral("identifier com.quorbel.game"), false},
        RequirementText{"UnknownClause", QStringLiteral("identifier \"a\" and entitlement \"x\""), false},
        RequirementText{"OtherAnchor", QStringLiteral("anchor apple"), false},
        RequirementText{"OtherCertificateField", QStringLiteral("certificate leaf[subject.CN] = \"x\""), false},
        RequirementText{"DanglingAnd", QStringLiteral("notarized and"), false},
        RequirementText{"UnbalancedParenthesis", QStringLiteral("(notarized"), false},
        RequirementText{"TrailingText", QStringLiteral("notarized notarized"), false},
        RequirementText{"StrayCharacter", QStringLiteral("notarized;"), false}, RequirementText{"Empty", QString(), false},
        RequirementText{"DeepNesting", QString(10000, u'(') + QStringLiteral("notarized") + QString(10000, u')'), false},
        RequirementText{"DeepNegation", QString(10000, u'!') + QStringLiteral("notarized"), false}),
    [](const ::testing::TestParamInfo<RequirementText> &info) { return std::string(info.param.name); });

// A chain of clauses as long as the text allows is compiled, judged and freed
// without recursing once per clause: as a nest of pairs it overflowed the
// stack when judged or freed, a few thousand clauses deep under ASan.
TEST(RequirementChains, AnyLengthIsJudgedAndFreedWithoutDeepRecursion)
{
    constexpr int kClauses = 300000;
    // The facts are filled in by hand, so no bundle, signature or tool is needed. The notarized
    // callback holds each time, which makes "!notarized" a clause that fails.
    RequirementFacts facts;
    facts.identifier = QStringLiteral("com.quorbel.game");
    facts.notarized = [](QString *) { return true; };
    // Repeats one clause and puts a different one at the end, 300001 in all. With 2 repeats,
    // "notarized", " and " and "identifier "x"" would give: notarized and notarized and identifier
    // "x". The last clause decides three of the four rows, so judging has to get through the whole
    // chain.
    const auto chain = [](const char *clause, const char *join, const char *last) {
        QStringList clauses(kClauses, QString::fromUtf8(clause));
        clauses.append(QString::fromUtf8(last));
        return clauses.join(QString::fromUtf8(join));
    };
    // A failed "and" reports the clause that failed, while a failed "or" gives the reason of each
    // alternative, joined by ", and ". On success the reason must be empty, even where 300000
    // alternatives failed before the last one held.
    const struct {
        const char *name;
        QString text;
        bool satisfied;
        QString why;
    } table[] = {
        {"and, all hold", chain("identifier \"com.quorbel.game\"", " and ", "notarized"), true, {}},
        {"and, the last fails", chain("notarized", " and ", "identifier \"x\""), false,
         QStringLiteral("the signing identifier \"com.quorbel.game\" is not \"x\"")},
        {"or, the last holds", chain("identifier \"x\"", " or ", "notarized"), true, {}},
        {"or, none holds", chain("!notarized", " or ", "!notarized"), false,
         QStringList(kClauses + 1, QStringLiteral("a negated clause holds")).join(QStringLiteral(", and "))},
    };
    for (const auto &row : table) {
        QString error;
        auto requirement = compileRequirement(row.text, &error);
        ASSERT_NE(requirement, nullptr) << row.name << ": " << error.toStdString();
        QString why;
        EXPECT_EQ(requirement->isSatisfiedBy(facts, &why), row.satisfied) << row.name;
        EXPECT_EQ(why, row.why) << row.name;
        // Freeing the chain is a step of the test too, done while the row is still at hand.
        requirement.reset();
    }
}

// Each operator evaluated on one signed, notarized bundle of our team.
TEST_F(SigningFixture, OperatorsCombineClauses)
{
    const QString bundle = makeSignedBundle();
    const auto code = openStaticCode(bundle);
    ASSERT_NE(code, nullptr);
    // The bundle has the identifier com.quorbel.game, the team TESTTEAM01, a ticket and a chain to
    // the given anchors. The near misses show that a constant must match in full and in case. For
    // precedence, "x and notarized or anchor" is (false and true) or true, which holds, while the
    // parenthesized form is false and (true or true), which fails. The last row is !(false or
    // !true), which holds.
    const struct {
        const char *text;
        bool satisfied;
    } table[] = {
        {"identifier \"com.quorbel.game\"", true},
        {"identifier \"com.quorbel.gam\"", false},
        {"certificate leaf[subject.OU] = \"TESTTEAM01\"", true},
        {"certificate leaf[subject.OU] = \"testteam01\"", false},
        {"!notarized", false},
        {"!identifier \"x\" and notarized", true},
        {"identifier \"x\" or notarized", true},
        {"identifier \"x\" or identifier \"y\"", false},
        {"identifier \"x\" and notarized or anchor apple generic", true}, // and binds tighter
        {"identifier \"x\" and (notarized or anchor apple generic)", false},
        {"!(identifier \"x\" or !anchor apple generic)", true},
    };
    for (const auto &row : table) {
        // One opened bundle serves all the rows; only the requirement changes from row to row.
        const auto requirement = compileRequirement(QString::fromUtf8(row.text));
        ASSERT_NE(requirement, nullptr) << row.text;
        const CheckResult result = checkValidity(*code, checkAllArchitectures | checkNestedCode | strictValidate, *requirement,
                                                 anchors());
        EXPECT_EQ(result.passed(), row.satisfied) << row.text << ": " << result.detail.value_or(QString()).toStdString();
        if (!row.satisfied) {
            // Any other status would mean that the bundle itself was found broken and the clause
            // was not what failed.
            EXPECT_EQ(result.status, requirementFailed) << row.text;
        }
    }
}

} // namespace
