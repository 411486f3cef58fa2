/*
 * Tests how GameInstaller inspects and cleans an install directory, using real files, mounts and
 * processes. Tests lay out files under a temporary directory, call the installer and look at the
 * disk again; as installer() makes a new object per call, what links two calls is the disk. They
 * cover the bundle path, the version in Info.plist, the removal of leftovers, free disk space and
 * the detection of a running game. The harder sweep cases run as an unprivileged user, and the
 * tests that need mounts are skipped where mounting is not permitted.
 */
#include "BuildConfig.h"
#include "Platform/FileSystem/FileSystem.h"
#include "Platform/PropertyList/PropertyList.h"
#include "QuorbelLauncher/GameInstaller.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

extern char **environ;

namespace {

// Makes missing parent folders and replaces the contents of an existing file. A failed ASSERT_TRUE
// returns from this helper alone, so the calling test goes on unless it checks for fatal failures.
void writeFile(const QString &path, const QByteArray &bytes = "data")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

class Inspection : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString installDirectory() const { return m_dir.filePath(QStringLiteral("install")); }
    GameInstaller installer() const { return GameInstaller(installDirectory()); }
    QString infoPlist() const { return installer().gameBundlePath() + QStringLiteral("/Contents/Info.plist"); }

    QTemporaryDir m_dir;
};

TEST_F(Inspection, PathsAndPrefixes)
{
    EXPECT_EQ(GameInstaller(installDirectory() + QStringLiteral("/")).installDirectory(), installDirectory());
    EXPECT_EQ(installer().gameBundlePath(), installDirectory() + QStringLiteral("/Quorbel!.app"));
    // The root is the exception to dropping a trailing slash: its path is the slash itself, and
    // the bundle path must not come out as "//Quorbel!.app".
    EXPECT_EQ(GameInstaller(QStringLiteral("/")).gameBundlePath(), QStringLiteral("/Quorbel!.app"));
    EXPECT_EQ(GameInstaller::leftoverPrefixes(),
              (QStringList{QStringLiteral(".staging-"), QStringLiteral(".old-"), QStringLiteral(".download-")}));
}

// An empty value leaves the key out of the property list, and an empty expected means
// installedVersion() must report no version. PrintTo() makes GoogleTest name the case in its
// messages instead of dumping the object's bytes.
struct VersionCase {
    const char *name;
    PropertyList::Format format;
    std::optional<QVariant> value; // CFBundleShortVersionString, or missing
    std::optional<QString> expected;
    friend void PrintTo(const VersionCase &c, std::ostream *out) { *out << c.name; }
};

class InstalledVersion : public Inspection, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(InstalledVersion, IsTheShortVersionStringAsStored)
{
    QVariantMap info{{QStringLiteral("CFBundleIdentifier"), QStringLiteral("not.even.the.game")}};
    if (GetParam().value)
        info.insert(QStringLiteral("CFBundleShortVersionString"), *GetParam().value);
    writeFile(infoPlist(), PropertyList::serialize(info, GetParam().format).value());
    EXPECT_EQ(installer().installedVersion(), GetParam().expected);
}

