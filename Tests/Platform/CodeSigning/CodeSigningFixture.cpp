/*
 * Runs the signing tool as a child process and builds the small bundles that the signing tests
 * check and alter. The suite setup makes one shared folder with two PKIs, the second created from
 * the first one's root. Each test then gets a work folder of its own, where a bundle is written,
 * signed and notarized in that order. The PKI paths come from the shared folder, so they may be
 * used only between suite setup and teardown.
 */
#include "CodeSigningFixture.h"

#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace CodeSigningTest {

// Shared by the suites built on this fixture: each suite's setup fills it again after the previous
// teardown has emptied it.
std::unique_ptr<QTemporaryDir> SigningFixture::s_folder;

ToolResult runTool(const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(TestSupport::binaryDir() + QStringLiteral("/bin/quorbel-sign"), arguments);
    // A process cannot exit with -1, so a tool that does not start, hangs or crashes is not
    // mistaken for a refusal with an expected status.
    if (!process.waitForStarted(10000))
        return {-1, QStringLiteral("quorbel-sign did not start")};
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return {-1, QStringLiteral("quorbel-sign did not finish within a minute")};
    }
    const int code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return {code, QString::fromLocal8Bit(process.readAll())};
}

void tool(const QStringList &arguments)
{
    const ToolResult result = runTool(arguments);
    // A fatal assertion leaves only this function. The caller goes on unless it asks
    // HasFatalFailure().
    ASSERT_EQ(result.exitCode, 0) << "quorbel-sign " << arguments.join(u' ').toStdString() << ": " << result.output.toStdString();
}

QString launcherRequirement(const QString &identifier, const QString &team)
{
    // Both constants are pasted in unescaped, so a quote or line break in either one changes the
    // text around it.
    return QStringLiteral("identifier \"") + identifier
           + QStringLiteral("\" and anchor apple generic and certificate leaf[subject.OU] = \"") + team
           + QStringLiteral("\" and notarized");
}

void writeFile(const QString &path, const QByteArray &bytes, bool executable)
{
    // Parent folders are made on the way, so bundles need no layout step of their own.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();
    if (executable)
        file.setPermissions(file.permissions() | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void SigningFixture::SetUpTestSuite()
{
    s_folder = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(s_folder->isValid());
    tool({QStringLiteral("pki"), QStringLiteral("init"), pki(), QStringLiteral("--team"), QString::fromLatin1(kTeam)});
    // The other PKI takes its root from pki(), which must therefore exist first.
    tool({QStringLiteral("pki"), QStringLiteral("init"), otherPki(), QStringLiteral("--team"), QString::fromLatin1(kOtherTeam),
          QStringLiteral("--root"), pki()});
}

void SigningFixture::TearDownTestSuite()
{
    s_folder.reset();
}

void SigningFixture::SetUp()
{
    // A failure inside tool() does not stop the suite setup, so its result is looked for here.
    ASSERT_TRUE(s_folder && QFile::exists(anchorsFile())) << "the test PKI could not be made";
    m_work = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(m_work->isValid());
}

QString SigningFixture::makeBundle(const QString &name, const QString &identifier) const
{
    const QString bundle = m_work->filePath(name);
    const QByteArray plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<plist version=\"1.0\"><dict>\n"
                             "<key>CFBundleIdentifier</key><string>"
                             + identifier.toUtf8()
                             + "</string>\n"
                               "<key>CFBundleExecutable</key><string>Game</string>\n"
                               "<key>CFBundleShortVersionString</key><string>1.0.0</string>\n"
                               "</dict></plist>\n";
    writeFile(bundle + QStringLiteral("/Contents/Info.plist"), plist);
    writeFile(bundle + QStringLiteral("/Contents/Linux/Game"), "#!/bin/sh\nexit 0\n", true);
    writeFile(bundle + QStringLiteral("/Contents/Resources/data.txt"), "level one\n");
    writeFile(bundle + QStringLiteral("/Contents/Resources/sub/deep.txt"), "level two\n");
    // The target is relative to the link, so it still resolves after the bundle is moved or
    // unpacked.
    QFile::link(QStringLiteral("data.txt"), bundle + QStringLiteral("/Contents/Resources/current.txt"));
    return bundle;
}

QString SigningFixture::makeSignedBundle(const QString &name) const
{
    const QString bundle = makeBundle(name);
    // Signing comes first because the tool refuses to notarize an unsigned bundle.
    tool({QStringLiteral("sign"), QStringLiteral("--pki"), pki(), bundle});
    tool({QStringLiteral("notarize"), QStringLiteral("--pki"), pki(), bundle});
    return bundle;
}

} // namespace CodeSigningTest
