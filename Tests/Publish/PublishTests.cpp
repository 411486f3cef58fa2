// The maker's release site: what `quorbel-sign publish` lays out is what the launcher reads.
#include "Support/TestSupport.h"

#include "Platform/CodeSigning/CodeSigning.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct Result {
    int exitCode = -1;
    QString out;
    QString err;
};

Result run(const QString &program, const QStringList &arguments, const QString &workingDirectory = QString())
{
    QProcess process;
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments);
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

// A hash of every path, mode and content under a folder, to show a tree did not change.
QByteArray treeDigest(const QString &root)
{
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        QString line = info.absoluteFilePath().mid(root.size()) + QLatin1Char(' ') + QString::number(int(info.permissions()));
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
    entries.sort();
    return QCryptographicHash::hash(entries.join(QLatin1Char('\n')).toUtf8(), QCryptographicHash::Sha256);
}

class Publish : public ::testing::Test
{
protected:
    QString tool = TestSupport::binaryDir() + QStringLiteral("/bin/quorbel-sign");
    QString pki = TestSupport::binaryDir() + QStringLiteral("/pki");
    QString bundle = TestSupport::binaryDir() + QStringLiteral("/demo/Quorbel!.app");
    QTemporaryDir temp;
    QString site() const { return temp.path() + QStringLiteral("/site"); }

    QString announcedVersion() const
    {
        QFile file(site() + QStringLiteral("/api/version"));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        const QJsonDocument json = QJsonDocument::fromJson(file.readAll());
        EXPECT_TRUE(json.isObject());
        return json.object().value(QStringLiteral("version")).toString();
    }

    // Unpacks a published archive the way the launcher does and checks the bundle inside.
    void expectInstallableBundle(const QString &version)
    {
        const QString unpacked = temp.path() + QStringLiteral("/unpacked-") + version;
        ASSERT_TRUE(QDir().mkpath(unpacked));
        const Result extract = run(QStringLiteral("/usr/bin/bsdtar"),
                                   {QStringLiteral("-x"), QStringLiteral("-f"),
                                    site() + QStringLiteral("/builds/") + version + QStringLiteral("/Quorbel.zip"),
                                    QStringLiteral("-C"), unpacked});
        ASSERT_EQ(extract.exitCode, 0) << extract.err.toStdString();
        const QString app = unpacked + QStringLiteral("/Quorbel!.app");
        const Result verify = run(tool, {QStringLiteral("verify"), QStringLiteral("--anchors"), pki + QStringLiteral("/root.pem"),
                                         QStringLiteral("--requirement"),
                                         QStringLiteral("identifier \"com.quorbel.game\" and anchor apple generic and notarized"),
                                         app});
        EXPECT_EQ(verify.exitCode, 0) << verify.err.toStdString();
        QFile info(app + QStringLiteral("/Contents/Info.plist"));
        ASSERT_TRUE(info.open(QIODevice::ReadOnly));
        EXPECT_TRUE(info.readAll().contains(("<string>" + version + "</string>").toUtf8()));
    }
};

TEST_F(Publish, LaysOutASiteAndUpdatesTheAnnouncedVersion)
{
    ASSERT_TRUE(temp.isValid());
    const QByteArray before = treeDigest(bundle);

    const Result first = run(tool, {QStringLiteral("publish"), QStringLiteral("--pki"), pki, bundle, site(),
                                    QStringLiteral("--version"), QStringLiteral("1.0.0"), QStringLiteral("--base-url"),
                                    QStringLiteral("http://127.0.0.1:8080/")});
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
    EXPECT_TRUE(first.out.contains(QStringLiteral("download URL template: http://127.0.0.1:8080/builds/{version}/Quorbel.zip")))
        << first.out.toStdString();
    EXPECT_EQ(announcedVersion(), QStringLiteral("1.0.0"));
    expectInstallableBundle(QStringLiteral("1.0.0"));

    const Result second = run(tool, {QStringLiteral("publish"), QStringLiteral("--pki"), pki, bundle, site(),
                                     QStringLiteral("--version"), QStringLiteral("1.1.0")});
    ASSERT_EQ(second.exitCode, 0) << second.err.toStdString();
    EXPECT_EQ(announcedVersion(), QStringLiteral("1.1.0"));
    expectInstallableBundle(QStringLiteral("1.1.0"));
    // The earlier build stays downloadable, and nothing but the site's own entries is left.
    EXPECT_TRUE(QFile::exists(site() + QStringLiteral("/builds/1.0.0/Quorbel.zip")));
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
    const auto publish = [&](const char *version, const QStringList &more = {}) {
        return run(tool, QStringList{QStringLiteral("publish"), QStringLiteral("--pki"), pki, bundle, site(),
                                     QStringLiteral("--version"), QString::fromLatin1(version), QStringLiteral("--base-url"),
                                     QStringLiteral("https://games.example/quorbel")}
                             + more);
    };
    const auto announce = [&](const char *version) {
        return run(tool, {QStringLiteral("announce"), site(), QString::fromLatin1(version)});
    };
    const Result first = publish("1.0.0");
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
    EXPECT_TRUE(first.out.contains(QStringLiteral("version URL: https://games.example/quorbel/api/version\n")))
        << first.out.toStdString();

    const Result staged = publish("1.1.0", {QStringLiteral("--no-announce")});
    ASSERT_EQ(staged.exitCode, 0) << staged.err.toStdString();
    EXPECT_EQ(announcedVersion(), QStringLiteral("1.0.0"));
    expectInstallableBundle(QStringLiteral("1.1.0"));
    EXPECT_TRUE(staged.out.contains(QStringLiteral("not announced: players still get 1.0.0; announce it with: "
                                                   "quorbel-sign announce ")
                                    + site() + QStringLiteral(" 1.1.0")))
        << staged.out.toStdString();

    // Only a version the site holds can be announced.
    const Result missing = announce("2.0.0");
    EXPECT_NE(missing.exitCode, 0);
    EXPECT_TRUE(missing.err.contains(QStringLiteral("the site holds no archive of 2.0.0"))) << missing.err.toStdString();
    EXPECT_EQ(announcedVersion(), QStringLiteral("1.0.0"));

    const Result forward = announce("1.1.0");
    ASSERT_EQ(forward.exitCode, 0) << forward.err.toStdString();
    EXPECT_EQ(announcedVersion(), QStringLiteral("1.1.0"));
    EXPECT_FALSE(forward.err.contains(QStringLiteral("warning"))) << forward.err.toStdString();

    const Result back = announce("1.0.0");
    ASSERT_EQ(back.exitCode, 0) << back.err.toStdString();
    EXPECT_EQ(announcedVersion(), QStringLiteral("1.0.0"));
    EXPECT_TRUE(back.err.contains(QStringLiteral("warning: 1.0.0 is older than 1.1.0, which was announced before")))
        << back.err.toStdString();
}

TEST_F(Publish, RefusesVersionsThatAreNotPlainNumbers)
{
    ASSERT_TRUE(temp.isValid());
    for (const char *bad : {"../1.0", "1.0/../../x", "1.0 beta", "", "1.2.3.4.5", "1.0%2F"}) {
        const Result result = run(tool, {QStringLiteral("publish"), QStringLiteral("--pki"), pki, bundle, site(),
                                         QStringLiteral("--version"), QString::fromUtf8(bad)});
        EXPECT_NE(result.exitCode, 0) << bad;
        EXPECT_FALSE(QFile::exists(site() + QStringLiteral("/api/version"))) << bad;
    }
    EXPECT_FALSE(QFile::exists(temp.path() + QStringLiteral("/x")));
}

} // namespace
