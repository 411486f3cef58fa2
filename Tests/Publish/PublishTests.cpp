// The maker's release site: what `quorbel-sign publish` lays out is what the launcher reads.
#include "Support/TestSupport.h"

#include "Platform/CodeSigning/CodeSigning.h"
#include "QuorbelLauncher/Core/ReleaseStatement.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <variant>

namespace {

// Outcome of one child process, kept whole so a test can put the process's own error text into its
// failure message. An exit code of -1 means that no normal exit was seen; it equals none of the
// codes 0, 1 and 2 that the tests compare with.
struct Result {
    int exitCode = -1;
    QString out;
    QString err;
};

// Blocks until the process ends. The arguments go to the program as a list with no shell between,
// so the space-free quoting rules of a shell don't apply and the "!" in the bundle's name needs no
// escaping.
Result run(const QString &program, const QStringList &arguments, const QString &workingDirectory = QString())
{
    QProcess process;
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments);
    // A process still running after 120000 ms, two minutes, is killed so that a hang fails one
    // test and does not stall the whole run. The second wait lets the kill take effect before the
    // exit status and the output are read below.
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
    }
    // A killed or crashed process has no meaningful exit code, so the code is used only after a
    // normal exit. Both streams are read after the end, when everything the process wrote has been
    // collected.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

// A hash of every path, mode and content under a folder, to show a tree did not change.
QByteArray treeDigest(const QString &root)
{
    QStringList entries;
    // Hidden and System are needed to see dot files and broken links as well; without them such
    // entries could appear or vanish with the digest unchanged. The root itself is not an entry,
    // and links to folders are not followed.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        // Cutting off the root leaves a path such as "/Contents/Info.plist", so the digest depends
        // on the tree and not on where it lies. This needs `root` to be an absolute path, as the
        // cut is made by length alone.
        QString line = info.absoluteFilePath().mid(root.size()) + QLatin1Char(' ') + QString::number(int(info.permissions()));
        // Links must be tested first: isFile() looks through a link, so a link to a file would
        // otherwise be recorded as that file's content and a copy put in its place would look the
        // same.
        if (info.isSymLink()) {
            line += QLatin1String(" -> ") + info.symLinkTarget();
        } else if (info.isFile()) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                line += QLatin1Char(' ')
                        + QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
        }
        entries.append(line);
    }
    // The iterator gives entries in no promised order; sorting makes two walks over the same tree
    // hash to the same value.
    entries.sort();
    return QCryptographicHash::hash(entries.join(QLatin1Char('\n')).toUtf8(), QCryptographicHash::Sha256);
}

// GoogleTest builds a new fixture for each test, so every test starts with its own temporary
// folder and no site in it. The tool, the PKI and the demo bundle come from the build directory
// and are shared by all tests, which is why no test may change them.
class Publish : public ::testing::Test
{
protected:
    QString tool = TestSupport::binaryDir() + QStringLiteral("/bin/quorbel-sign");
    QString pki = TestSupport::binaryDir() + QStringLiteral("/pki");
    QString bundle = TestSupport::binaryDir() + QStringLiteral("/demo/Quorbel!.app");
    QTemporaryDir temp;
    // The folder does not exist until the tool or writeSmallSite() makes it. With an invalid
    // `temp` the path would be plain "/site", outside any temporary folder, so each test asserts
    // temp.isValid() before it touches the site.
    QString site() const { return temp.path() + QStringLiteral("/site"); }

    // Reads the file anew on each call, so it shows the effect of the command just run.
    // GoogleTest's ASSERT macros need a void function, hence EXPECT here: after a failure the
    // method goes on and returns an empty string, which matches no version the tests expect.
    QString announcedVersion() const
    {
        QFile file(site() + QStringLiteral("/api/version"));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        const QJsonDocument json = QJsonDocument::fromJson(file.readAll());
        EXPECT_TRUE(json.isObject());
        return json.object().value(QStringLiteral("version")).toString();
    }

