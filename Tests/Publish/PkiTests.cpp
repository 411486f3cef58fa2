// The maker's keys: a root kept offline signs a team's requests without its key leaving its
// folder, and a revocation list takes a leaked certificate out of every check.
#include "Support/TestSupport.h"

#include "BuildConfig.h"
#include "Platform/CodeSigning/CodeSigning.h"
#include "Platform/CodeSigning/SignedData.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct Result {
    int exitCode = -1;
    QString out; // standard output, then standard error
};

Result run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError())};
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

const QString kTeam = QStringLiteral("ACME123456");
const QString kNewTeam = QStringLiteral("ACME654321");

class Pki : public ::testing::Test
{
protected:
    QString tool = TestSupport::binaryDir() + QStringLiteral("/bin/quorbel-sign");
    QTemporaryDir temp;
    QString path(const QString &name) const { return temp.filePath(name); }

    Result sign(const QStringList &arguments) const { return run(tool, arguments); }

    // A signing folder for `team` under the root folder `root`, through a request and its signing.
    void makeTeam(const QString &folder, const QString &team, const QString &root) const
    {
        const Result request = sign({QStringLiteral("pki"), QStringLiteral("request"), folder, QStringLiteral("--team"), team});
        ASSERT_EQ(request.exitCode, 0) << request.out.toStdString();
        const Result issued = sign(
            {QStringLiteral("pki"), QStringLiteral("sign-request"), QStringLiteral("--root"), root, folder});
        ASSERT_EQ(issued.exitCode, 0) << issued.out.toStdString();
    }

    // A copy of the demo game signed with `signer`'s team certificate and notarized by `notary`'s.
    QString signedGame(const QString &name, const QString &signer, const QString &notary) const
    {
        const QString game = path(name);
        EXPECT_EQ(run(QStringLiteral("cp"),
                      {QStringLiteral("-a"), TestSupport::binaryDir() + QStringLiteral("/demo/Quorbel!.app"), game})
                      .exitCode,
                  0);
        const Result signing = sign({QStringLiteral("sign"), QStringLiteral("--pki"), signer, game});
        EXPECT_EQ(signing.exitCode, 0) << signing.out.toStdString();
        const Result notarizing = sign({QStringLiteral("notarize"), QStringLiteral("--pki"), notary, game});
        EXPECT_EQ(notarizing.exitCode, 0) << notarizing.out.toStdString();
        return game;
    }

    // `verify` under the root of `root` and the revocation list `revoked`, for the team `team`.
    Result verify(const QString &game, const QString &root, const QString &revoked, const QString &team) const
    {
        return sign({QStringLiteral("verify"), QStringLiteral("--anchors"), root + QStringLiteral("/root.pem"),
                     QStringLiteral("--revoked"), revoked, QStringLiteral("--requirement"),
                     CodeSigning::notarizedTeamRequirement(QString::fromUtf8(Build::gameBundleIdentifier), team), game});
    }
};

// The root's folder makes certificates for a team folder that holds the only copies of the
// team's keys; the root's and the signing CA's keys never leave the root's folder.
TEST_F(Pki, AnOfflineRootSignsATeamsRequestsWithoutAnyKeyMoving)
{
    const QString root = path(QStringLiteral("offline-root"));
    const QString team = path(QStringLiteral("team-2027"));
    const Result made = sign(
        {QStringLiteral("pki"), QStringLiteral("root"), root, QStringLiteral("--name"), QStringLiteral("Acme")});
    ASSERT_EQ(made.exitCode, 0) << made.out.toStdString();
    EXPECT_EQ(filesIn(root), (QStringList{"ca.key", "ca.pem", "root.key", "root.pem"}));

    ASSERT_EQ(sign({QStringLiteral("pki"), QStringLiteral("request"), team, QStringLiteral("--team"), kTeam}).exitCode, 0);
    EXPECT_EQ(filesIn(team), (QStringList{"leaf.csr", "leaf.key", "notary.csr", "notary.key"}));
    // Nothing signs before the root has issued the certificates.
    const QString game = path(QStringLiteral("Quorbel!.app"));
    ASSERT_EQ(
        run(QStringLiteral("cp"), {QStringLiteral("-a"), TestSupport::binaryDir() + QStringLiteral("/demo/Quorbel!.app"), game})
            .exitCode,
        0);
    const Result early = sign({QStringLiteral("sign"), QStringLiteral("--pki"), team, game});
    EXPECT_EQ(early.exitCode, 1);
    EXPECT_TRUE(early.out.contains(QStringLiteral("not signed yet"))) << early.out.toStdString();

    const QByteArray rootKey = readAll(root + QStringLiteral("/root.key"));
    const QByteArray caKey = readAll(root + QStringLiteral("/ca.key"));
    const Result issued = sign({QStringLiteral("pki"), QStringLiteral("sign-request"), QStringLiteral("--root"), root, team});
    ASSERT_EQ(issued.exitCode, 0) << issued.out.toStdString();
    EXPECT_TRUE(issued.out.contains(QStringLiteral("Developer ID Application: Quorbel Games (ACME123456)")))
        << issued.out.toStdString();
    EXPECT_EQ(filesIn(team),
              (QStringList{"ca.pem", "leaf.csr", "leaf.key", "leaf.pem", "notary.csr", "notary.key", "notary.pem", "root.pem"}));
    EXPECT_EQ(filesIn(root), (QStringList{"ca.key", "ca.pem", "root.key", "root.pem"}));
    EXPECT_EQ(readAll(root + QStringLiteral("/root.key")), rootKey);
    EXPECT_EQ(readAll(root + QStringLiteral("/ca.key")), caKey);
    EXPECT_EQ(readAll(team + QStringLiteral("/root.pem")), readAll(root + QStringLiteral("/root.pem")));

    // The team folder signs and notarizes what a launcher trusting that root takes.
    ASSERT_EQ(sign({QStringLiteral("sign"), QStringLiteral("--pki"), team, game}).exitCode, 0);
    ASSERT_EQ(sign({QStringLiteral("notarize"), QStringLiteral("--pki"), team, game}).exitCode, 0);
    const QString noList = path(QStringLiteral("none.pem"));
    ASSERT_TRUE(QFile(noList).open(QIODevice::WriteOnly));
    const Result checked = verify(game, root, noList, kTeam);
    EXPECT_EQ(checked.exitCode, 0) << checked.out.toStdString();
}

