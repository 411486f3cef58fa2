// Whole bundles, signed and altered the way a broken or hostile download would be, checked the
// way the launcher checks a game before installing it.
#include "CodeSigningFixture.h"

#include "Platform/CodeSigning/CodeSigning.h"
#include "QuorbelLauncher/Install/TrustAnchors.h"

#include "BuildConfig.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace CodeSigning;
using namespace CodeSigningTest;

namespace {

// The strictest check used here. A bundle is also checked with 0 in its place to show which
// findings depend on the flags.
constexpr unsigned kLauncherFlags = checkAllArchitectures | checkNestedCode | strictValidate;

// Unlike QStringLiteral, this also takes pointers that are not literals, such as kTeam or the
// Build constants.
QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// Opens, compiles and checks from scratch on each call, so a bundle altered since the last call is
// seen as it now is. The negative statuses stand for failures before the check itself began.
CheckResult checkWithLauncherRequirement(const QString &bundle, const QByteArray &anchors, unsigned flags = kLauncherFlags)
{
    const auto code = openStaticCode(bundle);
    if (!code)
        return {-1, QStringLiteral("cannot be opened")};
    const auto requirement = compileRequirement(launcherRequirement());
    if (!requirement)
        return {-2, QStringLiteral("requirement does not compile")};
    return checkValidity(*code, flags, *requirement, anchors);
}

// One way to prepare a bundle, with the outcome expected from two checks of the result: one with
// the launcher's flags and one with none.
struct BundleCase {
    const char *name;
    // Signs (or not) and alters the bundle at `bundle`; `fixture` gives the PKIs.
    std::function<void(const QString &bundle, const QString &pki, const QString &otherPki)> prepare;
    int status;             // expected with the launcher's flags and requirement
    // Empty for a bundle that passes, where the test expects no detail at all.
    const char *detail;     // a piece of the expected detail text
    int statusWithoutFlags; // the same bundle checked with no flags at all
};

// The order matters: a ticket belongs to one seal, and signing again removes it.
void signAndNotarize(const QString &bundle, const QString &pki)
{
    tool({s("sign"), s("--pki"), pki, bundle});
    tool({s("notarize"), s("--pki"), pki, bundle});
}

// Puts a signed helper inside the bundle. Call it before the outer bundle is signed, so that the
// outer seal takes in the helper's files as they are by then. With breakIt, the change falls
// between the two signings: the outer seal matches the changed file and only the helper's own seal
// does not.
void makeNestedHelper(const QString &bundle, const QString &pki, bool breakIt)
{
    const QString helper = bundle + s("/Contents/PlugIns/Helper.app");
    writeFile(helper + s("/Contents/Info.plist"),
              "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
              "<string>com.quorbel.helper</string><key>CFBundleExecutable</key><string>Helper</string></dict></plist>");
    writeFile(helper + s("/Contents/Linux/Helper"), "#!/bin/sh\n", true);
    writeFile(helper + s("/Contents/Resources/helper.txt"), "helper data\n");
    // The helper is signed but gets no ticket of its own, and NestedBundleIntact still passes.
    tool({s("sign"), s("--pki"), pki, helper});
    if (breakIt)
        writeFile(helper + s("/Contents/Resources/helper.txt"), "changed after the helper was signed\n");
}

// Each case starts from a fresh unsigned bundle. What is changed before signing becomes part of
// the seal; what is changed afterwards contradicts it or lies outside it. Damage to sealed
// content, a bad signature and a failed requirement give the same status with and without flags.
// Broken nested code, unsealed files, links that lead out and special files are found only with
// the flags, so their last column is passed.
const BundleCase kBundleCases[] = {
    {"SignedAndNotarized", [](const QString &b, const QString &pki, const QString &) { signAndNotarize(b, pki); }, passed, "",
     passed},
    {"ResourceChangedAfterSigning",
     [](const QString &b, const QString &pki, const QString &) {
         signAndNotarize(b, pki);
         writeFile(b + s("/Contents/Resources/data.txt"), "level one, cheated\n");
     },
     resourceModified, "a sealed file was modified: Contents/Resources/data.txt", resourceModified},
    {"ResourceDeleted",
     [](const QString &b, const QString &pki, const QString &) {
         signAndNotarize(b, pki);
         QFile::remove(b + s("/Contents/Resources/sub/deep.txt"));
     },
     resourceModified, "a sealed file is missing: Contents/Resources/sub/deep.txt", resourceModified},
    {"ExecutableBitDropped",
     [](const QString &b, const QString &pki, const QString &) {
         // The bytes stay the same and only the execute bits that makeBundle() set are lost, so
         // the mode recorded in the seal has to reveal it.
         signAndNotarize(b, pki);
         ::chmod(QFile::encodeName(b + s("/Contents/Linux/Game")).constData(), 0644);
     },
     resourceModified, "mode of a sealed file was changed: Contents/Linux/Game", resourceModified},
    {"SealedSymlinkRetargeted",
     [](const QString &b, const QString &pki, const QString &) {
         signAndNotarize(b, pki);
         // The old link has to go first, because QFile::link does not replace an existing file.
         // The new target exists inside the bundle, so the difference from the sealed target is
         // the one thing wrong.
         QFile::remove(b + s("/Contents/Resources/current.txt"));
         QFile::link(s("sub/deep.txt"), b + s("/Contents/Resources/current.txt"));
     },
     resourceModified, "a sealed symlink was changed: Contents/Resources/current.txt", resourceModified},
    // The files stay byte for byte, but the folder that holds them is now a link elsewhere.
    {"SealedFolderSwappedForSymlink",
     [](const QString &b, const QString &pki, const QString &) {
         signAndNotarize(b, pki);
         // The folder moves next to the bundle, still inside the test's work folder, so it is
         // cleaned up with it. Following the new link would find the same bytes, yet the file must
         // count as missing.
         const QString outside = QFileInfo(b).absolutePath() + s("/elsewhere");
         QDir().rename(b + s("/Contents/Resources/sub"), outside);
         QFile::link(outside, b + s("/Contents/Resources/sub"));
     },
     resourceModified, "a sealed file is missing: Contents/Resources/sub/deep.txt", resourceModified},
    // Whoever changes a file and rewrites the seal to match cannot sign the new seal.
    {"SealRewrittenToMatchChange",
     [](const QString &b, const QString &pki, const QString &) {
         signAndNotarize(b, pki);
         // Must equal what makeBundle() writes to data.txt. Otherwise its digest is not found in
         // the seal, nothing is replaced, and the check would report a modified file instead of a
         // bad signature.
         const QByteArray original = "level one\n";
         const QByteArray cheated = "level one, cheated\n";
         writeFile(b + s("/Contents/Resources/data.txt"), cheated);
         const QString seal = b + s("/Contents/_CodeSignature/CodeResources");
         QByteArray text = readFile(seal);
         // The seal stores digests as lower-case hex, which is what toHex() gives. After the swap
         // the seal agrees with the disk, but the signature still covers the old text.
         text.replace(QCryptographicHash::hash(original, QCryptographicHash::Sha256).toHex(),
                      QCryptographicHash::hash(cheated, QCryptographicHash::Sha256).toHex());
         writeFile(seal, text);
     },
     signatureInvalid, "the signature does not match", signatureInvalid},
    {"Unsigned", [](const QString &, const QString &, const QString &) {}, notSigned, "not signed", notSigned},
    {"SelfSigned",
     [](const QString &b, const QString &pki, const QString &) {
         // The certificate names the right team and the ticket comes from our own notary, so the
         // anchor clause is left to fail.
         tool({s("sign"), s("--self-signed"), s("--team"), s(kTeam), b});
         tool({s("notarize"), s("--pki"), pki, b});
     },
     requirementFailed, "does not lead to a trusted anchor", requirementFailed},
    {"AnotherTeamUnderTheSameRoot", [](const QString &b, const QString &, const QString &other) { signAndNotarize(b, other); },
     requirementFailed, "belongs to team \"OTHER1234X\", not \"TESTTEAM01\"", requirementFailed},
    {"AnotherIdentifier",
     [](const QString &b, const QString &pki, const QString &) {
         // Info.plist still says com.quorbel.game. The requirement is held against the identifier
         // given at signing, not the one in the plist.
         tool({s("sign"), s("--pki"), pki, s("--identifier"), s("com.quorbel.other"), b});
         tool({s("notarize"), s("--pki"), pki, b});
     },
     requirementFailed, "signing identifier \"com.quorbel.other\" is not \"com.quorbel.game\"", requirementFailed},
    {"NotNotarized",
     [](const QString &b, const QString &pki, const QString &) {
         tool({s("sign"), s("--pki"), pki, b});
     },
     requirementFailed, "not notarized (no ticket is stapled)", requirementFailed},
    {"TicketSignedByTheTeamInsteadOfANotary",
     [](const QString &b, const QString &pki, const QString &) {
         // The ticket matches this seal but is signed with the team's own certificate, so a chain
         // to the right root is not enough to notarize.
         tool({s("sign"), s("--pki"), pki, b});
         tool({s("notarize"), s("--pki"), pki, s("--as-leaf"), b});
     },
     requirementFailed, "the ticket is not signed by a notary", requirementFailed},
    // A genuine ticket of another build does not notarize this one.
    {"TicketOfAnotherBuild",
     [](const QString &b, const QString &pki, const QString &) {
         // The earlier build has the same Info.plist but an executable that exits with 1 instead
         // of 0, so its seal differs and its ticket names other content.
         const QString other = QFileInfo(b).absolutePath() + s("/Earlier.app");
         QDir().mkpath(other + s("/Contents"));
         writeFile(other + s("/Contents/Info.plist"), readFile(b + s("/Contents/Info.plist")));
         writeFile(other + s("/Contents/Linux/Game"), "#!/bin/sh\nexit 1\n", true);
         signAndNotarize(other, pki);
         // Signing comes before the copy because it would remove a ticket already in place.
         tool({s("sign"), s("--pki"), pki, b});
         QFile::copy(other + s("/Contents/_CodeSignature/CodeTicket"), b + s("/Contents/_CodeSignature/CodeTicket"));
     },
     requirementFailed, "the ticket does not match", requirementFailed},
    {"NestedBundleIntact",
     [](const QString &b, const QString &pki, const QString &) {
         makeNestedHelper(b, pki, false);
         signAndNotarize(b, pki);
     },
     passed, "", passed},
    {"NestedBundleWithBrokenSeal",
     [](const QString &b, const QString &pki, const QString &) {
         // The outer seal and ticket are in order here, so the bundle passes until nested code is
         // checked as well.
         makeNestedHelper(b, pki, true);
         signAndNotarize(b, pki);
     },
     nestedCodeInvalid, "nested code Contents/PlugIns/Helper.app is invalid: a sealed file was modified", passed},
    {"UnsealedExtraFile",
     [](const QString &b, const QString &pki, const QString &) {
         signAndNotarize(b, pki);
         writeFile(b + s("/Contents/Resources/extra.txt"), "slipped in later\n");
     },
     resourceUnsealed, "a file is not sealed: Contents/Resources/extra.txt", passed},
    {"UnsealedFileInTheSignatureFolder",
     [](const QString &b, const QString &pki, const QString &) {
         // The seal cannot list files in its own folder, as parse() refuses such paths, so a stray
         // file there needs a check and a message of its own.
         signAndNotarize(b, pki);
         writeFile(b + s("/Contents/_CodeSignature/payload.so"), "not ours\n");
     },
     resourceUnsealed, "unknown file lies in the signature folder: payload.so", passed},
    {"SealedSymlinkLeavingTheBundle",
     [](const QString &b, const QString &pki, const QString &) {
         // Seen from Contents/Resources, the first ".." leads to Contents, the second to the
         // bundle and the third out of it. The link is made before signing, so it matches its seal
         // and is refused for where it leads. The target need not exist.
         QFile::link(s("../../../outside.txt"), b + s("/Contents/Resources/escape.txt"));
         signAndNotarize(b, pki);
     },
     unsafeEntry, "a symlink leads out of the bundle: Contents/Resources/escape.txt", passed},
    {"SealedAbsoluteSymlink",
     [](const QString &b, const QString &pki, const QString &) {
         QFile::link(s("/etc/passwd"), b + s("/Contents/Resources/passwd"));
         signAndNotarize(b, pki);
     },
     unsafeEntry, "a symlink leads out of the bundle: Contents/Resources/passwd", passed},
    {"FifoInsideTheBundle",
     [](const QString &b, const QString &pki, const QString &) {
         // The pipe is added after signing because the tool refuses to sign a bundle that holds
         // one. Reading a pipe without a writer would block, so the check has to go by the file's
         // type.
         signAndNotarize(b, pki);
         ASSERT_EQ(::mkfifo(QFile::encodeName(b + s("/Contents/Resources/pipe")).constData(), 0644), 0);
     },
     unsafeEntry, "a special file lies in the bundle: Contents/Resources/pipe", passed},
    // Names with blanks, line breaks, '%' and bytes that are not UTF-8 survive the seal's encoding.
    {"UnusualFileNames",
     [](const QString &b, const QString &pki, const QString &) {
         // "100%25 sure" is a literal name. If the seal did not escape its '%', decoding would
         // turn it into "100% sure" and the file would seem to be missing.
         for (const QByteArray &name : {QByteArray("with space.txt"), QByteArray("line\nbreak"), QByteArray("100%25 sure"),
                                        QByteArray("raw\xff\x01 bytes")}) {
             // The path is built from bytes and opened with the system call, since a QString
             // cannot carry the byte 0xff of the last name unchanged.
             const QByteArray path = QFile::encodeName(b + s("/Contents/Resources/")) + name;
             const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
             ASSERT_GE(fd, 0) << path.toStdString();
             ASSERT_EQ(::write(fd, name.constData(), size_t(name.size())), name.size());
             ::close(fd);
         }
         signAndNotarize(b, pki);
     },
     passed, "", passed},
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const BundleCase &value, std::ostream *out)
{
    *out << value.name;
}

// The fixture already derives from testing::Test, so the parameter comes through the interface
// class. TestWithParam would bring in a second Test base.
class SignedBundle : public SigningFixture, public ::testing::WithParamInterface<BundleCase>
{};

TEST_P(SignedBundle, CheckGivesTheExpectedOutcome)
{
    const BundleCase &c = GetParam();
    const QString bundle = makeBundle();
    c.prepare(bundle, pki(), otherPki());
    // A fatal failure in prepare or in tool() returns only from that function, so a half-made
    // bundle is stopped here before it is checked.
    if (HasFatalFailure())
        return;

    const CheckResult result = checkWithLauncherRequirement(bundle, anchors());
    EXPECT_EQ(result.status, c.status) << result.detail.value_or(QString()).toStdString();
    if (c.status == passed) {
        EXPECT_FALSE(result.detail.has_value());
    } else {
        ASSERT_TRUE(result.detail.has_value());
        // Only a piece is compared, so the wording around it may change, but the named file or
        // clause must appear.
        EXPECT_TRUE(result.detail->contains(QString::fromUtf8(c.detail)))
            << "detail: " << result.detail->toStdString() << "\nexpected to contain: " << c.detail;
    }

    // The flags decide the strict, nested and executable checks; the seal is checked always.
    const CheckResult lenient = checkWithLauncherRequirement(bundle, anchors(), 0);
    // Both checks see the same bundle, so a difference between the two statuses comes from the
    // flags alone.
    EXPECT_EQ(lenient.status, c.statusWithoutFlags) << lenient.detail.value_or(QString()).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Bundles, SignedBundle, ::testing::ValuesIn(kBundleCases),
                         [](const ::testing::TestParamInfo<BundleCase> &info) { return std::string(info.param.name); });

// Without the compiled-in roots nothing leads to a trusted anchor, however well signed.
TEST_F(SigningFixture, WrongOrMissingAnchorsFailTheAnchorClause)
{
    const QString bundle = makeSignedBundle();
    // Shows first that the bundle passes with the right roots, so the failures below can be put
    // down to the anchors.
    ASSERT_TRUE(checkWithLauncherRequirement(bundle, anchors()).passed());

    // The stranger's PKI uses our team name but a root of its own, so a matching name cannot make
    // up for a missing chain.
    const QString strangerPki = m_work->filePath(s("stranger"));
    tool({s("pki"), s("init"), strangerPki, s("--team"), s(kTeam)});
    // No anchors, anchors that are not a certificate, and a genuine but unrelated root must all
    // fail the same clause, rather than pass or give another kind of error.
    for (const QByteArray &foreign : {QByteArray(), QByteArray("not a certificate"), readFile(strangerPki + s("/root.pem"))}) {
        const CheckResult result = checkWithLauncherRequirement(bundle, foreign);
        EXPECT_EQ(result.status, requirementFailed);
        EXPECT_TRUE(result.detail.value_or(QString()).contains(s("trusted anchor")))
            << result.detail.value_or(QString()).toStdString();
    }
}

// Digests the caller computed as it wrote the files stand in for reading
// them: they are held to the seal as the files' bytes would be.
TEST_F(SigningFixture, TakesTheCallersDigestsOfFilesItWroteInsteadOfReadingThem)
{
    const QString bundle = makeSignedBundle();
    const QString file = bundle + s("/Contents/Info.plist");
    // Taken while the file still matches its seal, and kept as the raw 32 bytes, not as hex.
    const QByteArray genuine = QCryptographicHash::hash(readFile(file), QCryptographicHash::Sha256);
    const auto code = openStaticCode(bundle);
    ASSERT_NE(code, nullptr);
    const auto requirement = compileRequirement(launcherRequirement());
    ASSERT_NE(requirement, nullptr);

    // The file changed on disk after its digest was taken: not read, so not seen.
    writeFile(file, readFile(file) + "<!-- changed -->");
    // Keys are paths relative to the bundle, spelled as in the seal.
    const KnownDigests known{{"Contents/Info.plist", genuine}};
    EXPECT_TRUE(checkValidity(*code, kLauncherFlags, *requirement, anchors(), &known).passed());
    // Without the digests the file is read from disk and the added comment is found, which proves
    // that the pass above rested on the digest.
    EXPECT_EQ(checkValidity(*code, kLauncherFlags, *requirement, anchors()).status, resourceModified);

    // A digest that is not the sealed one fails as the file itself would.
    writeFile(file, readFile(file).chopped(16));
    // Cutting off the 16 bytes of the added comment restores the sealed content. The file on disk
    // is right again, so the digest handed in is what fails.
    const KnownDigests wrong{{"Contents/Info.plist", QCryptographicHash::hash("other", QCryptographicHash::Sha256)}};
    const CheckResult result = checkValidity(*code, kLauncherFlags, *requirement, anchors(), &wrong);
    EXPECT_EQ(result.status, resourceModified);
    EXPECT_TRUE(result.detail.value_or(QString()).contains(s("Contents/Info.plist")))
        << result.detail.value_or(QString()).toStdString();
}

// Opening needs a bundle folder with a readable Info.plist, but no signature. That is judged
// later, by checkValidity().
TEST_F(SigningFixture, PathsThatAreNotCodeCannotBeOpened)
{
    const QString plainFile = m_work->filePath(s("file.app"));
    writeFile(plainFile, "just bytes");
    const QString noPlist = m_work->filePath(s("NoPlist.app"));
    QDir().mkpath(noPlist + s("/Contents/Linux"));
    const QString badPlist = m_work->filePath(s("BadPlist.app"));
    writeFile(badPlist + s("/Contents/Info.plist"), "this is no property list");
    const QString arrayPlist = m_work->filePath(s("ArrayPlist.app"));
    // A well-formed property list, but with an array where the dictionary of keys is expected.
    writeFile(arrayPlist + s("/Contents/Info.plist"), "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>");
    // The link leads to a valid Info.plist, and the bundle is refused all the same because its own
    // is a symlink.
    const QString linkedPlist = m_work->filePath(s("LinkedPlist.app"));
    QDir().mkpath(linkedPlist + s("/Contents"));
    const QString good = makeBundle();
    QFile::link(good + s("/Contents/Info.plist"), linkedPlist + s("/Contents/Info.plist"));

    for (const QString &path :
         {QString(), m_work->filePath(s("Missing.app")), plainFile, noPlist, badPlist, arrayPlist, linkedPlist})
        EXPECT_EQ(openStaticCode(path), nullptr) << path.toStdString();
    // The bundle that opens is unsigned, and it is the one the link above points to, so neither
    // the missing signature nor the plist's content explains the refusals.
    EXPECT_NE(openStaticCode(good), nullptr);
}

// The maker's tool: its verify command, its refusals and the archive it packs.
TEST_F(SigningFixture, VerifyCommandReportsEachOutcomeByExitCode)
{
    const QString bundle = makeSignedBundle();
    // All but the bundle path, which each call appends as the last argument.
    const QStringList base = {s("verify"), s("--anchors"), anchorsFile(), s("--requirement"), launcherRequirement()};
    EXPECT_EQ(runTool(base + QStringList{bundle}).exitCode, 0);
    EXPECT_EQ(runTool(base + QStringList{m_work->filePath(s("Missing.app"))}).exitCode, 3);
    // The statuses tell the outcomes apart: 0 for a bundle that passes, 1 for one that fails the
    // check, 3 for one that cannot be opened and 4 for a requirement that does not compile, here
    // because of the line break inside the quotes.
    EXPECT_EQ(runTool({s("verify"), s("--requirement"), s("identifier \"a\nb\""), bundle}).exitCode, 4);

    writeFile(bundle + s("/Contents/Resources/data.txt"), "changed");
    const ToolResult failed = runTool(base + QStringList{bundle});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_TRUE(failed.output.contains(s("a sealed file was modified: Contents/Resources/data.txt")))
        << failed.output.toStdString();
}

// --help and --version answer on standard output with status 0 and do nothing else; a word the
// command does not take is a usage error (status 2) that names it.
TEST(SignTool, AnswersHelpAndVersionAndRefusesUnknownOptions)
{
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    // Only a path: the folder must not exist, neither now nor after the commands below have run.
    const QString pkiFolder = work.filePath(s("pki"));
    struct Case {
        const char *what;
        QStringList arguments;
        int exitCode;
        QStringList shown; // each must appear in the output
    };
    // The version row ends in a line break, so a longer version that merely starts with the
    // expected one does not match. The row "help acts on nothing" is a complete pki init command
    // apart from --help, and the check after the loop relies on it.
    const Case cases[] = {
        {"tool help", {s("--help")}, 0, {s("quorbel-sign publish --pki <dir>"), s("--version"), s("<command> --help")}},
        {"short help", {s("-h")}, 0, {s("quorbel-sign pack <bundle> <zip>")}},
        {"version", {s("--version")}, 0, {s("quorbel-sign ") + QString::fromUtf8(Build::launcherVersion) + s("\n")}},
        {"command help", {s("sign"), s("--help")}, 0, {s("sign <bundle>"), s("--self-signed"), s("--identifier <ID>")}},
        {"help acts on nothing", {s("pki"), s("init"), pkiFolder, s("--help")}, 0, {s("pki init <dir>"), s("--notary-validity")}},
        {"unknown option", {s("sign"), s("--bogus"), s("x")}, 2, {s("Unknown option 'bogus'"), s("usage:")}},
        {"option without its value", {s("verify"), s("--anchors")}, 2, {s("--anchors"), s("usage:")}},
        {"value after =", {s("verify"), s("--flags=many"), s("Some.app")}, 2, {s("--flags takes a number")}},
        {"option before the command", {s("--pki"), pkiFolder, s("sign")}, 2, {s("usage:")}},
        {"unknown command", {s("frob")}, 2, {s("usage:")}},
        {"nothing", {}, 2, {s("usage:")}},
    };
    for (const Case &c : cases) {
        // Names the row in each failure message, since the rows share the same assertions.
        SCOPED_TRACE(c.what);
        const ToolResult result = runTool(c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output.toStdString();
        for (const QString &text : c.shown)
            EXPECT_TRUE(result.output.contains(text)) << text.toStdString() << " not in:\n" << result.output.toStdString();
    }
    // Neither the pki init with --help nor the misplaced --pki may have created the folder.
    EXPECT_FALSE(QFileInfo::exists(pkiFolder));
}

TEST_F(SigningFixture, ToolRefusesWhatCannotBeSignedOrNotarized)
{
    const QString withFifo = makeBundle(s("Fifo.app"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(withFifo + s("/Contents/Resources/pipe")).constData(), 0644), 0);
    // Status 1 is a refusal of the bundle, as opposed to 2 for a command line the tool cannot use.
    EXPECT_EQ(runTool({s("sign"), s("--pki"), pki(), withFifo}).exitCode, 1);

    const QString unsignedBundle = makeBundle(s("Unsigned.app"));
    EXPECT_EQ(runTool({s("notarize"), s("--pki"), pki(), unsignedBundle}).exitCode, 1);

    const QString changed = makeBundle(s("Changed.app"));
    tool({s("sign"), s("--pki"), pki(), changed});
    // Changed between signing and notarizing, so the tool has to check the seal before it issues a
    // ticket. The missing ticket file shows that it left nothing behind.
    writeFile(changed + s("/Contents/Resources/data.txt"), "changed before notarizing");
    EXPECT_EQ(runTool({s("notarize"), s("--pki"), pki(), changed}).exitCode, 1);
    EXPECT_FALSE(QFile::exists(changed + s("/Contents/_CodeSignature/CodeTicket")));

    // Re-signing drops a ticket that belonged to the earlier seal.
    const QString resigned = makeSignedBundle(s("Resigned.app"));
    // The content is unchanged since the first signing, yet the ticket must still go, so a bundle
    // has to be notarized again after each signing.
    tool({s("sign"), s("--pki"), pki(), resigned});
    EXPECT_FALSE(QFile::exists(resigned + s("/Contents/_CodeSignature/CodeTicket")));
}

TEST_F(SigningFixture, PkiKeepsKeysPrivateAndIsNeverOverwritten)
{
    for (const char *key : {"root.key", "ca.key", "leaf.key", "notary.key"}) {
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(pki() + s("/") + s(key)).constData(), &info), 0) << key;
        // The mask keeps the nine permission bits. 0600 means that the owner may read and write,
        // and group and others have no access at all.
        EXPECT_EQ(info.st_mode & 0777, 0600u) << key;
    }
    const QByteArray root = anchors();
    EXPECT_NE(runTool({s("pki"), s("init"), pki()}).exitCode, 0);
    // A refusal by exit status is not enough: the root must also be byte for byte what it was, or
    // the bundles signed under it would lose their anchor.
    EXPECT_EQ(anchors(), root);
    // The name has ten characters, like kTeam, but in lower case, and is turned down as a usage
    // error.
    EXPECT_EQ(runTool({s("pki"), s("init"), m_work->filePath(s("bad")), s("--team"), s("lowercase1")}).exitCode, 2);
}