    // The exact bytes, for tests that compare the answer before and after a refused command; even
    // a change of formatting alone would show. A missing file gives an empty array and no test
    // failure, so absent and empty look alike here.
    QByteArray answer() const
    {
        QFile file(site() + QStringLiteral("/api/version"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // An absent file or one that is not a JSON object gives an empty object, so lookups in it
    // yield empty values and the checks on those values report the problem.
    QJsonObject body() const { return QJsonDocument::fromJson(answer()).object(); }

    // The statement api/version carries, read as launchers read it.
    std::optional<ReleaseStatement::Statement> announcedStatement() const
    {
        // The text travels as one JSON string, and its UTF-8 bytes are what gets parsed and what
        // the signature covers. A missing member at any level turns into an empty text, which is
        // handed to the parser like any other.
        const QJsonObject statement = body().value(QStringLiteral("statement")).toObject();
        const auto parsed = ReleaseStatement::parse(statement.value(QStringLiteral("text")).toString().toUtf8());
        // The parser returns either a reason as a QString or the statement. On a reason the test
        // is marked as failed with the raw answer beside it, and nothing is returned, so callers
        // must assert the optional before they dereference it.
        if (const QString *why = std::get_if<QString>(&parsed)) {
            ADD_FAILURE() << "no statement that parses: " << why->toStdString() << "\n" << answer().toStdString();
            return std::nullopt;
        }
        return std::get<ReleaseStatement::Statement>(parsed);
    }

    // Whether `signature` (base64 DER CMS) signs `text` with the PKI's team certificate, under the
    // PKI's root and with the chain the signature carries, as openssl checks it.
    ::testing::AssertionResult signedByTheTeam(const QByteArray &text, const QByteArray &signature) const
    {
        // A folder of its own, removed on return, keeps these working files out of the fixture's
        // folder and lets the method be called any number of times in a test.
        QTemporaryDir check;
        const QString textPath = check.filePath(QStringLiteral("text"));
        const QString signaturePath = check.filePath(QStringLiteral("signature.der"));
        const QString signerPath = check.filePath(QStringLiteral("signer.pem"));
        // The short-circuit order opens each file before writing to it. Requiring at least one
        // decoded byte catches an absent or empty signature here, before openssl is asked about an
        // empty file.
        QFile textFile(textPath), signatureFile(signaturePath);
        if (!textFile.open(QIODevice::WriteOnly) || textFile.write(text) != text.size()
            || !signatureFile.open(QIODevice::WriteOnly) || signatureFile.write(QByteArray::fromBase64(signature)) < 1)
            return ::testing::AssertionFailure() << "cannot write the files to check";
        // Closing flushes QFile's buffer. Without it openssl, a separate process, could read files
        // that are still empty or cut short.
        textFile.close();
        signatureFile.close();
        // The team certificate is for code signing, which no S/MIME purpose names.
        const Result verify = run(QStringLiteral("openssl"),
                                  {QStringLiteral("cms"), QStringLiteral("-verify"), QStringLiteral("-binary"),
                                   QStringLiteral("-inform"), QStringLiteral("DER"), QStringLiteral("-in"), signaturePath,
                                   QStringLiteral("-content"), textPath, QStringLiteral("-CAfile"),
                                   pki + QStringLiteral("/root.pem"), QStringLiteral("-purpose"), QStringLiteral("any"),
                                   QStringLiteral("-signer"), signerPath, QStringLiteral("-out"), QStringLiteral("/dev/null")});
        // The signature is detached, so the text was passed with -content, and -binary keeps
        // openssl from translating its line endings. A non-zero code covers both a text that does
        // not match and a chain that does not end at the PKI's root.
        if (verify.exitCode != 0)
            return ::testing::AssertionFailure() << "openssl: " << verify.err.toStdString();
        // The chain check alone would accept any certificate issued under the same root. So the
        // signer that openssl wrote out through -signer is compared with the team's own
        // certificate.
        QFile signer(signerPath), leaf(pki + QStringLiteral("/leaf.pem"));
        if (!signer.open(QIODevice::ReadOnly) || !leaf.open(QIODevice::ReadOnly))
            return ::testing::AssertionFailure() << "cannot read the signer";
        // This compares PEM text, not parsed certificates: only white space at the ends is
        // ignored, so leaf.pem must hold the certificate and nothing else.
        if (signer.readAll().trimmed() != leaf.readAll().trimmed())
            return ::testing::AssertionFailure() << "signed by another certificate than the team's";
        // Launchers judge the team certificate at the time the signature attests.
        const Result attributes = run(QStringLiteral("openssl"),
                                      {QStringLiteral("cms"), QStringLiteral("-cmsout"), QStringLiteral("-print"),
                                       QStringLiteral("-inform"), QStringLiteral("DER"), QStringLiteral("-in"), signaturePath});
        // A search in openssl's printed dump of the message. It shows that the attribute is there;
        // the time in it is not compared with anything.
        if (!attributes.out.contains(QStringLiteral("object: signingTime")))
            return ::testing::AssertionFailure() << "no signing time among the signed attributes";
        return ::testing::AssertionSuccess();
    }

    // The statement names the site's archive of its version as it is now: size and SHA-256 taken
    // here, apart from the tool.
    void expectStatementOfTheArchive(const ReleaseStatement::Statement &statement) const
    {
        // The path is built from the version in the statement, not from one the test passes in:
        // "1.1.0" leads to builds/1.1.0/Quorbel.zip. A statement that pairs one version with the
        // hash of another's archive therefore fails below.
        QFile archive(site() + QStringLiteral("/builds/") + statement.version + QStringLiteral("/Quorbel.zip"));
        // A failed ASSERT leaves only this helper. The calling test goes on, already marked as
        // failed.
        ASSERT_TRUE(archive.open(QIODevice::ReadOnly)) << statement.version.toStdString();
        const QByteArray bytes = archive.readAll();
        EXPECT_EQ(statement.archiveSize, bytes.size());
        // Compared as hex so that a mismatch prints as readable digests.
        EXPECT_EQ(statement.archiveSha256.toHex(), QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    }

    // Takes text and signature straight from the answer on disk. Parsing the statement and
    // serializing it again would test the serializer's output in place of the bytes that were
    // published.
    void expectSignedStatement() const
    {
        const QJsonObject statement = body().value(QStringLiteral("statement")).toObject();
        EXPECT_TRUE(signedByTheTeam(statement.value(QStringLiteral("text")).toString().toUtf8(),
                                    statement.value(QStringLiteral("signature")).toString().toLatin1()));
    }

    // The tool with "%pki", "%site" and "%bundle" in `arguments` standing for the fixture's.
    Result quorbelSign(QStringList arguments) const
    {
        // Replaces in place, within every argument that contains a placeholder. The list was taken
        // by value, so the caller's copy keeps "%site" and the like, and the traces printed from
        // it stay short and the same from run to run.
        arguments.replaceInStrings(QStringLiteral("%pki"), pki)
            .replaceInStrings(QStringLiteral("%site"), site())
            .replaceInStrings(QStringLiteral("%bundle"), bundle);
        return run(tool, arguments);
    }

    // A site answering `answer` (nothing: no api/version) and holding `archiveBytes` as the archive
    // of `version`, for the commands that only read the site.
    void writeSmallSite(const std::optional<QByteArray> &answer, const char *version = "1.0.0",
                        const QByteArray &archiveBytes = "stands for an archive\n") const
    {
        // Existing files are not cleared. A test that calls this in a loop has to remove the site
        // first, or an api/version from the round before would remain when `answer` holds nothing.
        ASSERT_TRUE(QDir().mkpath(site() + QStringLiteral("/api")));
        ASSERT_TRUE(QDir().mkpath(site() + QStringLiteral("/builds/") + QLatin1String(version)));
        QFile file(site() + QStringLiteral("/api/version"));
        // Nothing and an empty array differ: the first writes no file, the second an empty one.
        if (answer) {
            ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(*answer) == answer->size());
        }
        QFile archive(site() + QStringLiteral("/builds/") + QLatin1String(version) + QStringLiteral("/Quorbel.zip"));
        // An empty archive is allowed: write() returns 0, which equals the size, and the file
        // exists with no content. The file is flushed when `archive` goes out of scope, before a
        // caller can start the tool.
        ASSERT_TRUE(archive.open(QIODevice::WriteOnly) && archive.write(archiveBytes) == archiveBytes.size());
    }

    // Unpacks a published archive the way the launcher does and checks the bundle inside.
    void expectInstallableBundle(const QString &version)
    {
        // One folder for each version, so that files of an earlier build cannot fill gaps in a
        // later one.
        const QString unpacked = temp.path() + QStringLiteral("/unpacked-") + version;
        ASSERT_TRUE(QDir().mkpath(unpacked));
        const Result extract = run(QStringLiteral("/usr/bin/bsdtar"),
                                   {QStringLiteral("-x"), QStringLiteral("-f"),
                                    site() + QStringLiteral("/builds/") + version + QStringLiteral("/Quorbel.zip"),
                                    QStringLiteral("-C"), unpacked});
        ASSERT_EQ(extract.exitCode, 0) << extract.err.toStdString();
        const QString app = unpacked + QStringLiteral("/Quorbel!.app");
        // The PKI's root is passed as the anchor because the bundle is signed under the test PKI.
        // The requirement asks for the identifier and the notarization too, so a valid signature
        // alone is not enough. The tool that published the bundle also does this check.
        const Result verify = run(tool, {QStringLiteral("verify"), QStringLiteral("--anchors"), pki + QStringLiteral("/root.pem"),
                                         QStringLiteral("--requirement"),
                                         QStringLiteral("identifier \"com.quorbel.game\" and anchor apple generic and notarized"),
                                         app});
        EXPECT_EQ(verify.exitCode, 0) << verify.err.toStdString();
        QFile info(app + QStringLiteral("/Contents/Info.plist"));
        ASSERT_TRUE(info.open(QIODevice::ReadOnly));
        // The version given to publish has to appear in the published bundle as a whole string
        // element, so 1.1.0 is not satisfied by 1.1.01. Which key the element belongs to is not
        // looked at. The search is in raw bytes and so needs a plist in XML form.
        EXPECT_TRUE(info.readAll().contains(("<string>" + version + "</string>").toUtf8()));
    }
};

TEST_F(Publish, LaysOutASiteAndUpdatesTheAnnouncedVersion)
{
    ASSERT_TRUE(temp.isValid());
    // Taken before the first publish, so the comparison at the end covers both runs.
    const QByteArray before = treeDigest(bundle);

    // The base URL ends in a slash here, and the template expected below has a single slash before
    // "builds": the two must be joined without doubling it.
    const Result first = run(tool, {QStringLiteral("publish"), QStringLiteral("--pki"), pki, bundle, site(),
                                    QStringLiteral("--version"), QStringLiteral("1.0.0"), QStringLiteral("--base-url"),
                                    QStringLiteral("http://127.0.0.1:8080/")});
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
    EXPECT_TRUE(first.out.contains(QStringLiteral("download URL template: http://127.0.0.1:8080/builds/{version}/Quorbel.zip")))
        << first.out.toStdString();
    EXPECT_EQ(announcedVersion(), QStringLiteral("1.0.0"));
    expectInstallableBundle(QStringLiteral("1.0.0"));

    // The same site is used again, this time without a base URL: the option is not needed to
    // publish, and the second run has to add to the site that the first one left.
    const Result second = run(tool, {QStringLiteral("publish"), QStringLiteral("--pki"), pki, bundle, site(),
                                     QStringLiteral("--version"), QStringLiteral("1.1.0")});
    ASSERT_EQ(second.exitCode, 0) << second.err.toStdString();
    EXPECT_EQ(announcedVersion(), QStringLiteral("1.1.0"));
    expectInstallableBundle(QStringLiteral("1.1.0"));
    // The earlier build stays downloadable, and nothing but the site's own entries is left.
    EXPECT_TRUE(QFile::exists(site() + QStringLiteral("/builds/1.0.0/Quorbel.zip")));
    // The whole listing is compared, hidden names included, so a temporary file or a half-made
    // folder left behind by either run fails the test. QDir sorts by name by default, which makes
    // the order of the expected list dependable.
    EXPECT_EQ(QDir(site()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("api"), QStringLiteral("builds")}));
    EXPECT_EQ(QDir(site() + QStringLiteral("/api")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("version")});
    // The maker's own bundle is never changed by publishing.
    EXPECT_EQ(treeDigest(bundle), before);
}

// A maker puts a build in place, checks it, then announces it; the addresses to configure are
// both printed; announcing an older version than the one players have says so.
TEST_F(Publish, PutsABuildInPlaceToAnnounceLaterAndWarnsOfARollBack)
{
    ASSERT_TRUE(temp.isValid());
    // The base URL has no trailing slash here, unlike in the test above, so the two tests together
    // cover both spellings. `more` is appended at the end for options that only one call needs.
    const auto publish = [&](const char *version, const QStringList &more = {}) {
        return run(tool, QStringList{QStringLiteral("publish"), QStringLiteral("--pki"), pki, bundle, site(),
                                     QStringLiteral("--version"), QString::fromLatin1(version), QStringLiteral("--base-url"),
                                     QStringLiteral("https://games.example/quorbel")}
                             + more);
    };
    const auto announce = [&](const char *version) {
        return run(tool, {QStringLiteral("announce"), site(), QString::fromLatin1(version), QStringLiteral("--pki"), pki});
    };
    const Result first = publish("1.0.0");
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
    // The newline in the expected text marks the end of the address, so anything printed after
    // "version" on that line would fail the check.
    EXPECT_TRUE(first.out.contains(QStringLiteral("version URL: https://games.example/quorbel/api/version\n")))
        << first.out.toStdString();

    // Publishing with --no-announce has to do everything but the last step: the archive of 1.1.0
    // is complete and installable while api/version still says 1.0.0.
    const Result staged = publish("1.1.0", {QStringLiteral("--no-announce")});
    ASSERT_EQ(staged.exitCode, 0) << staged.err.toStdString();
    EXPECT_EQ(announcedVersion(), QStringLiteral("1.0.0"));
    expectInstallableBundle(QStringLiteral("1.1.0"));
    // The message has to hold the full command for later, with the real site path and version
    // filled in, so that it can be copied as it stands.
    EXPECT_TRUE(staged.out.contains(QStringLiteral("not announced: players still get 1.0.0; announce it with: "
                                                   "quorbel-sign announce ")
                                    + site() + QStringLiteral(" 1.1.0")))
        << staged.out.toStdString();

    // Only a version the site holds can be announced.
    const Result missing = announce("2.0.0");
    EXPECT_NE(missing.exitCode, 0);
    EXPECT_TRUE(missing.err.contains(QStringLiteral("the site holds no archive of 2.0.0"))) << missing.err.toStdString();
    // A refused announcement must leave the earlier one standing.
    EXPECT_EQ(announcedVersion(), QStringLiteral("1.0.0"));

    // Going from 1.0.0 to 1.1.0 is the normal direction and must stay free of warnings; otherwise
    // the warning checked below would say nothing about a roll-back.
    const Result forward = announce("1.1.0");
    ASSERT_EQ(forward.exitCode, 0) << forward.err.toStdString();
    EXPECT_EQ(announcedVersion(), QStringLiteral("1.1.0"));
    EXPECT_FALSE(forward.err.contains(QStringLiteral("warning"))) << forward.err.toStdString();

    const Result back = announce("1.0.0");
    // A roll-back is carried out, not refused: the exit code is 0 and the announced version
    // changes, with the warning on standard error as the only difference.
    ASSERT_EQ(back.exitCode, 0) << back.err.toStdString();
    EXPECT_EQ(announcedVersion(), QStringLiteral("1.0.0"));
    EXPECT_TRUE(back.err.contains(QStringLiteral("warning: 1.0.0 is older than 1.1.0, which was announced before")))
        << back.err.toStdString();
}

TEST_F(Publish, RefusesVersionsThatAreNotPlainNumbers)
{
    ASSERT_TRUE(temp.isValid());
    // The version becomes a folder name and a part of a URL. The cases try parent folders,
    // slashes, a space with a word, an empty string, five numbers where fewer are allowed, and a
    // percent-encoded slash that only a later decoding step would reveal.
    for (const char *bad : {"../1.0", "1.0/../../x", "1.0 beta", "", "1.2.3.4.5", "1.0%2F"}) {
        const Result result = run(tool, {QStringLiteral("publish"), QStringLiteral("--pki"), pki, bundle, site(),
                                         QStringLiteral("--version"), QString::fromUtf8(bad)});
        EXPECT_NE(result.exitCode, 0) << bad;
        // Nothing valid is published in this test, so the file must be absent after every round.
        // The site is shared by the rounds, so one wrongly accepted version fails the rounds after
        // it as well.
        EXPECT_FALSE(QFile::exists(site() + QStringLiteral("/api/version"))) << bad;
    }
    EXPECT_FALSE(QFile::exists(temp.path() + QStringLiteral("/x")));
}

// What publish announces: the version as before, and beside it a statement of the archive that
// players will download, signed by the team certificate, valid for a week.
TEST_F(Publish, AnnouncesASignedStatementOfTheArchive)
{
    ASSERT_TRUE(temp.isValid());
    // The clock is read on both sides of the command, since the moment of signing is known only to
    // lie between the two readings.
    const int64_t start = QDateTime::currentSecsSinceEpoch();
    const Result published = quorbelSign({QStringLiteral("publish"), QStringLiteral("--pki"), QStringLiteral("%pki"),
                                          QStringLiteral("%bundle"), QStringLiteral("%site"), QStringLiteral("--version"),
                                          QStringLiteral("1.0.0")});
    const int64_t end = QDateTime::currentSecsSinceEpoch();
    ASSERT_EQ(published.exitCode, 0) << published.err.toStdString();

    EXPECT_EQ(announcedVersion(), QStringLiteral("1.0.0"));
    const std::optional<ReleaseStatement::Statement> statement = announcedStatement();
    ASSERT_TRUE(statement);
    EXPECT_EQ(statement->version, QStringLiteral("1.0.0"));
    expectStatementOfTheArchive(*statement);
    // Without --sequence on a new site, the sequence comes from the clock in seconds, so it cannot
    // be below the time at which the test started.
    EXPECT_GE(statement->sequence, start);
    // 604800 seconds. With a start of 1000 and an end of 1003, the expiry must lie from 605800 to
    // 605803; a fixed expected value would fail whenever a second passes during the run.
    constexpr int64_t week = 7 * 24 * 3600;
    EXPECT_GE(statement->expires.toSecsSinceEpoch(), start + week);
    EXPECT_LE(statement->expires.toSecsSinceEpoch(), end + week);
    EXPECT_TRUE(published.out.contains(QStringLiteral("release statement: sequence %1, expires ").arg(statement->sequence)))
        << published.out.toStdString();

    const QJsonObject signedText = body().value(QStringLiteral("statement")).toObject();
    const QByteArray text = signedText.value(QStringLiteral("text")).toString().toUtf8();
    const QByteArray signature = signedText.value(QStringLiteral("signature")).toString().toLatin1();
    EXPECT_TRUE(signedByTheTeam(text, signature));
    // The counter-check: raising the sequence by one and keeping the signature must make
    // verification fail. Without it, a check that accepted any text would pass unnoticed.
    ReleaseStatement::Statement changed = *statement;
    changed.sequence += 1;
    EXPECT_FALSE(signedByTheTeam(ReleaseStatement::serialize(changed), signature));
}

// One site through a maker's releases: every statement is signed, names the archive of its
// version as the site holds it then, and has a higher sequence than the one before; a
// sequence ahead of the clock is followed by one more, a sequence behind it by the clock's.
TEST_F(Publish, EveryNewStatementHasAHigherSequence)
{
    ASSERT_TRUE(temp.isValid());
    const int64_t start = QDateTime::currentSecsSinceEpoch();
    // 1000000 seconds are about eleven and a half days, far more than the test takes, so the clock
    // cannot catch up with this sequence and the exact values expected below hold.
    const int64_t ahead = start + 1000000;
    // One command and the state it must leave. The members after `sequence` have defaults, so a
    // step names only what differs: seven days of validity and no message to look for.
    struct Step {
        QStringList arguments;
        const char *version;
        std::optional<int64_t> sequence; // nothing: at least the time the test started
        int expiresInDays = 7;
        QString message = {}; // on standard output or standard error
    };
    const QStringList publish = {QStringLiteral("publish"), QStringLiteral("--pki"), QStringLiteral("%pki"),
                                 QStringLiteral("%bundle"), QStringLiteral("%site"), QStringLiteral("--version")};
    const QStringList statement = {QStringLiteral("statement"), QStringLiteral("--pki"), QStringLiteral("%pki"),
                                   QStringLiteral("%site")};
    // The order matters, as each step works on the site left by the one before. The sequences run
    // 5, then the clock's since 5 lies far behind it, then `ahead` by request, then ahead + 1, + 2
    // and + 3 because the clock is behind.
    const Step steps[] = {
        {publish + QStringList{QStringLiteral("1.0.0"), QStringLiteral("--sequence"), QStringLiteral("5")}, "1.0.0", 5},
        {statement, "1.0.0", std::nullopt, 7, QStringLiteral("signed the release statement of 1.0.0: sequence ")},
        {{QStringLiteral("announce"), QStringLiteral("%site"), QStringLiteral("1.0.0"), QStringLiteral("--pki"),
          QStringLiteral("%pki"), QStringLiteral("--sequence"), QString::number(ahead)},
         "1.0.0",
         ahead},
        {publish + QStringList{QStringLiteral("1.1.0")}, "1.1.0", ahead + 1},
        {statement + QStringList{QStringLiteral("--expires-in-days"), QStringLiteral("30")}, "1.1.0", ahead + 2, 30,
         QStringLiteral("signed the release statement of 1.1.0: sequence %1, expires ").arg(ahead + 2)},
        // A deliberate roll-back: the older version is the newest statement.
        {publish + QStringList{QStringLiteral("1.0.0")}, "1.0.0", ahead + 3, 7,
         QStringLiteral("warning: 1.0.0 is older than 1.1.0, which was announced before")},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.arguments.join(QLatin1Char(' ')).toStdString());
        // Read anew for each step. The expiry counts from the signing of that step, so the start
        // of the test would be too early a bound for the later ones.
        const int64_t before = QDateTime::currentSecsSinceEpoch();
        const Result result = quorbelSign(step.arguments);
        const int64_t after = QDateTime::currentSecsSinceEpoch();
        ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
        EXPECT_EQ(announcedVersion(), QLatin1String(step.version));
        const std::optional<ReleaseStatement::Statement> announced = announcedStatement();
        ASSERT_TRUE(announced);
        EXPECT_EQ(announced->version, QLatin1String(step.version));
        // The archive is hashed again after every step. The last step publishes 1.0.0 a second
        // time, so its statement has to fit the archive now in place, not the one from the first
        // step.
        expectStatementOfTheArchive(*announced);
        if (step.sequence)
            EXPECT_EQ(announced->sequence, *step.sequence);
        else
            EXPECT_GE(announced->sequence, start);
        // Thirty days give 2592000 seconds, seven give 604800. The allowed span is only as wide as
        // the command took to run.
        const int64_t days = int64_t(step.expiresInDays) * 24 * 3600;
        EXPECT_GE(announced->expires.toSecsSinceEpoch(), before + days);
        EXPECT_LE(announced->expires.toSecsSinceEpoch(), after + days);
        expectSignedStatement();
        if (!step.message.isEmpty()) {
            // Results go to standard output and warnings to standard error; accepting either lets
            // one table hold both kinds of message.
            EXPECT_TRUE(result.out.contains(step.message) || result.err.contains(step.message))
                << result.out.toStdString() << result.err.toStdString();
        }
    }
}

// A sequence at or below the site's current one would be refused by every launcher that saw
// that one: the tool refuses it and the site keeps its answer (and publish its build folder).
TEST_F(Publish, RefusesASequenceNotAboveTheSitesCurrentOne)
{
    ASSERT_TRUE(temp.isValid());
    // 4000000000 lies far ahead of the clock, so a sequence taken from the time could not pass it
    // by chance. It is also above 2147483647, so a signed 32-bit number could not hold it.
    const Result first = quorbelSign({QStringLiteral("publish"), QStringLiteral("--pki"), QStringLiteral("%pki"),
                                      QStringLiteral("%bundle"), QStringLiteral("%site"), QStringLiteral("--version"),
                                      QStringLiteral("1.0.0"), QStringLiteral("--sequence"), QStringLiteral("4000000000")});
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
    const QByteArray before = answer();

    // All three commands that can sign are tried, with the sequence equal to the current one, one
    // below it, and far below it. Equal has to be refused too: a new statement needs a strictly
    // higher number.
    const QStringList refused[] = {
        {QStringLiteral("publish"), QStringLiteral("--pki"), QStringLiteral("%pki"), QStringLiteral("%bundle"),
         QStringLiteral("%site"), QStringLiteral("--version"), QStringLiteral("1.2.0"), QStringLiteral("--sequence"),
         QStringLiteral("4000000000")},
        {QStringLiteral("announce"), QStringLiteral("%site"), QStringLiteral("1.0.0"), QStringLiteral("--pki"),
         QStringLiteral("%pki"), QStringLiteral("--sequence"), QStringLiteral("3999999999")},
        {QStringLiteral("statement"), QStringLiteral("--pki"), QStringLiteral("%pki"), QStringLiteral("%site"),
         QStringLiteral("--sequence"), QStringLiteral("4000000000")},
        {QStringLiteral("statement"), QStringLiteral("--pki"), QStringLiteral("%pki"), QStringLiteral("%site"),
         QStringLiteral("--sequence"), QStringLiteral("1")},
    };
    for (const QStringList &arguments : refused) {
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
        const Result result = quorbelSign(arguments);
        // Code 1 is for a well-formed command that this site's state rules out; the usage errors
        // tested further down end with 2.
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(result.err.contains(QStringLiteral(" is not above 4000000000, the sequence of the statement the site "
                                                       "announces now")))
            << result.err.toStdString();
        // Compared byte for byte with the answer from before the loop, so a refusal in any round
        // must not have rewritten the file, not even with the same content in another form.
        EXPECT_EQ(answer(), before);
    }
    // The refused publish named 1.2.0, which the site never held, so a folder of that name could
    // only be a leftover of that attempt.
    EXPECT_FALSE(QFileInfo::exists(site() + QStringLiteral("/builds/1.2.0")));
}

// Announcing without the PKI leaves launchers that require signed releases nothing to accept,
// which the maker is told; `statement` then signs the announced version after all.
TEST_F(Publish, AnnouncesWithoutAStatementWhenGivenNoPki)
{
    ASSERT_TRUE(temp.isValid());
    // This puts the archive in place without creating api/version, so the plain announcement below
    // is the first one this site makes.
    const Result staged = quorbelSign({QStringLiteral("publish"), QStringLiteral("--pki"), QStringLiteral("%pki"),
                                       QStringLiteral("%bundle"), QStringLiteral("%site"), QStringLiteral("--version"),
                                       QStringLiteral("1.0.0"), QStringLiteral("--no-announce")});
    ASSERT_EQ(staged.exitCode, 0) << staged.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(site() + QStringLiteral("/api/version")));

