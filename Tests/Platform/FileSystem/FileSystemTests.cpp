#include "Platform/FileSystem/FileSystem.h"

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
    ScopedEnvironment(const char *name, const char *value) : m_name(name)
    {
        if (const char *old = std::getenv(name))
            m_old = old;
        value ? setenv(name, value, 1) : unsetenv(name);
    }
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
    const QString rootHome = FileSystem::absolutePath(QString::fromLocal8Bit(root->pw_dir));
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
    EXPECT_EQ(FileSystem::absolutePath(QStringLiteral("/x/../y")), QStringLiteral("/x/../y"));
    EXPECT_EQ(FileSystem::absolutePath(QStringLiteral("/")), QStringLiteral("/"));
    {
        ScopedEnvironment home("HOME", "/home/p");
        ScopedEnvironment data("XDG_DATA_HOME", nullptr);
        ScopedEnvironment config("XDG_CONFIG_HOME", "relative/config"); // not absolute: ignored
        EXPECT_EQ(FileSystem::dataDirectory(), QStringLiteral("/home/p/.local/share"));
        EXPECT_EQ(FileSystem::configDirectory(), QStringLiteral("/home/p/.config"));
    }
    {
        ScopedEnvironment data("XDG_DATA_HOME", "/srv/data/");
        EXPECT_EQ(FileSystem::dataDirectory(), QStringLiteral("/srv/data"));
    }
    {
        // No usable HOME: the passwd entry decides.
        ScopedEnvironment home("HOME", "");
        const passwd *me = getpwuid(getuid());
        ASSERT_NE(me, nullptr);
        EXPECT_EQ(FileSystem::homeDirectory(), FileSystem::absolutePath(QString::fromLocal8Bit(me->pw_dir)));
    }
}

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
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("nowhere")), tree + QStringLiteral("/dangling")));
    const QString topLink = dir.filePath(QStringLiteral("top-link"));
    ASSERT_TRUE(QFile::link(outside, topLink));

    EXPECT_TRUE(FileSystem::removeItem(tree));
    EXPECT_FALSE(QFileInfo::exists(tree));
    // A symlink given itself is removed as a link.
    EXPECT_TRUE(FileSystem::removeItem(topLink));
    EXPECT_FALSE(QFileInfo(topLink).isSymLink());
    EXPECT_TRUE(QFile::exists(outside + QStringLiteral("/precious.txt")));
    // Already gone counts as removed.
    EXPECT_TRUE(FileSystem::removeItem(tree));
}

} // namespace
