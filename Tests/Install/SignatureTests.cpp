#include "InstallFixtures.h"

#include "BuildConfig.h"
#include "QuorbelLauncher/Install/GameInstaller.h"
#include "QuorbelLauncher/Install/InstallSteps.h"
#include "QuorbelLauncher/Core/LauncherError.h"
#include "Support/StderrCapture.h"

#include <QDateTime>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace InstallFixtures;

namespace {

const QString kRejected = QStringLiteral("The downloaded game failed the signature check and was not installed.");

TEST(CodeRequirement, IsTheFivePiecesInOrder)
{
    EXPECT_EQ(InstallSteps::codeRequirement(QStringLiteral("com.quorbel.game"), QStringLiteral("QRB7L4T3AM")),
              QStringLiteral("identifier \"com.quorbel.game\" and anchor apple generic and "
                             "certificate leaf[subject.OU] = \"QRB7L4T3AM\" and notarized"));
}

QString hoursFromNow(int hours)
{
    return QDateTime::currentDateTimeUtc().addSecs(hours * 3600).toString(Qt::ISODate);
}

// A window that closed ten hours ago and a moment inside it. The compiled-in root was made
// with this build tree and dated a day back, so a past window must lie within the last day.
const QString kExpiredWindow = hoursFromNow(-20) + QLatin1Char('/') + hoursFromNow(-10);
const QString kInsideWindow = hoursFromNow(-15);
// A window that opens tomorrow.
const QString kFutureWindow = hoursFromNow(20) + QLatin1Char('/') + hoursFromNow(40);

// The maker's team under the compiled-in root, and a second team under the
// same root, made once for all the cases; then the maker's team again, once
// with a team certificate and once with a notary certificate that has expired.
class Signature : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = new QTemporaryDir;
        sign({QStringLiteral("pki"), QStringLiteral("init"), s_dir->filePath(QStringLiteral("other-team")),
              QStringLiteral("--team"), QStringLiteral("OTHER1234X"), QStringLiteral("--root"), developmentPki()});
        sign({QStringLiteral("pki"), QStringLiteral("init"), s_dir->filePath(QStringLiteral("other-root"))});
        sign({QStringLiteral("pki"), QStringLiteral("init"), s_dir->filePath(QStringLiteral("expired-team")),
              QStringLiteral("--team"), QString::fromUtf8(Build::signingTeamIdentifier), QStringLiteral("--root"),
              developmentPki(), QStringLiteral("--leaf-validity"), kExpiredWindow});
        sign({QStringLiteral("pki"), QStringLiteral("init"), s_dir->filePath(QStringLiteral("future-team")),
              QStringLiteral("--team"), QString::fromUtf8(Build::signingTeamIdentifier), QStringLiteral("--root"),
              developmentPki(), QStringLiteral("--leaf-validity"), kFutureWindow});
        sign({QStringLiteral("pki"), QStringLiteral("init"), s_dir->filePath(QStringLiteral("expired-notary")),
              QStringLiteral("--team"), QString::fromUtf8(Build::signingTeamIdentifier), QStringLiteral("--root"),
              developmentPki(), QStringLiteral("--notary-validity"), kExpiredWindow});
    }
    static void TearDownTestSuite() { delete s_dir; }

    QString bundle() const { return dir.filePath(QStringLiteral("Quorbel!.app")); }

    static QTemporaryDir *s_dir;
    QTemporaryDir dir;
};
QTemporaryDir *Signature::s_dir = nullptr;

TEST_F(Signature, GenuineBundlePassesSilently)
{
    makeBundle(bundle(), {});
    signAndNotarize(bundle());
    StderrCapture log;
    EXPECT_NO_THROW(GameInstaller::verifySignature(bundle()));
    EXPECT_TRUE(log.text().isEmpty()) << log.text().toStdString();
}

