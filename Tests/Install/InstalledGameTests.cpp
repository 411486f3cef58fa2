#include "BuildConfig.h"
#include "Platform/FileSystem/FileSystem.h"
#include "Platform/PropertyList/PropertyList.h"
#include "Platform/Workspace/RunningApplications.h"
#include "QuorbelLauncher/Install/GameInstaller.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

extern char **environ;

namespace {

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
    EXPECT_EQ(GameInstaller(QStringLiteral("/")).gameBundlePath(), QStringLiteral("/Quorbel!.app"));
    EXPECT_EQ(GameInstaller::leftoverPrefixes(),
              (QStringList{QStringLiteral(".staging-"), QStringLiteral(".old-"), QStringLiteral(".download-")}));
}

struct VersionCase {
    const char *name;
    PropertyList::Format format;
    std::optional<QVariant> value; // CFBundleShortVersionString, or missing
    std::optional<QString> expected;
    friend void PrintTo(const VersionCase &c, std::ostream *out) { *out << c.name; }
};

class InstalledVersion : public Inspection, public ::testing::WithParamInterface<VersionCase>
{};

TEST_P(InstalledVersion, IsTheShortVersionStringAsStored)
{
    QVariantMap info{{QStringLiteral("CFBundleIdentifier"), QStringLiteral("not.even.the.game")}};
    if (GetParam().value)
        info.insert(QStringLiteral("CFBundleShortVersionString"), *GetParam().value);
    writeFile(infoPlist(), PropertyList::serialize(info, GetParam().format).value());
    EXPECT_EQ(installer().installedVersion(), GetParam().expected);
}

