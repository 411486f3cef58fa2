/*
 * Pins down the exact text that phases and errors turn into, because a change of one character
 * would change the log. A table pairs each phase with its expected text and feeds a single
 * parameterized test, so a new phase or escape rule is covered by adding a row. The other tests
 * check when two phases are equal, and how an error yields both its plain message and a quoted
 * form that names its case.
 */
#include "QuorbelLauncher/Core/LauncherError.h"
#include "QuorbelLauncher/Core/LauncherPhase.h"

#include <gtest/gtest.h>

namespace {

struct TextCase {
    LauncherPhase phase;
    const char *text;
};

class PhaseTextForm : public ::testing::TestWithParam<TextCase>
{};

TEST_P(PhaseTextForm, MatchesTheLogForm)
{
    // The expected bytes have to be decoded as UTF-8: read as Latin-1, the three bytes of "…"
    // would become three characters and the row would fail.
    EXPECT_EQ(GetParam().phase.text(), QString::fromUtf8(GetParam().text));
}

// Numbers are printed as given, with no range check: a total of -5 stays -5, and the largest
// 64-bit value may stand beside a total of 0. An apostrophe is escaped too, so Couldn't is logged
// as Couldn\'t.
INSTANTIATE_TEST_SUITE_P(
    Phases, PhaseTextForm,
    ::testing::Values(
        TextCase{LauncherPhase::checking(), "checking"}, TextCase{LauncherPhase::launching(), "launching"},
        TextCase{LauncherPhase::downloading(300, 900), "downloading(received: 300, total: 900)"},
        TextCase{LauncherPhase::downloading(0, -5), "downloading(received: 0, total: -5)"},
        TextCase{LauncherPhase::downloading(9223372036854775807LL, 0), "downloading(received: 9223372036854775807, total: 0)"},
        TextCase{LauncherPhase::installing(QStringLiteral("Installing…")), "installing(\"Installing…\")"},
        TextCase{LauncherPhase::ready(QStringLiteral("Game is up to date!")), "ready(\"Game is up to date!\")"},
        TextCase{LauncherPhase::ready(QStringLiteral("Couldn't check for updates.")), "ready(\"Couldn\\'t check for updates.\")"},
        TextCase{LauncherPhase::failed(QStringLiteral("The game server address is invalid.")),
                 "failed(\"The game server address is invalid.\")"},
        // Escapes: backslash, quote, line feed, carriage return, tab, NUL,
        // other control characters as \u{XX}, DEL, and non-ASCII unchanged.
        TextCase{LauncherPhase::failed(QStringLiteral("a\\b\"c\nd\re\tf")), "failed(\"a\\\\b\\\"c\\nd\\re\\tf\")"},
        TextCase{LauncherPhase::failed(QString(QChar(0)) + QStringLiteral("x")), "failed(\"\\0x\")"},
        TextCase{LauncherPhase::failed(QStringLiteral("\x1b[31m")), "failed(\"\\u{1B}[31m\")"},
        TextCase{LauncherPhase::failed(QStringLiteral("\x01\x1f\x7f")), "failed(\"\\u{01}\\u{1F}\\u{7F}\")"},
        TextCase{LauncherPhase::failed(QStringLiteral("Café… 🎮")), "failed(\"Café… 🎮\")"},
        TextCase{LauncherPhase::failed(QString()), "failed(\"\")"}));

// Each inequality changes one thing, either the case or one part of the payload, so a comparison
// that skipped a member would fail here.
TEST(LauncherPhase, EqualityComparesCaseAndPayload)
{
    EXPECT_EQ(LauncherPhase::downloading(1, 2), LauncherPhase::downloading(1, 2));
    EXPECT_NE(LauncherPhase::downloading(1, 2), LauncherPhase::downloading(1, 3));
    EXPECT_NE(LauncherPhase::downloading(1, 2), LauncherPhase::downloading(2, 2));
    EXPECT_NE(LauncherPhase::ready(QStringLiteral("x")), LauncherPhase::failed(QStringLiteral("x")));
    EXPECT_NE(LauncherPhase::installing(QStringLiteral("x")), LauncherPhase::ready(QStringLiteral("x")));
    EXPECT_EQ(LauncherPhase::failed(QStringLiteral("x")), LauncherPhase::failed(QStringLiteral("x")));
    EXPECT_NE(LauncherPhase::failed(QStringLiteral("x")), LauncherPhase::failed(QStringLiteral("y")));
    EXPECT_NE(LauncherPhase::checking(), LauncherPhase::launching());
    EXPECT_EQ(LauncherPhase::checking(), LauncherPhase());
    EXPECT_EQ(LauncherPhase::launching(), LauncherPhase::launching());
}

TEST(LauncherError, DescriptionIsTheMessageAndTextFormNamesTheCase)
{
    const auto install = LauncherError::install(QStringLiteral("The downloaded game could not be read."));
    EXPECT_EQ(install.errorDescription(), QStringLiteral("The downloaded game could not be read."));
    // The free functions take other exceptions as well, and for a LauncherError they must agree
    // with its members.
    EXPECT_EQ(errorDescription(install), QStringLiteral("The downloaded game could not be read."));
    EXPECT_STREQ(install.what(), "The downloaded game could not be read.");
    EXPECT_EQ(install.text(), QStringLiteral("install(\"The downloaded game could not be read.\")"));

    const auto server = LauncherError::server(QStringLiteral("The download address is invalid."));
    EXPECT_EQ(server.text(), QStringLiteral("server(\"The download address is invalid.\")"));
    EXPECT_EQ(errorText(server), server.text());
    EXPECT_EQ(LauncherError::install(QStringLiteral("It's \"bad\"")).text(), QStringLiteral("install(\"It\\'s \\\"bad\\\"\")"));
}

TEST(LauncherError, OtherErrorsGetOneLineTextForms)
{
    const std::runtime_error plain("two\nlines");
    EXPECT_EQ(errorDescription(plain), QStringLiteral("two\nlines"));
    // The description keeps the line feed, while the log form must not, or one error would spread
    // over two log lines.
    EXPECT_FALSE(errorText(plain).contains(QLatin1Char('\n')));
}

} // namespace