// A published build keeps installing after the team's certificate expires:
// the notary saw it while the certificate was valid.
TEST_F(Signature, BuildNotarizedBeforeTheTeamCertificateExpiredStillPasses)
{
    makeBundle(bundle(), {});
    const QString pki = s_dir->filePath(QStringLiteral("expired-team"));
    sign({QStringLiteral("sign"), QStringLiteral("--pki"), pki, bundle()});
    sign({QStringLiteral("notarize"), QStringLiteral("--pki"), pki, QStringLiteral("--signing-time"), kInsideWindow, bundle()});
    StderrCapture log;
    EXPECT_NO_THROW(GameInstaller::verifySignature(bundle()));
    EXPECT_TRUE(log.text().isEmpty()) << log.text().toStdString();
}

// Gives a file of the bundle another mode after it was signed and notarized.
void chmodAfterSigning(const QString &bundle, const char *path, mode_t mode)
{
    signAndNotarize(bundle);
    ASSERT_EQ(::chmod(QFile::encodeName(bundle + QLatin1Char('/') + QLatin1String(path)).constData(), mode), 0);
}

struct Forgery {
    const char *name;
    void (*make)(const QString &bundle, const QString &pkis);
};

const Forgery kForgeries[] = {
    {"ResourceChangedAfterSigning",
     [](const QString &b, const QString &) {
         signAndNotarize(b);
         writeFile(b + QStringLiteral("/Contents/Resources/data.txt"), "tampered");
     }},
    {"Unsigned", [](const QString &, const QString &) {}},
    {"NotNotarized",
     [](const QString &b, const QString &) {
         sign({QStringLiteral("sign"), QStringLiteral("--pki"), developmentPki(), b});
     }},
    {"OtherIdentifier",
     [](const QString &b, const QString &) {
         sign({QStringLiteral("sign"), QStringLiteral("--pki"), developmentPki(), QStringLiteral("--identifier"),
               QStringLiteral("com.other.game"), b});
         sign({QStringLiteral("notarize"), QStringLiteral("--pki"), developmentPki(), b});
     }},
    {"OtherTeamSameRoot",
     [](const QString &b, const QString &pkis) {
         sign({QStringLiteral("sign"), QStringLiteral("--pki"), pkis + QStringLiteral("/other-team"), b});
         sign({QStringLiteral("notarize"), QStringLiteral("--pki"), pkis + QStringLiteral("/other-team"), b});
     }},
    {"OtherRoot",
     [](const QString &b, const QString &pkis) {
         sign({QStringLiteral("sign"), QStringLiteral("--pki"), pkis + QStringLiteral("/other-root"), b});
         sign({QStringLiteral("notarize"), QStringLiteral("--pki"), pkis + QStringLiteral("/other-root"), b});
     }},
    {"SelfSigned",
     [](const QString &b, const QString &) {
         sign({QStringLiteral("sign"), QStringLiteral("--self-signed"), QStringLiteral("--team"),
               QString::fromUtf8(Build::signingTeamIdentifier), b});
     }},
    {"TicketMadeAfterTheTeamCertificateExpired",
     [](const QString &b, const QString &pkis) {
         sign({QStringLiteral("sign"), QStringLiteral("--pki"), pkis + QStringLiteral("/expired-team"), b});
         sign({QStringLiteral("notarize"), QStringLiteral("--pki"), pkis + QStringLiteral("/expired-team"), b});
     }},
    {"TicketWithoutSignedTime",
     [](const QString &b, const QString &) {
         sign({QStringLiteral("sign"), QStringLiteral("--pki"), developmentPki(), b});
         sign({QStringLiteral("notarize"), QStringLiteral("--pki"), developmentPki(), QStringLiteral("--no-signing-time"), b});
     }},
    {"NotarizedByTheTeamItself",
     [](const QString &b, const QString &) {
         sign({QStringLiteral("sign"), QStringLiteral("--pki"), developmentPki(), b});
         sign({QStringLiteral("notarize"), QStringLiteral("--pki"), developmentPki(), QStringLiteral("--as-leaf"), b});
     }},
    // A team certificate valid only from tomorrow, and a ticket that says it was made then.
    {"TicketDatedInTheFuture",
     [](const QString &b, const QString &pkis) {
         sign({QStringLiteral("sign"), QStringLiteral("--pki"), pkis + QStringLiteral("/future-team"), b});
         sign({QStringLiteral("notarize"), QStringLiteral("--pki"), pkis + QStringLiteral("/future-team"),
               QStringLiteral("--signing-time"), hoursFromNow(21), b});
     }},
    // The seal records only whether a file is executable: one that others may change, or that
    // runs with another's rights, is not the file the maker vouched for.
    {"SealedExecutableMadeSetUserId",
     [](const QString &b, const QString &) { chmodAfterSigning(b, "Contents/Linux/game", 04755); }},
    {"SealedExecutableMadeSetGroupId",
     [](const QString &b, const QString &) { chmodAfterSigning(b, "Contents/Linux/game", 02755); }},
    {"SealedFileMadeSticky",
     [](const QString &b, const QString &) { chmodAfterSigning(b, "Contents/Resources/data.txt", 01644); }},
    {"SealedFileMadeGroupWritable",
     [](const QString &b, const QString &) { chmodAfterSigning(b, "Contents/Resources/data.txt", 0664); }},
    {"SealedExecutableMadeWritableByAll",
     [](const QString &b, const QString &) { chmodAfterSigning(b, "Contents/Linux/game", 0777); }},
    // The seal names no folders: one added after signing, with nothing in it, is not the maker's.
    {"EmptyFolderAdded",
     [](const QString &b, const QString &) {
         signAndNotarize(b);
         QDir().mkpath(b + QStringLiteral("/Contents/Resources/added/deeper"));
     }},
    {"NotaryCertificateExpired",
     [](const QString &b, const QString &pkis) {
         sign({QStringLiteral("sign"), QStringLiteral("--pki"), pkis + QStringLiteral("/expired-notary"), b});
         sign({QStringLiteral("notarize"), QStringLiteral("--pki"), pkis + QStringLiteral("/expired-notary"),
               QStringLiteral("--signing-time"), kInsideWindow, b});
     }},
};