using F = PropertyList::Format;
INSTANTIATE_TEST_SUITE_P(Plists, InstalledVersion,
                         ::testing::Values(VersionCase{"Xml", F::xml, QVariant(QStringLiteral("1.2.3")), QStringLiteral("1.2.3")},
                                           VersionCase{"Binary", F::binary, QVariant(QStringLiteral("1.2.3")),
                                                       QStringLiteral("1.2.3")},
                                           VersionCase{"NotTrimmedOrValidated", F::binary, QVariant(QStringLiteral(" v1.x ")),
                                                       QStringLiteral(" v1.x ")},
                                           VersionCase{"Empty", F::xml, QVariant(QString()), QString()},
                                           VersionCase{"Number", F::xml, QVariant(qlonglong(2)), std::nullopt},
                                           VersionCase{"Real", F::binary, QVariant(1.5), std::nullopt},
                                           VersionCase{"Missing", F::xml, std::nullopt, std::nullopt}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Inspection, UnreadableInfoPlistsGiveNoVersion)
{
    EXPECT_EQ(installer().installedVersion(), std::nullopt); // nothing installed at all
    const QByteArray xml =
        PropertyList::serialize({{QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.0")}}, F::xml).value();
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
    writeFile(dir + QStringLiteral("/download-1.zip"));
    writeFile(dir + QStringLiteral("/.Staging-1/file"));
    writeFile(dir + QStringLiteral("/.stagingX"));
    writeFile(dir + QStringLiteral("/Quorbel!.app/Contents/Info.plist"));
    // Leftovers that are links, or that hold links, lose the links only.
    ASSERT_TRUE(QFile::link(outside, dir + QStringLiteral("/.old-link-to-dir")));
    ASSERT_TRUE(QFile::link(outside, dir + QStringLiteral("/.old-6F1C2E0A-0000-4000-8000-000000000002/inner-link")));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/precious.txt"), dir + QStringLiteral("/.download-link.zip")));

    installer().removeLeftovers();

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
    ASSERT_EQ(::fchmod(fd, 0555), 0);
    ::close(fd);
}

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
    void TearDown() override
    {
        // What a failing case leaves is read-only: as an unprivileged user,
        // QTemporaryDir could not remove it.
        FileSystem::removeItem(m_dir.path());
    }
};

TEST_P(SweepAsAnotherUser, RemovesEachLeftoverWhole)
{
    TestSupport::giveToUser(m_dir.path(), "nobody");
    TestSupport::runAsUser("nobody", [&] {
        const QString dir = installDirectory();
        const QString outside = m_dir.filePath(QStringLiteral("outside"));
        writeFile(dir + QStringLiteral("/Quorbel!.app/Contents/Info.plist"));
        writeFile(outside + QStringLiteral("/precious.txt"), "precious");
        chmodOrFail(outside, 0555);
        GetParam().make(dir, outside);
        if (::testing::Test::HasFatalFailure())
            return;

        rlimit saved{};
        ::getrlimit(RLIMIT_NOFILE, &saved);
        rlimit lowered = saved;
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
    if (::mount(QFile::encodeName(outside).constData(), QFile::encodeName(bound).constData(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "cannot mount here";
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

    const auto onVolume = GameInstaller(volume + QStringLiteral("/not/yet/there")).availableDiskSpace();
    ASSERT_TRUE(onVolume.has_value());
    EXPECT_EQ(*onVolume, FileSystem::availableBytes(volume).value());
    EXPECT_LE(*onVolume, 7 * (1 << 20));
    EXPECT_GT(*onVolume, 6 * (1 << 20));
    // The same names beside the volume measure the temporary folder instead.
    const auto beside = GameInstaller(m_dir.filePath(QStringLiteral("not/yet/there"))).availableDiskSpace();
    ASSERT_TRUE(beside.has_value());
    EXPECT_GT(*beside, 8 * (1 << 20));
    // A path under a missing top-level folder ends at "/".
    EXPECT_TRUE(GameInstaller(QStringLiteral("/qb-no-such-folder/a/b")).availableDiskSpace().has_value());
}

// The game's stand-in: /bin/sleep copied into a bundle and started from there.
class RunningGame : public Inspection
{
protected:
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
        const auto close = text.rfind(')');
        return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
    }
    // Killed but not reaped, every thread gone: a zombie leader alone is not
    // enough, for other threads die after it when the whole process is killed.
    static bool deadButNotReaped(pid_t pid) { return state(pid) == 'Z' && tasks(pid).size() == 1; }
    static std::vector<pid_t> tasks(pid_t pid)
    {
        std::vector<pid_t> found;
        const QDir dir(QStringLiteral("/proc/%1/task").arg(pid));
        for (const QString &name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            found.push_back(pid_t(name.toInt()));
        return found;
    }
    static bool waitFor(const std::function<bool()> &condition)
    {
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
    ASSERT_TRUE(waitFor([&] { return state(pid) == 'Z'; }));
    EXPECT_FALSE(installer().isGameRunning());
}

TEST_F(RunningGame, FoundThroughASymlinkedInstallDirectory)
{
    start();
    const QString link = m_dir.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(installDirectory(), link));
    EXPECT_TRUE(waitFor([&] { return GameInstaller(link).isGameRunning(); }));
}

// Real processes that use a folder without running an executable from it. Each
// way of starting one returns once the process is in the state it describes,
// so what is asserted next holds already and needs no waiting.
class ProcessesUsingAFolder : public RunningGame
{
protected:
    void SetUp() override
    {
        RunningGame::SetUp();
        writeFile(installer().gameBundlePath() + QStringLiteral("/Contents/Info.plist"));
    }

    QString link() const { return m_dir.filePath(QStringLiteral("link")); }

public:
    // posix_spawn with an optional working directory and an optional file open
    // as descriptor 3; waits until the process runs `runs` (by default
    // `arguments[0]`), the end of any chain of execs.
    pid_t spawn(const QStringList &arguments, const QString &workingDirectory = {}, const QString &openFile = {},
                const QString &runs = {})
    {
        const pid_t pid = spawnOnly(arguments.first(), arguments, workingDirectory, openFile);
        return pid > 0 && waitUntilRunning(pid, runs.isEmpty() ? arguments.first() : runs) ? pid : -1;
    }

    // The game-shapes helper at `program` (a copy of it, possibly), started
    // as "main-thread-exits" with no path in its arguments; waits until its
    // main thread has ended and another thread runs `program`.
    pid_t spawnWhoseMainThreadExits(const QString &program, const QString &workingDirectory = {}, const QString &openFile = {})
    {
        const pid_t pid = spawnOnly(program, {QStringLiteral("game"), QStringLiteral("main-thread-exits")},
                                    workingDirectory.isEmpty() ? QStringLiteral("/") : workingDirectory, openFile);
        if (pid <= 0)
            return -1;
        char *real = ::realpath(QFile::encodeName(program).constData(), nullptr);
        const std::string wanted = real ? real : "";
        std::free(real);
        const bool reached = waitFor([&] {
            if (state(pid) != 'Z')
                return false;
            for (pid_t task : tasks(pid)) {
                if (task != pid && executable(pid, task) == wanted)
                    return true;
            }
            return false;
        });
        EXPECT_TRUE(reached) << "process " << pid << " never lost its main thread while running " << wanted;
        return reached ? pid : -1;
    }

    pid_t spawnOnly(const QString &program, const QStringList &arguments, const QString &workingDirectory,
                    const QString &openFile)
    {
        std::vector<QByteArray> bytes;
        for (const QString &argument : arguments)
            bytes.push_back(QFile::encodeName(argument));
        std::vector<char *> argv;
        for (QByteArray &argument : bytes)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const QByteArray directory = QFile::encodeName(workingDirectory);
        if (!workingDirectory.isEmpty())
            posix_spawn_file_actions_addchdir_np(&actions, directory.constData());
        const QByteArray file = QFile::encodeName(openFile);
        if (!openFile.isEmpty())
            posix_spawn_file_actions_addopen(&actions, 3, file.constData(), O_RDONLY, 0);
        pid_t pid = 0;
        const QByteArray path = QFile::encodeName(program);
        const int error = posix_spawn(&pid, path.constData(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(error, 0) << arguments.join(QLatin1Char(' ')).toStdString();
        if (error != 0)
            return -1;
        m_children.push_back(pid);
        return pid;
    }

    // Forks, becomes `user` and runs `arguments`; waits until the program runs.
    pid_t spawnAs(const char *user, const QStringList &arguments)
    {
        const passwd *entry = ::getpwnam(user);
        EXPECT_NE(entry, nullptr) << user;
        if (!entry)
            return -1;
        const uid_t uid = entry->pw_uid;
        const gid_t gid = entry->pw_gid;
        std::vector<QByteArray> bytes;
        for (const QString &argument : arguments)
            bytes.push_back(QFile::encodeName(argument));
        std::vector<char *> argv;
        for (QByteArray &argument : bytes)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0)
                ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        EXPECT_GT(pid, 0) << "fork failed";
        if (pid <= 0)
            return -1;
        m_children.push_back(pid);
        return waitUntilRunning(pid, arguments.first()) ? pid : -1;
    }

    // Waits until the process runs `program`: a script's interpreter has exec'd
    // whatever the script ends in, spawn's child has become the program. The
    // kernel names the new executable before it lays out the new arguments, so
    // an empty command line means the exec is still under way.
    bool waitUntilRunning(pid_t pid, const QString &program)
    {
        char *real = ::realpath(QFile::encodeName(program).constData(), nullptr);
        const std::string wanted = real ? real : "";
        std::free(real);
        const bool reached = waitFor([&] { return executable(pid) == wanted && hasArguments(pid); });
        EXPECT_TRUE(reached) << "process " << pid << " never ran " << wanted << ", runs " << executable(pid);
        return reached;
    }

    static std::string executable(pid_t pid, pid_t task = 0)
    {
        char target[PATH_MAX];
        const std::string folder = "/proc/" + std::to_string(pid) + (task ? "/task/" + std::to_string(task) : std::string());
        const ssize_t n = ::readlink((folder + "/exe").c_str(), target, sizeof target);
        return n > 0 ? std::string(target, size_t(n)) : std::string();
    }

    static bool hasArguments(pid_t pid)
    {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        return cmdline.open(QIODevice::ReadOnly) && !cmdline.read(1).isEmpty();
    }

    // A child of ours that maps the file, closes it and waits: neither its
    // executable, its folder, its arguments nor its descriptors name the file.
    pid_t forkMapping(const QString &path)
    {
        const QByteArray file = QFile::encodeName(path);
        int ready[2];
        EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int fd = ::open(file.constData(), O_RDONLY | O_CLOEXEC);
            void *mapped = fd < 0 ? MAP_FAILED : ::mmap(nullptr, 4, PROT_READ, MAP_PRIVATE, fd, 0);
            ::close(fd);
            if (mapped == MAP_FAILED)
                ::_exit(1);
            ::close(ready[0]);
            const char byte = 'm';
            if (::write(ready[1], &byte, 1) != 1)
                ::_exit(1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char byte = 0;
        const bool mapped = pid > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        if (pid > 0)
            m_children.push_back(pid);
        EXPECT_TRUE(mapped) << "the child could not map " << file.constData();
        return mapped ? pid : -1;
    }

    void writeScript(const QString &path, const QByteArray &text)
    {
        writeFile(path, text);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther
                                        | QFile::ReadGroup | QFile::ExeGroup);
    }
};

struct FolderUse {
    const char *name;
    // Starts a process that uses `folder` (bundle-shaped: Contents/Info.plist)
    // in this way alone.
    std::function<pid_t(ProcessesUsingAFolder &, const QString &folder)> start;
    friend void PrintTo(const FolderUse &use, std::ostream *out) { *out << use.name; }
};

class FolderUses : public ProcessesUsingAFolder, public ::testing::WithParamInterface<FolderUse>
{};

const char *const kPython = "/usr/bin/python3";
const char *const kPythonWaits = "import time; time.sleep(60)";

const FolderUse kFolderUses[] = {
    // The bundle's executable is a script; what runs in the end is a program
    // from elsewhere, working in the bundle.
    {"ScriptThatExecsSleepInItsFolder",
     [](ProcessesUsingAFolder &test, const QString &folder) {
         const QString script = folder + QStringLiteral("/Contents/Linux/Quorbel");
         test.writeScript(script, "#!/bin/sh\ncd \"$(dirname \"$0\")\" || exit 1\nexec /bin/sleep 60\n");
         return test.spawn({script}, {}, {}, QStringLiteral("/bin/sleep"));
     }},
    {"ScriptThatExecsPythonInItsFolder",
     [](ProcessesUsingAFolder &test, const QString &folder) {
         const QString script = folder + QStringLiteral("/Contents/Linux/Quorbel");
         test.writeScript(script, QByteArray("#!/bin/sh\ncd \"$(dirname \"$0\")/..\" || exit 1\nexec ") + kPython + " -c '"
                                      + kPythonWaits + "'\n");
         return test.spawn({script}, {}, {}, QLatin1String(kPython));
     }},
    {"OpenFileOnly",
     [](ProcessesUsingAFolder &test, const QString &folder) {
         return test.spawn({QStringLiteral("/bin/sleep"), QStringLiteral("60")}, {},
                           folder + QStringLiteral("/Contents/Info.plist"));
     }},
    {"MappedFileOnly", [](ProcessesUsingAFolder &test,
                          const QString &folder) { return test.forkMapping(folder + QStringLiteral("/Contents/Info.plist")); }},
    // As a script builds it from "$0": with a ".." to resolve.
    {"AbsolutePathArgumentOnly",
     [](ProcessesUsingAFolder &test, const QString &folder) {
         return test.spawn({QLatin1String(kPython), QStringLiteral("-c"), QLatin1String(kPythonWaits),
                            folder + QStringLiteral("/Contents/Linux/../Info.plist")});
     }},
    // The main thread has ended, another thread plays on: each way a live
    // thread can still hold the bundle.
    {"MainThreadEndedAnotherRunsFromTheBundle",
     [](ProcessesUsingAFolder &test, const QString &folder) {
         const QString copy = folder + QStringLiteral("/Contents/Linux/Quorbel");
         QDir().mkpath(QFileInfo(copy).path());
         EXPECT_TRUE(QFile::copy(QStringLiteral(QB_GAME_SHAPES), copy));
         QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
         return test.spawnWhoseMainThreadExits(copy);
     }},
    {"MainThreadEndedAnotherWorksInTheBundle",
     [](ProcessesUsingAFolder &test, const QString &folder) {
         return test.spawnWhoseMainThreadExits(QStringLiteral(QB_GAME_SHAPES), folder + QStringLiteral("/Contents"));
     }},
    {"MainThreadEndedAnotherHoldsAFile",
     [](ProcessesUsingAFolder &test, const QString &folder) {
         return test.spawnWhoseMainThreadExits(QStringLiteral(QB_GAME_SHAPES), {},
                                               folder + QStringLiteral("/Contents/Info.plist"));
     }},
    {"RelativePathArgumentOnly",
     [](ProcessesUsingAFolder &test, const QString &folder) {
         const QFileInfo info(folder);
         return test.spawn({QLatin1String(kPython), QStringLiteral("-c"), QLatin1String(kPythonWaits),
                            info.fileName() + QStringLiteral("/Contents/Info.plist")},
                           info.path());
     }},
};

TEST_P(FolderUses, TheBundleInUseCountsAsRunningUntilTheProcessIsAZombie)
{
    ASSERT_TRUE(QFile::link(installDirectory(), link()));
    ASSERT_FALSE(installer().isGameRunning());
    const pid_t pid = GetParam().start(*this, installer().gameBundlePath());
    ASSERT_GT(pid, 0);

    EXPECT_TRUE(installer().isGameRunning());
    EXPECT_TRUE(GameInstaller(link()).isGameRunning()); // the install directory named through a symlink
    EXPECT_EQ(RunningApplications::processesInside(installer().gameBundlePath()), std::vector<pid_t>{pid});

    ::kill(pid, SIGKILL);
    ASSERT_TRUE(waitFor([&] { return deadButNotReaped(pid); }));
    EXPECT_FALSE(installer().isGameRunning());
}

TEST_P(FolderUses, AFolderBesideWhoseNameBeginsLikeTheBundleDoesNotCount)
{
    const QString sibling = installDirectory() + QStringLiteral("/Quorbel!.app2");
    writeFile(sibling + QStringLiteral("/Contents/Info.plist"));
    ASSERT_TRUE(QFile::link(installDirectory(), link()));
    const pid_t pid = GetParam().start(*this, sibling);
    ASSERT_GT(pid, 0);

    // The same use is seen in its own folder, so the next lines are not vacuous.
    EXPECT_EQ(RunningApplications::processesInside(sibling), std::vector<pid_t>{pid});
    EXPECT_FALSE(installer().isGameRunning());
    EXPECT_FALSE(GameInstaller(link()).isGameRunning());
}

INSTANTIATE_TEST_SUITE_P(Ways, FolderUses, ::testing::ValuesIn(kFolderUses),
                         [](const auto &info) { return std::string(info.param.name); });

// Restores the working directory when the test ends, whatever happened.
struct WorkingDirectoryGuard {
    int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ~WorkingDirectoryGuard()
    {
        if (fd >= 0 && ::fchdir(fd) == 0)
            ::close(fd);
    }
};

TEST_F(ProcessesUsingAFolder, TheInspectingProcessItselfDoesNotCountButItsChildrenDo)
{
    const QByteArray bundle = QFile::encodeName(installer().gameBundlePath());
    WorkingDirectoryGuard guard;
    ASSERT_GE(guard.fd, 0);
    ASSERT_EQ(::chdir((bundle + "/Contents").constData()), 0);
    const int held = ::open((bundle + "/Contents/Info.plist").constData(), O_RDONLY); // inherited by the child
    ASSERT_GE(held, 0);

    EXPECT_FALSE(installer().isGameRunning());
    EXPECT_TRUE(RunningApplications::processesInside(installer().gameBundlePath()).empty());

    const pid_t child = ::fork();
    if (child == 0) {
        for (;;)
            ::pause();
    }
    ASSERT_GT(child, 0);
    m_children.push_back(child);
    ::close(held);
    EXPECT_TRUE(installer().isGameRunning());
    EXPECT_EQ(RunningApplications::processesInside(installer().gameBundlePath()), std::vector<pid_t>{child});
}

// Root may inspect every process; as nobody, root's are out of reach and must
// be passed over without ending the scan.
TEST_F(ProcessesUsingAFolder, AsNobodyOtherUsersProcessesAreSkippedWithoutError)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "switching to nobody needs root";
    ASSERT_EQ(::chmod(QFile::encodeName(m_dir.path()).constData(), 0755), 0);
    const QString bundle = installer().gameBundlePath();
    const QString contents = bundle + QStringLiteral("/Contents");

    // Root's own game-like process: working in the bundle, holding a file of it.
    const pid_t rootsPid = spawn({QStringLiteral("/bin/sleep"), QStringLiteral("60")}, contents,
                                 contents + QStringLiteral("/Info.plist"));
    ASSERT_GT(rootsPid, 0);
    ASSERT_EQ(RunningApplications::processesInside(bundle), std::vector<pid_t>{rootsPid});

    const QByteArray contentsPath = QFile::encodeName(contents);
    const std::string rootsCwd = "/proc/" + std::to_string(rootsPid) + "/cwd";
    TestSupport::runAsUser("nobody", [&] {
        char target[PATH_MAX];
        ASSERT_LT(::readlink(rootsCwd.c_str(), target, sizeof target), 0) << "root's process was readable by nobody";
        ASSERT_TRUE(RunningApplications::processesInside(bundle).empty()) << "nobody saw root's process";
        // Nobody's own process in the same state, started after root's: found by
        // a scan that passed root's over.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, contentsPath.constData());
        char *argv[] = {const_cast<char *>("/bin/sleep"), const_cast<char *>("60"), nullptr};
        pid_t own = 0;
        ASSERT_EQ(posix_spawn(&own, argv[0], &actions, nullptr, argv, environ), 0)
            << "nobody could not start a process in the bundle";
        bool found = false;
        for (int i = 0; i < 500 && !found; ++i) {
            found = RunningApplications::processesInside(bundle) == std::vector<pid_t>{own};
            if (!found)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(own, SIGKILL);
        ::waitpid(own, nullptr, 0);
        EXPECT_TRUE(found) << "nobody's own process in the bundle was not found";
    });
}

// Anyone can read anyone's arguments, so a path in them counts only where the
// rest of the process is open to the one asking, or the process is the
// asker's own: its links hidden because it made itself undumpable.
TEST_F(ProcessesUsingAFolder, ArgumentsAloneCountOnlyForProcessesTheAskerMayInspectOrOwns)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "starting processes as other users needs root";
    ASSERT_EQ(::chmod(QFile::encodeName(m_dir.path()).constData(), 0755), 0);
    const QString bundle = installer().gameBundlePath();
    const QString named = bundle + QStringLiteral("/Contents/Info.plist");

    const pid_t plain = spawnAs("nobody", {QLatin1String(kPython), QStringLiteral("-c"), QLatin1String(kPythonWaits), named});
    const pid_t hidden = spawnAs("nobody", {QStringLiteral(QB_GAME_SHAPES), QStringLiteral("not-dumpable"), named});
    ASSERT_GT(plain, 0);
    ASSERT_GT(hidden, 0);
    // An undumpable process's files in /proc belong to root (its folder does not change).
    const QByteArray hiddenStatus = QByteArray("/proc/") + QByteArray::number(hidden) + "/status";
    ASSERT_TRUE(waitFor([&] {
        struct stat info;
        return ::stat(hiddenStatus.constData(), &info) == 0 && info.st_uid == 0;
    })) << "the process never made itself undumpable";

    struct Asker {
        const char *user;
        std::vector<pid_t> found;
    };
    const Asker askers[] = {
        {"root", {plain, hidden}},   // may inspect every process
        {"nobody", {plain, hidden}}, // owns both, and reads the plain one's links
        {"daemon", {}},              // a stranger to both
    };
    for (const Asker &asker : askers) {
        SCOPED_TRACE(asker.user);
        const auto ask = [&] {
            // Not vacuous: the asker reads the arguments that name the bundle.
            for (const pid_t pid : {plain, hidden}) {
                QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
                ASSERT_TRUE(cmdline.open(QIODevice::ReadOnly));
                EXPECT_TRUE(cmdline.readAll().contains(QFile::encodeName(named)));
            }
            std::vector<pid_t> found = RunningApplications::processesInside(bundle);
            std::sort(found.begin(), found.end());
            std::vector<pid_t> expected = asker.found;
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(found, expected);
        };
        if (std::strcmp(asker.user, "root") == 0)
            ask();
        else
            TestSupport::runAsUser(asker.user, ask);
    }
}

} // namespace