using F = PropertyList::Format;
// An empty string is still a version, distinct from a missing one, and numbers are not converted
// to text. The case name becomes part of the test's name, so it must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Plists, InstalledVersion,
    ::testing::Values(
        VersionCase{"Xml", F::xml, QVariant(QStringLiteral("1.2.3")), QStringLiteral("1.2.3")},
        VersionCase{"Binary", F::binary, QVariant(QStringLiteral("1.2.3")), QStringLiteral("1.2.3")},
        VersionCase{"NotTrimmedOrValidated", F::binary, QVariant(QStringLiteral(" v1.x ")), QStringLiteral(" v1.x ")},
        VersionCase{"Empty", F::xml, QVariant(QString()), QString()},
        VersionCase{"Number", F::xml, QVariant(qlonglong(2)), std::nullopt},
        VersionCase{"Real", F::binary, QVariant(1.5), std::nullopt},
        VersionCase{"Missing", F::xml, std::nullopt, std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Inspection, UnreadableInfoPlistsGiveNoVersion)
{
    EXPECT_EQ(installer().installedVersion(), std::nullopt); // nothing installed at all
    const QByteArray xml = PropertyList::serialize({{QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.0")}},
                                                   F::xml).value();
    // Half a document, a root that is an array instead of a dictionary, bytes that are no property
    // list, and an empty file. The third needs its explicit length of 9 because it starts with a
    // zero byte, which would otherwise end the string.
    const QByteArray inputs[] = {
        xml.left(xml.size() / 2),
        QByteArray("<plist><array><string>1.0</string></array></plist>"),
        QByteArray("\x00\x01garbage", 9),
        QByteArray(),
    };
    for (const QByteArray &bytes : inputs) {
        writeFile(infoPlist(), bytes);
        EXPECT_EQ(installer().installedVersion(), std::nullopt) << bytes.toHex().left(40).constData();
    }
    // The file has to go first, as mkpath() cannot make a folder where a file stands.
    QFile::remove(infoPlist());
    QDir().mkpath(infoPlist()); // a folder where the file should be
    EXPECT_EQ(installer().installedVersion(), std::nullopt);
}

TEST_F(Inspection, RemoveLeftoversDeletesOnlyPrefixedEntriesAndNeverFollowsLinks)
{
    const QString dir = installDirectory();
    const QString outside = m_dir.filePath(QStringLiteral("outside"));
    writeFile(outside + QStringLiteral("/precious.txt"));
    writeFile(dir + QStringLiteral("/.staging-6F1C2E0A-0000-4000-8000-000000000001/Quorbel!.app/Contents/Linux/deep/er/file"));
    writeFile(dir + QStringLiteral("/.old-6F1C2E0A-0000-4000-8000-000000000002/Contents/Info.plist"));
    writeFile(dir + QStringLiteral("/.download-1.2.3.zip"));
    writeFile(dir + QStringLiteral("/.download-")); // the prefix alone matches too
    // These four must stay: one lacks the leading dot, one differs in letter case, one has no
    // hyphen after the prefix's word and the last is the game itself.
    writeFile(dir + QStringLiteral("/download-1.zip"));
    writeFile(dir + QStringLiteral("/.Staging-1/file"));
    writeFile(dir + QStringLiteral("/.stagingX"));
    writeFile(dir + QStringLiteral("/Quorbel!.app/Contents/Info.plist"));
    // Leftovers that are links, or that hold links, lose the links only.
    ASSERT_TRUE(QFile::link(outside, dir + QStringLiteral("/.old-link-to-dir")));
    ASSERT_TRUE(QFile::link(outside, dir + QStringLiteral("/.old-6F1C2E0A-0000-4000-8000-000000000002/inner-link")));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/precious.txt"), dir + QStringLiteral("/.download-link.zip")));

    installer().removeLeftovers();

    // QDir::Hidden shows the dot names and QDir::System the links whose target is gone, so a
    // leftover of either kind would show up.
    QStringList left = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    left.sort();
    EXPECT_EQ(left, (QStringList{QStringLiteral(".Staging-1"), QStringLiteral(".stagingX"), QStringLiteral("Quorbel!.app"),
                                 QStringLiteral("download-1.zip")}));
    EXPECT_TRUE(QFile::exists(outside + QStringLiteral("/precious.txt")));
    EXPECT_TRUE(QFile::exists(dir + QStringLiteral("/Quorbel!.app/Contents/Info.plist")));
}

TEST_F(Inspection, RemoveLeftoversInAMissingOrLinkedDirectory)
{
    installer().removeLeftovers(); // does not exist: nothing happens
    EXPECT_FALSE(QFileInfo::exists(installDirectory()));
    // An install directory the user made a symlink is used through the link.
    const QString real = m_dir.filePath(QStringLiteral("real"));
    writeFile(real + QStringLiteral("/.staging-x/file"));
    ASSERT_TRUE(QFile::link(real, installDirectory()));
    installer().removeLeftovers();
    EXPECT_FALSE(QFileInfo::exists(real + QStringLiteral("/.staging-x")));
}

// ---- The sweep against leftovers an archive shaped. bsdtar restores folder
// modes, and only an unprivileged user meets the read-only folders it makes
// (root ignores them), so every case runs as another user.

void chmodOrFail(const QString &path, mode_t mode)
{
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
}

// lstat() reports a link itself, not its target. The result is the permission bits with the set-ID
// and sticky bits, or 0 on failure, which a caller cannot tell from a real mode of 0.
mode_t modeOf(const QString &path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

// `depth` folders named "d", one inside the other, made without a path (it
// would outgrow PATH_MAX) and without holding a descriptor per level; the
// deepest holds a file and is read-only.
void makeChain(const QString &top, int depth)
{
    QDir().mkpath(top);
    int fd = ::open(QFile::encodeName(top).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int level = 0; level < depth; ++level) {
        // Each call names one folder relative to the descriptor of its parent, so the path passed
        // stays one character long at any depth.
        ASSERT_EQ(::mkdirat(fd, "d", 0755), 0) << "level " << level;
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
        ASSERT_GE(fd, 0) << "level " << level;
    }
    const int leaf = ::openat(fd, "leaf", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(leaf, 0);
    ASSERT_EQ(::write(leaf, "deep", 4), 4);
    ::close(leaf);
    // Write permission is dropped last; without it an unprivileged user could not have created the
    // leaf.
    ASSERT_EQ(::fchmod(fd, 0555), 0);
    ::close(fd);
}

// Name and builder of one layout. The builders are lambdas without captures, as a plain function
// pointer requires, and they run as the unprivileged user, who therefore owns what they make.
struct LeftoverCase {
    const char *name;
    // Lays out leftovers in the install folder; `outside` is a folder beside it.
    void (*make)(const QString &dir, const QString &outside);
    friend void PrintTo(const LeftoverCase &c, std::ostream *out) { *out << c.name; }
};

const LeftoverCase kLeftovers[] = {
    {"OldGameWithAReadOnlyFolder",
     [](const QString &dir, const QString &) {
         const QString old = dir + QStringLiteral("/.old-6F1C2E0A-0000-4000-8000-000000000001");
         writeFile(old + QStringLiteral("/Contents/Info.plist"));
         writeFile(old + QStringLiteral("/Contents/Resources/data.txt"));
         chmodOrFail(old + QStringLiteral("/Contents/Resources"), 0555);
     }},
    {"StagingWithAnUnreadableFolder",
     [](const QString &dir, const QString &) {
         const QString extras = dir + QStringLiteral("/.staging-6F1C2E0A-0000-4000-8000-000000000002/Extras");
         writeFile(extras + QStringLiteral("/sub/file"));
         writeFile(extras + QStringLiteral("/file"));
         // The inner folder comes first: with mode 0 on extras, its owner could no longer reach
         // anything below it by path.
         chmodOrFail(extras + QStringLiteral("/sub"), 0555);
         chmodOrFail(extras, 0);
     }},
    {"StagingWithABigFileInAReadOnlyFolder",
     [](const QString &dir, const QString &) {
         const QString extras = dir + QStringLiteral("/.staging-6F1C2E0A-0000-4000-8000-000000000003/Extras");
         writeFile(extras + QStringLiteral("/big.bin"), QByteArray(16 << 20, 'b'));
         chmodOrFail(extras, 0555);
     }},
    // A "./" entry in the archive gives staging itself the archive's mode.
    {"StagingThatIsItselfReadOnly",
     [](const QString &dir, const QString &) {
         const QString staging = dir + QStringLiteral("/.staging-6F1C2E0A-0000-4000-8000-000000000004");
         writeFile(staging + QStringLiteral("/Quorbel!.app/Contents/Info.plist"));
         chmodOrFail(staging + QStringLiteral("/Quorbel!.app"), 0555);
         chmodOrFail(staging, 0555);
     }},
    {"ChainOf2100FoldersAt1024OpenFiles",
     [](const QString &dir, const QString &) {
         // 2100 levels of "/d" add 4200 characters, more than Linux's PATH_MAX of 4096, and are
         // over twice the 1024 descriptors the test allows. Removal can therefore neither use full
         // paths nor hold one descriptor per level.
         makeChain(dir + QStringLiteral("/.staging-6F1C2E0A-0000-4000-8000-000000000005"), 2100);
     }},
    // Links are removed themselves: the folder they name keeps its mode and
    // its contents, though its owner (the same user) could change both.
    {"SymlinksToAFolderOutside",
     [](const QString &dir, const QString &outside) {
         const QString old = dir + QStringLiteral("/.old-6F1C2E0A-0000-4000-8000-000000000006");
         QDir().mkpath(old + QStringLiteral("/Extras"));
         ASSERT_TRUE(QFile::link(outside, old + QStringLiteral("/Extras/outside")));
         ASSERT_TRUE(QFile::link(outside + QStringLiteral("/precious.txt"), old + QStringLiteral("/Extras/file")));
         chmodOrFail(old + QStringLiteral("/Extras"), 0555);
         ASSERT_TRUE(QFile::link(outside, dir + QStringLiteral("/.old-link")));
     }},
};

class SweepAsAnotherUser : public Inspection, public ::testing::WithParamInterface<LeftoverCase>
{
protected:
    // GoogleTest calls this before the fixture is destroyed, so this removal comes ahead of the
    // one m_dir makes in its destructor.
    void TearDown() override
    {
        // What a failing case leaves is read-only: as an unprivileged user,
        // QTemporaryDir could not remove it.
        FileSystem::removeItem(m_dir.path());
    }
};

TEST_P(SweepAsAnotherUser, RemovesEachLeftoverWhole)
{
    // This has to precede runAsUser(): a QTemporaryDir is open to its owner alone, and the code
    // below creates folders in it.
    TestSupport::giveToUser(m_dir.path(), "nobody");
    TestSupport::runAsUser("nobody", [&] {
        const QString dir = installDirectory();
        const QString outside = m_dir.filePath(QStringLiteral("outside"));
        writeFile(dir + QStringLiteral("/Quorbel!.app/Contents/Info.plist"));
        writeFile(outside + QStringLiteral("/precious.txt"), "precious");
        // Mode 0555 is the mark to check afterwards: a sweep that changed modes through a link
        // would leave another value.
        chmodOrFail(outside, 0555);
        GetParam().make(dir, outside);
        // An ASSERT inside make() returns from that builder alone, so this check keeps the sweep
        // from running on a half-built layout.
        if (::testing::Test::HasFatalFailure())
            return;

        rlimit saved{};
        ::getrlimit(RLIMIT_NOFILE, &saved);
        rlimit lowered = saved;
        // Lowering the soft limit and leaving the hard one lets the same unprivileged process put
        // the old value back.
        lowered.rlim_cur = 1024;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
        installer().removeLeftovers();
        ::setrlimit(RLIMIT_NOFILE, &saved);

        EXPECT_EQ(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("Quorbel!.app")});
        EXPECT_EQ(modeOf(outside), 0555u);
        QFile precious(outside + QStringLiteral("/precious.txt"));
        ASSERT_TRUE(precious.open(QIODevice::ReadOnly));
        EXPECT_EQ(precious.readAll(), "precious");
    });
}

INSTANTIATE_TEST_SUITE_P(Leftovers, SweepAsAnotherUser, ::testing::ValuesIn(kLeftovers),
                         [](const auto &info) { return std::string(info.param.name); });

// A folder mounted inside a leftover is someone else's data, even when it is
// a bind mount of a folder on the same volume (same st_dev).
TEST_F(Inspection, RemoveLeftoversLeavesWhatIsMountedInsideThem)
{
    const QString dir = installDirectory();
    const QString outside = m_dir.filePath(QStringLiteral("outside"));
    writeFile(outside + QStringLiteral("/precious.txt"), "precious");
    const QString bound = dir + QStringLiteral("/.staging-bind/Extras");
    const QString volume = dir + QStringLiteral("/.old-volume/Extras");
    QDir().mkpath(bound);
    QDir().mkpath(volume);
    if (::mount(QFile::encodeName(outside).constData(), QFile::encodeName(bound).constData(), nullptr, MS_BIND,
                nullptr)
        != 0)
        GTEST_SKIP() << "cannot mount here";
    // Runs on every way out of the test from here on, including a failed ASSERT, and before the
    // fixture removes m_dir, which would otherwise meet the mounts still in place. MNT_DETACH
    // unmounts even while something is in use.
    struct Unmount {
        QList<QByteArray> paths;
        ~Unmount()
        {
            for (const QByteArray &path : paths)
                ::umount2(path.constData(), MNT_DETACH);
        }
    } unmount{{QFile::encodeName(bound)}};
    ASSERT_EQ(::mount("tmpfs", QFile::encodeName(volume).constData(), "tmpfs", 0, "size=1m"), 0);
    unmount.paths.append(QFile::encodeName(volume));
    // Written after mounting, or the file would lie hidden under the tmpfs.
    writeFile(volume + QStringLiteral("/theirs.txt"), "theirs");

    installer().removeLeftovers();

    QFile precious(outside + QStringLiteral("/precious.txt"));
    ASSERT_TRUE(precious.open(QIODevice::ReadOnly));
    EXPECT_EQ(precious.readAll(), "precious");
    EXPECT_TRUE(QFile::exists(volume + QStringLiteral("/theirs.txt")));
}

TEST_F(Inspection, DiskSpaceIsMeasuredAtTheNearestExistingAncestor)
{
    // A small tmpfs of our own holds nothing else, so its free space is exact
    // and differs from the temporary folder's.
    const QString volume = m_dir.filePath(QStringLiteral("volume"));
    QDir().mkpath(volume);
    if (::mount("tmpfs", QFile::encodeName(volume).constData(), "tmpfs", 0, "size=8m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    struct Unmount {
        QByteArray path;
        ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
    } unmount{QFile::encodeName(volume)};
    writeFile(volume + QStringLiteral("/used"), QByteArray(1 << 20, 'x'));

    // None of the three folders exists, so the search climbs past "there", "yet" and "not" to the
    // volume.
    const auto onVolume = GameInstaller(volume + QStringLiteral("/not/yet/there")).availableDiskSpace();
    ASSERT_TRUE(onVolume.has_value());
    EXPECT_EQ(*onVolume, FileSystem::availableBytes(volume).value());
    // 8 MiB less the 1 MiB file leaves 7 MiB at most; the lower bound grants the file system some
    // room for its own use.
    EXPECT_LE(*onVolume, 7 * (1 << 20));
    EXPECT_GT(*onVolume, 6 * (1 << 20));
    // The same names beside the volume measure the temporary folder instead.
    const auto beside = GameInstaller(m_dir.filePath(QStringLiteral("not/yet/there"))).availableDiskSpace();
    ASSERT_TRUE(beside.has_value());
    // The volume can offer 8 MiB at most, so more than that shows another file system was
    // measured; it needs a temporary folder with that much free.
    EXPECT_GT(*beside, 8 * (1 << 20));
    // A path under a missing top-level folder ends at "/".
    EXPECT_TRUE(GameInstaller(QStringLiteral("/qb-no-such-folder/a/b")).availableDiskSpace().has_value());
}

// The game's stand-in: /bin/sleep copied into a bundle and started from there.
class RunningGame : public Inspection
{
protected:
    // Returns the pid of a sleep of 30 seconds, far longer than waitFor() waits. The executable is
    // a copy, not a link, so that the process's image lies inside the bundle.
    pid_t start()
    {
        const QString executable = installer().gameBundlePath() + QStringLiteral("/Contents/Linux/Quorbel");
        QDir().mkpath(QFileInfo(executable).path());
        EXPECT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), executable));
        QFile::setPermissions(executable, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QByteArray path = QFile::encodeName(executable);
        char *argv[] = {const_cast<char *>(path.constData()), const_cast<char *>("30"), nullptr};
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, path.constData(), nullptr, nullptr, argv, environ), 0);
        m_children.push_back(pid);
        return pid;
    }
    void TearDown() override
    {
        for (pid_t pid : m_children) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    static char state(pid_t pid)
    {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        // The command name in parentheses may itself hold a parenthesis, so the last one counts;
        // the state follows one space later. In "42 (Quorbel) Z 1" it is at index 11, and index 13
        // holds Z. A missing or short file gives 0.
        const auto close = text.rfind(')');
        return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
    }
    static bool waitFor(const std::function<bool()> &condition)
    {
        // 500 tries with 10 ms between them give up after about 5 seconds, and success returns at
        // once.
        for (int i = 0; i < 500; ++i) {
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::vector<pid_t> m_children;
};

TEST_F(RunningGame, ALiveProcessOfTheBundleCountsAndAZombieDoesNot)
{
    EXPECT_FALSE(installer().isGameRunning());
    const pid_t pid = start();
    // exec replaces the spawned image; until then /proc shows the parent's.
    EXPECT_TRUE(waitFor([&] { return installer().isGameRunning(); }));
    // Another install directory does not see it.
    EXPECT_FALSE(GameInstaller(m_dir.filePath(QStringLiteral("other"))).isGameRunning());
    // Killed but not reaped: a zombie that /proc still lists.
    ::kill(pid, SIGKILL);
    // kill() returns before the process has ended, so the zombie state has to be waited for. It
    // lasts because nothing reaps the child until TearDown().
    ASSERT_TRUE(waitFor([&] { return state(pid) == 'Z'; }));
    EXPECT_FALSE(installer().isGameRunning());
}

TEST_F(RunningGame, FoundThroughASymlinkedInstallDirectory)
{
    start();
    const QString link = m_dir.filePath(QStringLiteral("link"));
    // The process runs from the real path while the installer is given the link, so the two have
    // to be recognised as the same place.
    ASSERT_TRUE(QFile::link(installDirectory(), link));
    EXPECT_TRUE(waitFor([&] { return GameInstaller(link).isGameRunning(); }));
}

} // namespace