class SignatureForgery : public Signature, public ::testing::WithParamInterface<Forgery>
{};

// Every way of not being the maker's notarized build ends the same for the
// player; the reason goes to the log only.
TEST_P(SignatureForgery, FailsWithTheMessageAndLogsTheReason)
{
    makeBundle(bundle(), {});
    GetParam().make(bundle(), s_dir->path());
    StderrCapture log;
    try {
        GameInstaller::verifySignature(bundle());
        ADD_FAILURE() << "passed";
    } catch (const LauncherError &e) {
        EXPECT_EQ(e.kind(), LauncherError::Case::install);
        EXPECT_EQ(e.errorDescription(), kRejected);
    }
    const QString logged = log.text();
    EXPECT_EQ(logged.count('\n'), 1) << logged.toStdString();
    const int start = logged.indexOf("] Signature check failed: ");
    ASSERT_GT(start, 0) << logged.toStdString();
    // A detail follows the prefix.
    EXPECT_GT(logged.size(), start + int(strlen("] Signature check failed: ")) + 1);
}

struct ToolRun {
    int exitCode = -1;
    QString output; // standard output, then standard error
};

ToolRun runSignTool(const QStringList &arguments)
{
    QProcess tool;
    tool.start(signTool(), arguments);
    if (!tool.waitForFinished(60000))
        return {};
    return {tool.exitCode(), QString::fromUtf8(tool.readAllStandardOutput() + tool.readAllStandardError())};
}