    const Result plain = quorbelSign({QStringLiteral("announce"), QStringLiteral("%site"), QStringLiteral("1.0.0")});
    ASSERT_EQ(plain.exitCode, 0) << plain.err.toStdString();
    // The whole object is compared: there must be no "statement" member at all, not even an empty
    // one, which a reader could take for a statement it cannot parse.
    EXPECT_EQ(body(), (QJsonObject{{QStringLiteral("version"), QStringLiteral("1.0.0")}}));
    EXPECT_TRUE(plain.err.contains(QStringLiteral("warning: 1.0.0 is announced without a release statement (--pki signs "
                                                  "one): launchers built to require signed releases will refuse this "
                                                  "announcement")))
        << plain.err.toStdString();

    // No version is passed, since the command takes it from api/version. An answer without a
    // statement is a valid start: there is no earlier sequence to exceed.
    const Result restated = quorbelSign(
        {QStringLiteral("statement"), QStringLiteral("--pki"), QStringLiteral("%pki"), QStringLiteral("%site")});
    ASSERT_EQ(restated.exitCode, 0) << restated.err.toStdString();
    EXPECT_EQ(announcedVersion(), QStringLiteral("1.0.0"));
    const std::optional<ReleaseStatement::Statement> statement = announcedStatement();
    ASSERT_TRUE(statement);
    expectStatementOfTheArchive(*statement);
    expectSignedStatement();
}

