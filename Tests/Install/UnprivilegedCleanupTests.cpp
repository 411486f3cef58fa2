// What an archive's contents leave behind must not outlive the install. bsdtar
// restores folder modes, and only an unprivileged user meets the folders it
// makes read-only: root ignores them. Every case here runs as another user.
#include "InstallFixtures.h"

#include "Platform/FileSystem/FileSystem.h"
#include "QuorbelLauncher/Install/GameInstaller.h"
#include "QuorbelLauncher/Core/LauncherError.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

using namespace InstallFixtures;

namespace {

// Appends entries beside the game to a ZIP that already holds it.
// argv[1]: "<zip>|<kind>|<outside folder>".
const QString kAddEntriesBesideTheGame = QStringLiteral(R"PY(
import stat, sys, zipfile
path, kind, outside = sys.argv[1].split('|')
def entry(z, name, data=b'', mode=0o644, kind=stat.S_IFREG):
    info = zipfile.ZipInfo(name)
    info.create_system = 3
    info.external_attr = (kind | mode) << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    z.writestr(info, data)
with zipfile.ZipFile(path, 'a') as z:
    if kind == 'readOnlyFolder':
        entry(z, 'Extras/', mode=0o555, kind=stat.S_IFDIR)
        entry(z, 'Extras/notes.txt', b'notes')
    elif kind == 'bigFileInReadOnlyFolder':
        entry(z, 'Extras/', mode=0o555, kind=stat.S_IFDIR)
        entry(z, 'Extras/big.bin', b'\0' * (32 << 20))
    elif kind == 'deepChain':
        entry(z, 'd/' * 2100 + 'leaf', b'deep')
    elif kind == 'symlinkOutside':
        entry(z, 'Extras/', mode=0o555, kind=stat.S_IFDIR)
        entry(z, 'Extras/outside', outside.encode(), mode=0o777, kind=stat.S_IFLNK)
)PY");

struct CleanupCase {
    const char *name;
    const char *besideTheGame; // kind of entries appended to the archive, or ""
    bool readOnlyFolderInGame; // Contents/Resources 0555, in the installed and the new game
    const char *expectedVersion;
    const char *failure; // the install's message, or nullptr when it installs
    friend void PrintTo(const CleanupCase &c, std::ostream *out) { *out << c.name; }
};

const CleanupCase kCases[] = {
    // The previous game goes to ".old-" and must be removed there.
    {"ReadOnlyFolderInTheGame", "", true, "1.0", nullptr},
    {"ReadOnlyFolderBesideTheApp", "readOnlyFolder", false, "1.0", nullptr},
    // A rejected download gives all of its space back.
    {"BigFileInAReadOnlyFolderOfARejectedDownload", "bigFileInReadOnlyFolder", false, "2.0",
     "The download contains version 1.0, expected 2.0."},
    {"ChainOf2100FoldersAt1024OpenFiles", "deepChain", false, "1.0", nullptr},
    {"SymlinkToAFolderOutside", "symlinkOutside", false, "1.0", nullptr},
};

// Lowers the soft limit of open files for as long as it lives.
class OpenFileLimit
{
public:
    explicit OpenFileLimit(rlim_t limit)
    {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        rlimit lowered = m_saved;
        lowered.rlim_cur = limit;
        EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    }
    ~OpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }

private:
    rlimit m_saved{};
};

mode_t modeOf(const QString &path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

void makeReadOnly(const QString &folder)
{
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
}

class InstallAsAnotherUser : public ::testing::TestWithParam<CleanupCase>
{
protected:
    void TearDown() override
    {
        // Read-only folders the fixtures made would stop QTemporaryDir when
        // the case ran as an unprivileged user.
        FileSystem::removeItem(root.path());
    }

    QTemporaryDir root;
};

TEST_P(InstallAsAnotherUser, LeavesOnlyTheGame)
{
    const CleanupCase &c = GetParam();
    const QString installDir = root.filePath(QStringLiteral("Games/Quorbel"));
    const QString outside = root.filePath(QStringLiteral("outside"));
    writeFile(outside + QStringLiteral("/precious.txt"), "precious");
    const GameInstaller installer(installDir);
    makeBundle(installer.gameBundlePath(), {.version = QStringLiteral("0.9"), .payload = "old game"});
    const auto old = tree(installer.gameBundlePath());

    const QString work = root.filePath(QStringLiteral("work"));
    const QString bundle = work + QStringLiteral("/Quorbel!.app");
    makeBundle(bundle, {});
    signAndNotarize(bundle);
    if (c.readOnlyFolderInGame) {
        makeReadOnly(installer.gameBundlePath() + QStringLiteral("/Contents/Resources"));
        makeReadOnly(bundle + QStringLiteral("/Contents/Resources"));
    }
    const auto genuine = tree(bundle);
    const QString archive = installDir + QStringLiteral("/.download-1.0.zip");
    zipEntries(work, {QStringLiteral("Quorbel!.app")}, archive);
    if (*c.besideTheGame)
        python(kAddEntriesBesideTheGame,
               archive + QLatin1Char('|') + QLatin1String(c.besideTheGame) + QLatin1Char('|') + outside);
    TestSupport::giveToUser(root.path(), "nobody");
    makeReadOnly(outside);

    TestSupport::runAsUser("nobody", [&] {
        const OpenFileLimit limit(1024);
        try {
            installer.install(archive, QString::fromLatin1(c.expectedVersion), [](const QString &) {});
            EXPECT_EQ(c.failure, nullptr) << "installed";
        } catch (const LauncherError &e) {
            EXPECT_EQ(e.errorDescription(), QString::fromLatin1(c.failure ? c.failure : "(none)"));
        }
        EXPECT_EQ(entries(installDir), QStringList{QStringLiteral("Quorbel!.app")});
        EXPECT_EQ(tree(installer.gameBundlePath()), c.failure ? old : genuine);
        EXPECT_EQ(modeOf(outside), 0555u);
        EXPECT_EQ(entries(outside), QStringList{QStringLiteral("precious.txt")});
        EXPECT_EQ(readFile(outside + QStringLiteral("/precious.txt")), "precious");
    });
}

INSTANTIATE_TEST_SUITE_P(Archives, InstallAsAnotherUser, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
