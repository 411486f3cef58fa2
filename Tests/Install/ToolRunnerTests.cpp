/*
 * Tests how GameInstaller::run starts an external tool and turns its fate into a result. Small
 * shell scripts written to a temporary folder play the tool, so each case picks its own exit code,
 * signal and output. A tool that ran and failed must surface as a LauncherError with a general
 * message, while the details go to one log line on standard error. A tool that never started must
 * surface as a ProcessError carrying an errno value.
 */
#include "InstallFixtures.h"

#include "Platform/Errors/PlatformError.h"
#include "QuorbelLauncher/Install/GameInstaller.h"
#include "QuorbelLauncher/Core/LauncherError.h"
#include "Support/StderrCapture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace InstallFixtures;

namespace {

const QString kUnpackingFailed = QStringLiteral("Unpacking the game failed. Please try again.");

struct ToolCase {
    const char *name;
    const char *script; // body of a /bin/sh script
    bool succeeds;
    // %TOOL% marks the script's path, which is known only once the temporary folder exists. A
    // failing case with nullptr has its long text checked by prefix and length instead.
    const char *logged; // expected text after "[<time>] ", or nullptr for no log at all
};

// Every outcome of a tool: output volumes that would stall an undrained pipe,
// exit codes, signals, and the three shapes of standard error.
const ToolCase kToolCases[] = {
    {"MegabytesOnBothStreams", "head -c 8000000 /dev/zero; head -c 8000000 /dev/zero >&2; exit 0", true, nullptr},
    {"ErrorOutputThenSuccess", "echo 'a warning' >&2; exit 0", true, nullptr},
    {"SpacedErrorText", "printf '   it broke: bad header  \\n' >&2; exit 2", false, "%TOOL% failed (2): it broke: bad header\n"},
    {"InvalidUtf8", "printf 'bad \\377\\376 bytes\\n' >&2; exit 1", false, "%TOOL% failed (1): \n"},
    {"MegabytesOfErrorThenFailure", "head -c 4000000 /dev/zero | tr '\\0' 'e' >&2; exit 3", false, nullptr},
    {"KilledBySignal", "kill -9 $$", false, "%TOOL% failed (9): \n"},
    {"MultiLineErrorStaysOneLine", "printf 'first\\nsecond\\n' >&2; exit 4", false, "%TOOL% failed (4): first second\n"},
};

class ToolRunner : public ::testing::TestWithParam<ToolCase>
{
protected:
    QTemporaryDir dir;
};

TEST_P(ToolRunner, ReportsTheToolsOutcome)
{
    const ToolCase &c = GetParam();
    // The space in the name checks that the path reaches the system as one piece.
    const QString tool = dir.filePath(QStringLiteral("my tool.sh"));
    writeFile(tool, QByteArray("#!/bin/sh\n") + c.script + "\n", true);

    StderrCapture log;
    // Declared outside the try so that the log is read after either outcome. An exception of
    // another type leaves the test body and fails the case.
    std::optional<LauncherError> error;
    try {
        GameInstaller::run(tool, {});
    } catch (const LauncherError &e) {
        error = e;
    }
    const QByteArray logged = log.text().toUtf8();

    if (c.succeeds) {
        EXPECT_FALSE(error.has_value()) << error->text().toStdString();
        // A tool that succeeds leaves no trace in the log, even when it wrote to standard error.
        EXPECT_TRUE(logged.isEmpty()) << logged.toStdString();
        return;
    }
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), LauncherError::Case::install);
    EXPECT_EQ(error->errorDescription(), kUnpackingFailed);
    // One line: "[" timestamp "] " message.
    ASSERT_EQ(logged.count('\n'), 1) << logged.toStdString();
    ASSERT_TRUE(logged.startsWith('['));
    const QByteArray message = logged.mid(logged.indexOf("] ") + 2);
    if (c.logged) {
        QByteArray expected(c.logged);
        expected.replace("%TOOL%", tool.toUtf8());
        EXPECT_EQ(message, expected);
    } else {
        EXPECT_TRUE(message.startsWith(tool.toUtf8() + " failed (3): eeee")) << message.left(200).toStdString();
        // The whole error text must survive, not a shortened one: the path, 13 characters of "
        // failed (3): ", 4000000 times 'e' and the log's own newline.
        EXPECT_EQ(message.size(), tool.toUtf8().size() + int(strlen(" failed (3): ")) + 4000000 + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ToolRunner, ::testing::ValuesIn(kToolCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Arguments reach the tool exactly as given: no shell splits, expands or
// interprets them; output goes to the null device and input is inherited.
TEST(ToolRunnerArguments, PassedVerbatimWithoutAShell)
{
    QTemporaryDir dir;
    const QString record = dir.filePath(QStringLiteral("record"));
    const QString tool = dir.filePath(QStringLiteral("record.sh"));
    // The script reports through a file because its standard output is itself under test. Brackets
    // make an empty argument visible as "[]". $$ stays the script's own process id inside $( ), so
    // readlink sees the script's descriptor 1 and not the pipe of the substitution.
    writeFile(tool,
              "#!/bin/sh\n"
              "out=\"$QB_RECORD\"\n"
              "printf '%s\\n' \"$#\" > \"$out\"\n"
              "for a in \"$@\"; do printf '[%s]\\n' \"$a\" >> \"$out\"; done\n"
              "stdout=$(readlink /proc/$$/fd/1)\n"
              "printf '%s\\n' \"$stdout\" >> \"$out\"\n",
              true);
    // Set before the call so that the script inherits it, and removed afterwards to keep it out of
    // later tests.
    qputenv("QB_RECORD", QFile::encodeName(record));
    const QStringList arguments{QStringLiteral("two words"),  QStringLiteral("$HOME"), QStringLiteral("*"),
                                QStringLiteral("; rm -rf /"), QStringLiteral("`id`"),  QString(),
                                QStringLiteral("ünïcødé")};
    GameInstaller::run(tool, arguments);
    qunsetenv("QB_RECORD");

    QByteArray expected = "7\n";
    for (const QString &argument : arguments)
        expected += "[" + argument.toUtf8() + "]\n";
    expected += "/dev/null\n";
    EXPECT_EQ(readFile(record).toStdString(), expected.toStdString());
}

// A tool that cannot start is the platform's error, and nothing is logged.
TEST(ToolRunnerStart, ToolThatCannotStartIsAProcessError)
{
    QTemporaryDir dir;
    const QString notExecutable = dir.filePath(QStringLiteral("plain.txt"));
    writeFile(notExecutable, "#!/bin/sh\nexit 0\n", false);
    const QString noFormat = dir.filePath(QStringLiteral("garbage"));
    // The literal is split after \x7f because 'E' is a hex digit and would otherwise become part
    // of the escape.
    writeFile(noFormat,
              QByteArray("\x7f"
                         "ELF not really",
                         14),
              true);
    // Each path makes the start fail for its own reason: no such file, no execute permission
    // (which stops even root), an executable file of no known format, and a folder. ENOEXEC also
    // shows that the file isn't handed to a shell as a fallback.
    const struct {
        QString tool;
        int errnoValue;
    } cases[] = {
        {dir.filePath(QStringLiteral("missing-tool")), ENOENT},
        {notExecutable, EACCES},
        {noFormat, ENOEXEC},
        {dir.path(), EACCES},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tool.toStdString());
        StderrCapture log;
        try {
            GameInstaller::run(c.tool, {QStringLiteral("-x")});
            ADD_FAILURE() << "no error";
        } catch (const ProcessError &e) {
            EXPECT_EQ(e.code(), c.errnoValue);
            EXPECT_TRUE(e.description().contains(c.tool)) << e.description().toStdString();
        }
        EXPECT_TRUE(log.text().isEmpty());
    }
}

} // namespace