// The root's owner decides what a certificate may do: a request must name a team, and one
// whose signature does not match its key is refused.
TEST_F(Pki, TheRootIssuesOnlyWellFormedRequests)
{
    const QString root = path(QStringLiteral("root"));
    ASSERT_EQ(sign({QStringLiteral("pki"), QStringLiteral("root"), root}).exitCode, 0);

    const struct {
        const char *name;
        QStringList subject; // for openssl req -subj
        bool tamper;
        const char *said;
    } cases[] = {
        {"no team", {QStringLiteral("/CN=Developer ID Application: Mallory/O=Mallory")}, false, "names no team identifier"},
        {"two teams", {QStringLiteral("/CN=x/OU=ACME123456/OU=OTHER12345")}, false, "names no team identifier"},
        {"not a team", {QStringLiteral("/CN=x/OU=acme")}, false, "names no team identifier"},
        {"another key", {QStringLiteral("/CN=x/OU=ACME123456")}, true, "not signed by its own key"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString team = path(QString::fromLatin1(c.name));
        ASSERT_TRUE(QDir().mkpath(team));
        const QString key = team + QStringLiteral("/leaf.key");
        const QString request = team + QStringLiteral("/leaf.csr");
        const Result made = run(QStringLiteral("openssl"),
                                {QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                                 QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes"),
                                 QStringLiteral("-keyout"), key, QStringLiteral("-subj"), c.subject.first(),
                                 QStringLiteral("-outform"), c.tamper ? QStringLiteral("DER") : QStringLiteral("PEM"),
                                 QStringLiteral("-out"), request});
        ASSERT_EQ(made.exitCode, 0) << made.out.toStdString();
        if (c.tamper) {
            // The subject's team changed after the asker signed the request.
            QByteArray der = readAll(request);
            const qsizetype at = der.indexOf("ACME123456");
            ASSERT_GT(at, 0);
            der.replace(at, 10, "EVIL123456");
            const QByteArray pem = "-----BEGIN CERTIFICATE REQUEST-----\n" + der.toBase64()
                                   + "\n-----END CERTIFICATE REQUEST-----\n";
            QFile file(request);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(pem);
        }
        const Result issued = sign({QStringLiteral("pki"), QStringLiteral("sign-request"), QStringLiteral("--root"), root, team});
        EXPECT_EQ(issued.exitCode, 1) << issued.out.toStdString();
        EXPECT_TRUE(issued.out.contains(QLatin1String(c.said))) << issued.out.toStdString();
        EXPECT_FALSE(QFile::exists(team + QStringLiteral("/leaf.pem")));
    }
}

// A new team under an existing root no longer takes the root's key with it.
TEST_F(Pki, ANewTeamUnderAnExistingRootGetsNoCopyOfTheRootKey)
{
    const QString first = path(QStringLiteral("first"));
    const QString second = path(QStringLiteral("second"));
    ASSERT_EQ(sign({QStringLiteral("pki"), QStringLiteral("init"), first, QStringLiteral("--team"), kTeam}).exitCode, 0);
    const Result made = sign({QStringLiteral("pki"), QStringLiteral("init"), second, QStringLiteral("--team"), kNewTeam,
                              QStringLiteral("--root"), first});
    ASSERT_EQ(made.exitCode, 0) << made.out.toStdString();
    EXPECT_FALSE(QFile::exists(second + QStringLiteral("/root.key")));
    EXPECT_EQ(readAll(second + QStringLiteral("/root.pem")), readAll(first + QStringLiteral("/root.pem")));
    // The new team signs as before.
    const QString game = signedGame(QStringLiteral("Second.app"), second, second);
    const QString noList = path(QStringLiteral("none.pem"));
    ASSERT_TRUE(QFile(noList).open(QIODevice::WriteOnly));
    EXPECT_EQ(verify(game, first, noList, kNewTeam).exitCode, 0);
}

// A leaked team or notary certificate, once on the list, vouches for nothing: not a build it
// signed, not a ticket it made, not a release statement; the certificate that replaces it
// under the same root does.
TEST_F(Pki, ARevokedCertificateVouchesForNothing)
{
    const QString root = path(QStringLiteral("root"));
    const QString leaked = path(QStringLiteral("leaked"));
    const QString fresh = path(QStringLiteral("fresh"));
    ASSERT_EQ(sign({QStringLiteral("pki"), QStringLiteral("root"), root}).exitCode, 0);
    makeTeam(leaked, kTeam, root);
    makeTeam(fresh, kTeam, root);
    const QString list = path(QStringLiteral("revoked.pem"));

    const QString byLeaked = signedGame(QStringLiteral("Leaked.app"), leaked, leaked);
    const QString leakedNotary = signedGame(QStringLiteral("Notary.app"), fresh, leaked);
    const QString byFresh = signedGame(QStringLiteral("Fresh.app"), fresh, fresh);
    // A release statement signed with the leaked team key, as openssl signs it.
    const QString statement = path(QStringLiteral("statement.txt"));
    const QString signature = path(QStringLiteral("statement.der"));
    {
        QFile file(statement);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("quorbel-release 1\n");
    }
    ASSERT_EQ(run(QStringLiteral("openssl"),
                  {QStringLiteral("cms"), QStringLiteral("-sign"), QStringLiteral("-binary"), QStringLiteral("-in"), statement,
                   QStringLiteral("-signer"), leaked + QStringLiteral("/leaf.pem"), QStringLiteral("-inkey"),
                   leaked + QStringLiteral("/leaf.key"), QStringLiteral("-certfile"), leaked + QStringLiteral("/ca.pem"),
                   QStringLiteral("-outform"), QStringLiteral("DER"), QStringLiteral("-out"), signature})
                  .exitCode,
              0);
    const auto statementRefusal = [&](const QByteArray &revoked) {
        return CodeSigning::checkTeamSignature(readAll(statement), readAll(signature),
                                               {readAll(root + QStringLiteral("/root.pem")), revoked}, kTeam);
    };
    ASSERT_TRUE(QFile(list).open(QIODevice::WriteOnly)); // nothing revoked yet

    // Before: all three pass.
    for (const QString &game : {byLeaked, leakedNotary, byFresh})
        EXPECT_EQ(verify(game, root, list, kTeam).exitCode, 0) << game.toStdString();
    EXPECT_EQ(statementRefusal(readAll(list)), std::nullopt);

    const Result revoked = sign({QStringLiteral("pki"), QStringLiteral("revoke"), list, leaked + QStringLiteral("/leaf.pem"),
                                 leaked + QStringLiteral("/notary.pem")});
    ASSERT_EQ(revoked.exitCode, 0) << revoked.out.toStdString();
    EXPECT_TRUE(revoked.out.contains(QStringLiteral("QB_REVOKED_CERTIFICATES"))) << revoked.out.toStdString();

    for (const QString &game : {byLeaked, leakedNotary}) {
        const Result refused = verify(game, root, list, kTeam);
        EXPECT_EQ(refused.exitCode, 1) << game.toStdString();
        EXPECT_TRUE(refused.out.contains(QStringLiteral("is revoked"))) << refused.out.toStdString();
    }
    EXPECT_EQ(verify(byFresh, root, list, kTeam).exitCode, 0);
    const std::optional<QString> why = statementRefusal(readAll(list));
    ASSERT_TRUE(why.has_value());
    EXPECT_TRUE(why->contains(QStringLiteral("is revoked"))) << why->toStdString();

    // Revoking again changes nothing; a root is not revoked but left out of the build's roots.
    const QByteArray before = readAll(list);
    const Result again = sign({QStringLiteral("pki"), QStringLiteral("revoke"), list, leaked + QStringLiteral("/leaf.pem")});
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_TRUE(again.out.contains(QStringLiteral("already revoked"))) << again.out.toStdString();
    EXPECT_EQ(readAll(list), before);
    const Result rootRevoked = sign({QStringLiteral("pki"), QStringLiteral("revoke"), list, root + QStringLiteral("/root.pem")});
    EXPECT_EQ(rootRevoked.exitCode, 1);
    EXPECT_TRUE(rootRevoked.out.contains(QStringLiteral("is a root"))) << rootRevoked.out.toStdString();
    EXPECT_EQ(readAll(list), before);
}

} // namespace