// Archives run to gigabytes and are hashed a piece at a time: every byte counts, whatever the size.
TEST_F(Publish, StatementNamesTheWholeArchiveWhateverItsSize)
{
    ASSERT_TRUE(temp.isValid());
    // An empty file, exactly 4194304 bytes, and 9437191 bytes. The odd 7 at the end leaves a short
    // last piece for any piece size that is a larger power of two, and the empty file has no piece
    // at all.
    for (const qsizetype size : {qsizetype(0), qsizetype(4 * 1024 * 1024), qsizetype(9 * 1024 * 1024 + 7)}) {
        SCOPED_TRACE(size);
        // Each size starts from an empty place. In the first round there is no site yet, and QDir
        // reports success for a folder that does not exist.
        ASSERT_TRUE(QDir(site()).removeRecursively());
        QByteArray bytes(size, Qt::Uninitialized);
        // Fills every byte of the uninitialized array. i * 131 alone would repeat every 256 bytes;
        // the second term changes every 8192. Byte 0 is 0 and byte 8192 is 1, so neighbouring
        // blocks differ and swapping them changes the hash.
        for (qsizetype i = 0; i < size; ++i)
            bytes[i] = char((i * 131) ^ (i >> 13));
        writeSmallSite(QByteArray(R"({"version": "1.0.0"})"), "1.0.0", bytes);
        const Result result = quorbelSign(
            {QStringLiteral("statement"), QStringLiteral("--pki"), QStringLiteral("%pki"), QStringLiteral("%site")});
        ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
        const std::optional<ReleaseStatement::Statement> statement = announcedStatement();
        ASSERT_TRUE(statement);
        expectStatementOfTheArchive(*statement);
        expectSignedStatement();
    }
}