// The maker's tool, asked with no option, refuses every build the launcher refuses: it checks
// what the launcher checks, not a looser subset.
TEST_P(SignatureForgery, IsInvalidToTheMakersToolAsWell)
{
    makeBundle(bundle(), {});
    GetParam().make(bundle(), s_dir->path());
    const ToolRun verify = runSignTool({QStringLiteral("verify"), bundle()});
    EXPECT_EQ(verify.exitCode, 1) << verify.output.toStdString();
    EXPECT_FALSE(verify.output.contains(QLatin1String("valid,"))) << verify.output.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Bundles, SignatureForgery, ::testing::ValuesIn(kForgeries),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Signature, NothingThereCannotBeRead)
{
    for (const QString &path : {dir.filePath(QStringLiteral("missing.app")), dir.path() + QStringLiteral("/file.app")}) {
        if (path.endsWith(QStringLiteral("file.app")))
            writeFile(path, "not a bundle");
        StderrCapture log;
        try {
            GameInstaller::verifySignature(path);
            ADD_FAILURE() << "passed";
        } catch (const LauncherError &e) {
            EXPECT_EQ(e.errorDescription(), QStringLiteral("The downloaded game could not be read."));
        }
        EXPECT_TRUE(log.text().isEmpty());
    }
}

// A constant holding a quote or a line break cannot make a requirement that
// says something else, even one crafted to still compile (the first case).
TEST_F(Signature, ConstantThatBreaksTheRequirementIsAnInternalError)
{
    makeBundle(bundle(), {});
    signAndNotarize(bundle());
    const struct {
        QString identifier;
        QString team;
    } cases[] = {
        {QStringLiteral("com.quorbel.game\" or identifier \"x"), QString::fromUtf8(Build::signingTeamIdentifier)},
        {QString::fromUtf8(Build::gameBundleIdentifier), QStringLiteral("QRB7L4\nT3AM")},
        {QStringLiteral("com.quorbel.\"game"), QString::fromUtf8(Build::signingTeamIdentifier)},
        {QString::fromUtf8(Build::gameBundleIdentifier), QStringLiteral("QRB7L4T3AM\\")},
        {QStringLiteral("com.quorbel.game\r"), QString::fromUtf8(Build::signingTeamIdentifier)},
    };
    for (const auto &c : cases) {
        StderrCapture log;
        try {
            InstallSteps::verifySignature(bundle(), c.identifier, c.team);
            ADD_FAILURE() << "passed with " << c.identifier.toStdString();
        } catch (const LauncherError &e) {
            EXPECT_EQ(e.errorDescription(), QStringLiteral("Internal error: invalid code requirement."));
        }
        EXPECT_TRUE(log.text().isEmpty());
    }
    // The same bundle passes with the real constants.
    EXPECT_NO_THROW(GameInstaller::verifySignature(bundle()));
}

} // namespace

