/*
 * Checks path expansion, base folders, recursive removal and background flushing against the real
 * file system and the real process environment. The path tests set HOME and the XDG variables for
 * a block, then compare what the calls return with strings or with the passwd database. The
 * removal test builds a tree with links pointing out of it and looks at what is left on both
 * sides. The flusher test writes batches of files before and during a running flusher and asks
 * which of them still wait to be written, so the order of writing, waiting and finishing matters
 * there.
 */
#include "Platform/FileSystem/FileSystem.h"
#include "Platform/FileSystem/FileSystemFlusher.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <pwd.h>

#include <cstdlib>

namespace {

// Sets an environment variable for one scope.
class ScopedEnvironment
{
public:
    // A null value unsets the variable for the scope instead of setting it to an empty text. Only
    // the name's pointer is kept, so the name must outlive the object, as a string literal does.
    ScopedEnvironment(const char *name, const char *value) : m_name(name)
    {
        // The old value is copied into a string because the pointer from getenv may no longer hold
        // it once setenv or unsetenv has run.
        if (const char *old = std::getenv(name))
            m_old = old;
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    // A variable that was unset before is unset again, not left empty. Objects in one block are
    // destroyed in reverse order, so nested changes unwind correctly.
    ~ScopedEnvironment() { m_old ? setenv(m_name, m_old->c_str(), 1) : unsetenv(m_name); }

private:
    const char *m_name;
    std::optional<std::string> m_old;
};

TEST(FileSystem, TildeExpansion)
{
    ScopedEnvironment home("HOME", "/home/player");
    const passwd *root = getpwnam("root");
    ASSERT_NE(root, nullptr);
    // The account's home folder goes through absolutePath so that it has the same normal form as
    // the expected value. It is read from the passwd database, since HOME names another folder
    // here.
    const QString rootHome = FileSystem::absolutePath(QString::fromLocal8Bit(root->pw_dir));
    // Only a tilde at the very start is expanded, so "a/~/b" stays as it is, and so does a path
    // naming an unknown user. When root's home is "/", the expected text is "/x", because plain
    // joining would give "//x".
    const struct {
        const char *path;
        QString expected;
    } cases[] = {
        {"~", QStringLiteral("/home/player")},
        {"~/", QStringLiteral("/home/player")},
        {"~/Games/Quorbel", QStringLiteral("/home/player/Games/Quorbel")},
        {"~root/x", rootHome == QLatin1String("/") ? QStringLiteral("/x") : rootHome + QStringLiteral("/x")},
        {"~no-such-user-qb/x", QStringLiteral("~no-such-user-qb/x")},
        {"a/~/b", QStringLiteral("a/~/b")},
        {"/abs/path", QStringLiteral("/abs/path")},
        {"", QString()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FileSystem::expandingTildeInPath(QString::fromUtf8(c.path)), c.expected) << c.path;
}

TEST(FileSystem, AbsolutePathsAndXdgFolders)
{
    const QString cwd = QDir::currentPath();
    EXPECT_EQ(FileSystem::absolutePath(QStringLiteral("a//b/./c/")), cwd + QStringLiteral("/a/b/c"));
    // The ".." stays, since /x may be a symbolic link and then /x/../y is not /y.
    EXPECT_EQ(FileSystem::absolutePath(QStringLiteral("/x/../y")), QStringLiteral("/x/../y"));
    EXPECT_EQ(FileSystem::absolutePath(QStringLiteral("/")), QStringLiteral("/"));
    {
        ScopedEnvironment home("HOME", "/home/p");
        ScopedEnvironment data("XDG_DATA_HOME", nullptr);
        ScopedEnvironment config("XDG_CONFIG_HOME", "relative/config"); // not absolute: ignored
        ScopedEnvironment cache("XDG_CACHE_HOME", nullptr);
        EXPECT_EQ(FileSystem::dataDirectory(), QStringLiteral("/home/p/.local/share"));
        EXPECT_EQ(FileSystem::configDirectory(), QStringLiteral("/home/p/.config"));
        EXPECT_EQ(FileSystem::cacheDirectory(), QStringLiteral("/home/p/.cache"));
    }
    {
        ScopedEnvironment data("XDG_DATA_HOME", "/srv/data/");
        ScopedEnvironment cache("XDG_CACHE_HOME", "/var/tmp//cache");
        EXPECT_EQ(FileSystem::dataDirectory(), QStringLiteral("/srv/data"));
        EXPECT_EQ(FileSystem::cacheDirectory(), QStringLiteral("/var/tmp/cache"));
    }
    {
        // No usable HOME: the passwd entry decides.
        ScopedEnvironment home("HOME", "");
        const passwd *me = getpwuid(getuid());
        ASSERT_NE(me, nullptr);
        EXPECT_EQ(FileSystem::homeDirectory(), FileSystem::absolutePath(QString::fromLocal8Bit(me->pw_dir)));
    }
}

// The ASSERT leaves only this helper, not the calling test. The file is closed when it goes out of
// scope, so its bytes have left Qt's buffer on return.
void writeFile(const QString &path, const QByteArray &bytes = "data")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

TEST(FileSystem, RemoveItemNeverFollowsSymlinks)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString outside = dir.filePath(QStringLiteral("outside"));
    writeFile(outside + QStringLiteral("/precious.txt"));
    const QString tree = dir.filePath(QStringLiteral("tree"));
    writeFile(tree + QStringLiteral("/a/b/c/d/file"));
    ASSERT_TRUE(QFile::link(outside, tree + QStringLiteral("/a/link-to-dir")));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/precious.txt"), tree + QStringLiteral("/a/b/link-to-file")));
    // The target of this link does not exist, so a removal that checks entries by following them
    // would miss it and the folder would not become empty.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("nowhere")), tree + QStringLiteral("/dangling")));
    const QString topLink = dir.filePath(QStringLiteral("top-link"));
    ASSERT_TRUE(QFile::link(outside, topLink));

    EXPECT_TRUE(FileSystem::removeItem(tree));
    EXPECT_FALSE(QFileInfo::exists(tree));
    // A symlink given itself is removed as a link.
    EXPECT_TRUE(FileSystem::removeItem(topLink));
    // isSymLink looks at the link itself. QFileInfo::exists would follow it and so tell about the
    // target instead.
    EXPECT_FALSE(QFileInfo(topLink).isSymLink());
    EXPECT_TRUE(QFile::exists(outside + QStringLiteral("/precious.txt")));
    // Already gone counts as removed.
    EXPECT_TRUE(FileSystem::removeItem(tree));
}

// Files written in many folders while the flusher runs: the ones written
// before a pass are written out without being asked, and finish() leaves
// nothing written before it in memory, even what came just before the call.
TEST(FileSystemFlusher, WritesOutAsItGoesAndEverythingBeforeFinish)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray block(32 * 1024, 'f');
    // Twenty-five files share a folder, so files 1 to 150 spread over d0 to d6. Each file is
    // closed at the end of its round, which leaves its bytes with the kernel but not necessarily
    // on disk.
    const auto writeFiles = [&](int first, int count) {
        QStringList written;
        for (int i = first; i < first + count; ++i) {
            const QString folder = dir.filePath(QStringLiteral("d%1").arg(i / 25));
            QDir().mkpath(folder);
            QFile file(folder + QStringLiteral("/f%1").arg(i));
            EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(block) == block.size());
            written.append(file.fileName());
        }
        return written;
    };
    // Anything but a plain false counts as still in memory, while the probe below needs exactly
    // true before the test goes on.
    const auto stillInMemory = [](const QStringList &files) {
        int count = 0;
        for (const QString &file : files)
            count += TestSupport::awaitsWriteback(file) != false;
        return count;
    };

    // Only a file system that delays writing can show the difference.
    const QStringList probe = writeFiles(0, 1);
    if (TestSupport::awaitsWriteback(probe.front()) != true)
        GTEST_SKIP() << "the file system of " << dir.path().toStdString() << " does not delay writes";

    FileSystemFlusher flusher(dir.path());
    const QStringList early = writeFiles(1, 150);
    // Two passes more: the second of them began after the files were written.
    const int passes = flusher.passes();
    // If the count read was 3, pass 4 may have begun before the last early file was written, but
    // pass 5 cannot have.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return flusher.passes() >= passes + 2; }));
    EXPECT_EQ(stillInMemory(early), 0);

    const QStringList late = writeFiles(151, 150);
    EXPECT_TRUE(flusher.finish());
    EXPECT_EQ(stillInMemory(late), 0);
    // The probe was written before the flusher existed, and finish() must cover it as well.
    EXPECT_EQ(stillInMemory(probe), 0);
}

} // namespace