// `statement` re-signs what the site announces; without an announced version and its archive, or
// with a current statement whose sequence cannot be read, there is nothing it can safely sign.
TEST_F(Publish, StatementRefusesASiteItCannotReSign)
{
    // Each case breaks one thing: no file, valid JSON with a misspelt key, an archive of another
    // version than the announced one, and a statement text that stops after its first line.
    // `message` is the part of standard error that tells these refusals apart.
    const struct {
        const char *what;
        std::optional<QByteArray> answer; // nothing: the site has no api/version
        const char *archiveVersion;
        const char *message;
    } cases[] = {
        {"no api/version", std::nullopt, "1.0.0", "the site announces no version"},
        {"no version in it", R"({"versio": "1.0.0"})", "1.0.0", "the site announces no version"},
        {"no archive of the version", R"({"version": "1.1.0"})", "1.0.0", "the site holds no archive of 1.1.0"},
        {"a statement that does not parse",
         R"({"version": "1.0.0", "statement": {"text": "quorbel-release 1\n", "signature": ""}})", "1.0.0",
         "the site's api/version holds a release statement that cannot be read"},
    };
    ASSERT_TRUE(temp.isValid());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Needed because writeSmallSite() clears nothing: archives and answers of an earlier case
        // would otherwise mix with this one.
        ASSERT_TRUE(QDir(site()).removeRecursively());
        writeSmallSite(c.answer, c.archiveVersion);
        const Result result = quorbelSign(
            {QStringLiteral("statement"), QStringLiteral("--pki"), QStringLiteral("%pki"), QStringLiteral("%site")});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(result.err.contains(QLatin1String(c.message))) << result.err.toStdString();
        // For the case without an answer, both sides are empty arrays. The check then says that
        // the refused command wrote no content to api/version either.
        EXPECT_EQ(answer(), c.answer.value_or(QByteArray()));
    }
}