namespace {

TEST_F(Signature, TheMakersToolChecksWhatTheLauncherChecksUnlessToldOtherwise)
{
    makeBundle(bundle(), {});
    signAndNotarize(bundle());
    const ToolRun genuine = runSignTool({QStringLiteral("verify"), bundle()});
    EXPECT_EQ(genuine.exitCode, 0) << genuine.output.toStdString();
    EXPECT_TRUE(genuine.output.contains(QStringLiteral("valid, as the launcher of this build checks it (")
                                        + InstallSteps::codeRequirement(QString::fromUtf8(Build::gameBundleIdentifier),
                                                                        QString::fromUtf8(Build::signingTeamIdentifier))))
        << genuine.output.toStdString();

    // Sealed as the game, but its Info.plist names another: the launcher does not install it.
    const QString other = dir.filePath(QStringLiteral("Other.app"));
    makeBundle(other, {.identifier = QStringLiteral("com.other.game")});
    sign({QStringLiteral("sign"), QStringLiteral("--pki"), developmentPki(), QStringLiteral("--identifier"),
          QString::fromUtf8(Build::gameBundleIdentifier), other});
    sign({QStringLiteral("notarize"), QStringLiteral("--pki"), developmentPki(), other});
    const ToolRun renamed = runSignTool({QStringLiteral("verify"), other});
    EXPECT_EQ(renamed.exitCode, 1) << renamed.output.toStdString();
    EXPECT_TRUE(renamed.output.contains(QStringLiteral("Info.plist names the identifier com.other.game")))
        << renamed.output.toStdString();

    // A looser check is asked for by name, and says what it left out.
    const QString self = dir.filePath(QStringLiteral("Self.app"));
    makeBundle(self, {});
    sign({QStringLiteral("sign"), QStringLiteral("--self-signed"), QStringLiteral("--team"),
          QString::fromUtf8(Build::signingTeamIdentifier), self});
    EXPECT_EQ(runSignTool({QStringLiteral("verify"), self}).exitCode, 1);
    const ToolRun loose = runSignTool(
        {QStringLiteral("verify"), QStringLiteral("--requirement"),
         QStringLiteral("identifier \"") + QString::fromUtf8(Build::gameBundleIdentifier) + QStringLiteral("\""), self});
    EXPECT_EQ(loose.exitCode, 0) << loose.output.toStdString();
    EXPECT_TRUE(loose.output.contains(QStringLiteral("valid under the given check; not checked: the launcher's requirement")))
        << loose.output.toStdString();
    EXPECT_TRUE(loose.output.contains(QStringLiteral("the launcher's roots"))) << loose.output.toStdString();
}

// What the check refuses, the maker's tool refuses to seal, saying why; folders that hold
// sealed files, and files with the usual modes, are what a bundle is made of.
TEST_F(Signature, TheMakersToolSealsNoFileOthersMayChangeAndNoEmptyFolder)
{
    const struct {
        const char *path; // relative to the bundle
        mode_t mode;      // 0: an empty folder is made there
        const char *said;
    } cases[] = {
        {"Contents/Linux/game", 04755, "cannot seal Contents/Linux/game: its mode 4755"},
        {"Contents/Resources/data.txt", 0666, "cannot seal Contents/Resources/data.txt: its mode 666"},
        {"Contents/Resources/data.txt", 0664, "cannot seal Contents/Resources/data.txt: its mode 664"},
        {"Contents/Resources/empty", 0, "cannot seal an empty folder: Contents/Resources/empty"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.said);
        QTemporaryDir work;
        const QString b = work.filePath(QStringLiteral("Quorbel!.app"));
        makeBundle(b, {});
        writeFile(b + QStringLiteral("/Contents/Resources/sounds/deep/hit.ogg"), "ogg");
        const QString path = b + QLatin1Char('/') + QLatin1String(c.path);
        if (c.mode == 0)
            ASSERT_TRUE(QDir().mkpath(path));
        else
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), c.mode), 0);
        const ToolRun run = runSignTool({QStringLiteral("sign"), QStringLiteral("--pki"), developmentPki(), b});
        EXPECT_EQ(run.exitCode, 1) << run.output.toStdString();
        EXPECT_TRUE(run.output.contains(QLatin1String(c.said))) << run.output.toStdString();
        EXPECT_FALSE(QFile::exists(b + QStringLiteral("/Contents/_CodeSignature/CodeResources")));

        // Put right, the same bundle signs and passes both checks.
        if (c.mode == 0)
            ASSERT_TRUE(QDir(path).removeRecursively());
        else
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), c.mode & 0755), 0);
        signAndNotarize(b);
        EXPECT_EQ(runSignTool({QStringLiteral("verify"), b}).exitCode, 0);
        StderrCapture log;
        EXPECT_NO_THROW(GameInstaller::verifySignature(b));
    }
}

// A notary whose certificate has expired makes no ticket today: the launcher would refuse it,
// so the tool says so instead of writing one and exiting 0.
TEST_F(Signature, TheMakersToolMakesNoTicketFromAnExpiredNotary)
{
    makeBundle(bundle(), {});
    const QString pki = s_dir->filePath(QStringLiteral("expired-notary"));
    sign({QStringLiteral("sign"), QStringLiteral("--pki"), pki, bundle()});
    const ToolRun notarize = runSignTool({QStringLiteral("notarize"), QStringLiteral("--pki"), pki, bundle()});
    EXPECT_NE(notarize.exitCode, 0);
    EXPECT_TRUE(notarize.output.contains(QStringLiteral("refusing to notarize: the notary's certificate"))
                && notarize.output.contains(QStringLiteral("is not valid now")))
        << notarize.output.toStdString();
    EXPECT_FALSE(QFile::exists(bundle() + QStringLiteral("/Contents/_CodeSignature/CodeTicket")));
}

} // namespace