TEST_F(SigningFixture, PackedArchiveUnpacksToABundleThatStillVerifies)
{
    const QString bundle = makeBundle();
    // Made before signing, so that the link is sealed. It leads from Resources to the executable
    // within the bundle, which keeps it valid under the strict check.
    QFile::link(s("../Linux/Game"), bundle + s("/Contents/Resources/game-link"));
    signAndNotarize(bundle, pki());
    const QString zip = m_work->filePath(s("game.zip"));
    tool({s("pack"), bundle, zip});

    const QString unpacked = m_work->filePath(s("unpacked"));
    QDir().mkpath(unpacked);
    QProcess bsdtar;
    // Unpacks with a separate program, so the archive has to be readable by more than the tool
    // that wrote it.
    bsdtar.start(s("/usr/bin/bsdtar"), {s("-x"), s("-f"), zip, s("-C"), unpacked});
    ASSERT_TRUE(bsdtar.waitForFinished(60000));
    ASSERT_EQ(bsdtar.exitCode(), 0) << bsdtar.readAllStandardError().toStdString();

    // The archive holds the bundle under its own folder name, not just its contents.
    const QString copy = unpacked + s("/Game.app");
    // The link and the execute bit are checked on their own first, so that a fault of the archive
    // shows as such and not merely as a broken seal.
    EXPECT_TRUE(QFileInfo(copy + s("/Contents/Resources/game-link")).isSymLink());
    EXPECT_TRUE(QFileInfo(copy + s("/Contents/Linux/Game")).isExecutable());
    const CheckResult result = checkWithLauncherRequirement(copy, anchors());
    EXPECT_TRUE(result.passed()) << result.detail.value_or(QString()).toStdString();
}

// The demo game laid out by the build passes the launcher's own check against the roots
// compiled into it.
TEST(DemoGameBundle, PassesTheLauncherCheckAgainstTheCompiledInAnchors)
{
    // Compares the roots directly, so a launcher built with other roots than the build's PKI shows
    // up here and not only as an untrusted chain further down.
    EXPECT_EQ(TrustAnchors::pem(), readFile(TestSupport::binaryDir() + s("/pki/root.pem")));
    const QString bundle = TestSupport::binaryDir() + s("/demo/Quorbel!.app");
    const auto code = openStaticCode(bundle);
    ASSERT_NE(code, nullptr);
    // Takes the identifier and team from the build configuration instead of the test constants, as
    // the demo game is signed under those.
    const auto requirement = compileRequirement(
        launcherRequirement(s(Build::gameBundleIdentifier), s(Build::signingTeamIdentifier)));
    ASSERT_NE(requirement, nullptr);
    const CheckResult result = checkValidity(*code, kLauncherFlags, *requirement, TrustAnchors::pem());
    EXPECT_TRUE(result.passed()) << result.detail.value_or(QString()).toStdString();
}

} // namespace