// Options that make no statement, or one launchers cannot read, are usage errors.
TEST_F(Publish, RefusesStatementOptionsItCannotHonour)
{
    ASSERT_TRUE(temp.isValid());
    const QByteArray plain = R"({"version": "1.0.0"})";
    // Apart from the options, this site can be signed as it is, which the last command of the test
    // confirms. A failure in the loop is therefore due to the arguments.
    writeSmallSite(plain);
    const QStringList statement = {QStringLiteral("statement"), QStringLiteral("--pki"), QStringLiteral("%pki"),
                                   QStringLiteral("%site")};
    // The values are out of range or not plain whole numbers; "+3" is refused although its value
    // would be fine. The last three commands are wrong as a whole: each lacks the PKI or the
    // announcement that its options need to have any effect.
    const QStringList usageErrors[] = {
        statement + QStringList{QStringLiteral("--expires-in-days"), QStringLiteral("0")},
        statement + QStringList{QStringLiteral("--expires-in-days"), QStringLiteral("1.5")},
        statement + QStringList{QStringLiteral("--expires-in-days"), QStringLiteral("3661")},
        statement + QStringList{QStringLiteral("--sequence"), QStringLiteral("-3")},
        statement + QStringList{QStringLiteral("--sequence"), QStringLiteral("+3")},
        statement + QStringList{QStringLiteral("--sequence"), QStringLiteral("three")},
        statement + QStringList{QStringLiteral("--sequence"), QStringLiteral("9007199254740992")}, // 2^53
        {QStringLiteral("statement"), QStringLiteral("%site")},
        {QStringLiteral("announce"), QStringLiteral("%site"), QStringLiteral("1.0.0"), QStringLiteral("--sequence"),
         QStringLiteral("7")},
        {QStringLiteral("publish"), QStringLiteral("--pki"), QStringLiteral("%pki"), QStringLiteral("%bundle"),
         QStringLiteral("%site"), QStringLiteral("--no-announce"), QStringLiteral("--expires-in-days"), QStringLiteral("3")},
    };
    for (const QStringList &arguments : usageErrors) {
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
        const Result result = quorbelSign(arguments);
        // Code 2 sets a malformed command apart from the refusals that end with 1, and the answer
        // must be untouched in either case.
        EXPECT_EQ(result.exitCode, 2) << result.err.toStdString();
        EXPECT_EQ(answer(), plain);
    }
    // The largest sequence still makes a statement launchers read.
    const Result largest = quorbelSign(statement + QStringList{QStringLiteral("--sequence"), QStringLiteral("9007199254740991")});
    // 9007199254740991 is 2^53 - 1, one below the value refused in the loop, so the two together
    // fix the limit exactly. It is also the largest integer up to which a double holds every whole
    // number exactly.
    ASSERT_EQ(largest.exitCode, 0) << largest.err.toStdString();
    const std::optional<ReleaseStatement::Statement> announced = announcedStatement();
    ASSERT_TRUE(announced);
    EXPECT_EQ(announced->sequence, 9007199254740991);
}

} // namespace
