// Signed bundles made with the real quorbel-sign tool in a private temporary folder.
#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace CodeSigningTest {

inline constexpr const char *kTeam = "TESTTEAM01";
inline constexpr const char *kOtherTeam = "OTHER1234X";
inline constexpr const char *kIdentifier = "com.quorbel.game";

struct ToolResult {
    int exitCode = -1;
    QString output; // standard output and error together
};

// Runs build/bin/quorbel-sign and waits at most a minute.
ToolResult runTool(const QStringList &arguments);
// Runs the tool and fails the test (with its output) unless it exits 0.
void tool(const QStringList &arguments);

QString launcherRequirement(const QString &identifier = QString::fromLatin1(kIdentifier),
                            const QString &team = QString::fromLatin1(kTeam));

void writeFile(const QString &path, const QByteArray &bytes, bool executable = false);
QByteArray readFile(const QString &path);

// One temporary folder per test with two PKIs under one root: ours (kTeam) and another team's.
class SigningFixture : public ::testing::Test
{
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

    static QString pki() { return s_folder->filePath(QStringLiteral("pki")); }
    static QString otherPki() { return s_folder->filePath(QStringLiteral("other")); }
    static QString anchorsFile() { return pki() + QStringLiteral("/root.pem"); }
    static QByteArray anchors() { return readFile(anchorsFile()); }

    // A small but complete bundle: Info.plist, an executable, resources, a symlink, a subfolder.
    QString makeBundle(const QString &name = QStringLiteral("Game.app"),
                       const QString &identifier = QString::fromLatin1(kIdentifier)) const;
    // Signed by our team and notarized.
    QString makeSignedBundle(const QString &name = QStringLiteral("Game.app")) const;

    std::unique_ptr<QTemporaryDir> m_work;

private:
    static std::unique_ptr<QTemporaryDir> s_folder;
};

} // namespace CodeSigningTest
