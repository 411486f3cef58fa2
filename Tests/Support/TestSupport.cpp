/*
 * Helpers that give a test a controlled process and a view of what the system did: its own home, a
 * chosen user, repeatable data, events that run while it waits, and the state of a file's blocks.
 * Running a case as another user takes two steps that both rely on account(): giveToUser() hands
 * over the files, then runAsUser() forks and runs the body. The environment useThrowAwayHome()
 * sets is shared by the whole process and inherited by its children, so it must be in place before
 * anything reads it.
 */
#include "Support/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <grp.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace {

struct Account {
    uid_t uid;
    gid_t gid;
};

Account account(const char *user)
{
    // The entry lives in storage that a later lookup may overwrite, so only the two ids are copied
    // out.
    const passwd *entry = ::getpwnam(user);
    if (!entry)
        throw std::runtime_error(std::string("no user named ") + user);
    return {entry->pw_uid, entry->pw_gid};
}

// Needed before a fork, or the child inherits unwritten output and prints it a second time, and
// before _exit, which drops whatever stdio still buffers.
void flushAll()
{
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
}

} // namespace

QString TestSupport::sourceDir()
{
    return QStringLiteral(QB_TEST_SOURCE_DIR);
}

QString TestSupport::binaryDir()
{
    return QStringLiteral(QB_TEST_BINARY_DIR);
}

QByteArray TestSupport::randomBytes(int64_t size, uint32_t seed)
{
    std::mt19937 generator(seed);
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    // Takes the low 8 bits of each generator step. The C++ standard fixes the mt19937 sequence, so
    // a seed gives the same bytes with any standard library.
    for (char &byte : bytes)
        byte = char(generator() & 0xff);
    return bytes;
}

bool TestSupport::waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds limit)
{
    QDeadlineTimer deadline(limit);
    // The condition is tested before the deadline, so it is tested at least once even with a limit
    // of 0, and a change made by the last batch of events still counts.
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

std::unique_ptr<QTemporaryDir> TestSupport::useThrowAwayHome()
{
    auto home = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/qb-test-home-XXXXXX"));
    // Leaves before the environment is touched, so a failure keeps the real home in place.
    if (!home->isValid())
        return nullptr;
    const QByteArray base = home->path().toLocal8Bit();
    ::setenv("HOME", base.constData(), 1);
    ::setenv("XDG_CONFIG_HOME", (base + "/config").constData(), 1);
    ::setenv("XDG_DATA_HOME", (base + "/data").constData(), 1);
    ::setenv("XDG_CACHE_HOME", (base + "/cache").constData(), 1);
    ::setenv("XDG_STATE_HOME", (base + "/state").constData(), 1);
    for (const char *name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        ::unsetenv(name);
    return home;
}

void TestSupport::runAsUser(const char *user, const std::function<void()> &body)
{
    if (::geteuid() != 0) {
        std::cout << "[ as user  ] the current user (uid " << ::geteuid() << "), who is not root" << std::endl;
        body();
        return;
    }
    // Looked up before the fork, so an unknown name throws in the parent.
    const Account who = account(user);
    std::cout << "[ as user  ] " << user << " (uid " << who.uid << ", gid " << who.gid << ") in a child process" << std::endl;
    ::testing::Test::RecordProperty("ranAs", user);
    const bool failedBefore = ::testing::Test::HasFailure();
    flushAll();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0) << "fork failed";
    if (child == 0) {
        // The groups must change while the process is still root, because setuid gives up the
        // right to change them. The ids are read back so that the body does not start under the
        // wrong ones.
        if (::setgroups(0, nullptr) != 0 || ::setgid(who.gid) != 0 || ::setuid(who.uid) != 0 || ::geteuid() != who.uid
            || ::getegid() != who.gid) {
            std::cout << "cannot become " << user << std::endl;
            ::_exit(3);
        }
        // An exception must not leave this block: the child would unwind into its copy of the test
        // runner and carry on with the parent's work.
        try {
            body();
        } catch (const std::exception &e) {
            ADD_FAILURE() << "as " << user << ": " << e.what();
        } catch (...) {
            ADD_FAILURE() << "as " << user << ": an exception";
        }
        flushAll();
        ::_exit(::testing::Test::HasFailure() && !failedBefore ? 1 : 0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by signal 11 shows here as exit status -1, signal 11. Exit status 3 means it
    // could not become the user.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the case run as " << user << " failed (exit status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << ", signal "
        << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << "); its failures are printed above";
}

void TestSupport::giveToUser(const QString &path, const char *user)
{
    if (::geteuid() != 0)
        return;
    const Account who = account(user);
    namespace fs = std::filesystem;
    const fs::path root(QFile::encodeName(path).toStdString());
    if (::lchown(root.c_str(), who.uid, who.gid) != 0)
        throw std::runtime_error("cannot give " + root.string() + " to " + user);
    std::error_code error;
    // The iterator does not yield the root itself, hence the separate lchown above. An error also
    // ends the loop, so it is checked again afterwards to tell a full walk from a broken one.
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        if (::lchown(it->path().c_str(), who.uid, who.gid) != 0)
            throw std::runtime_error("cannot give " + it->path().string() + " to " + user);
    }
    if (error)
        throw std::runtime_error("cannot list " + root.string() + ": " + error.message());
}

std::optional<bool> TestSupport::awaitsWriteback(const QString &file)
{
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    constexpr unsigned kExtents = 64;
    // A fiemap ends in an array of extents without a size of its own, so one buffer holds the
    // header and room for 64 of them.
    std::vector<char> storage(sizeof(fiemap) + kExtents * sizeof(fiemap_extent));
    auto *map = reinterpret_cast<fiemap *>(storage.data());
    std::optional<bool> answer = false;
    __u64 start = 0;
    for (;;) {
        std::fill(storage.begin(), storage.end(), 0);
        map->fm_start = start;
        map->fm_length = FIEMAP_MAX_OFFSET - start;
        map->fm_flags = 0; // not FIEMAP_FLAG_SYNC: that would write the file first
        map->fm_extent_count = kExtents;
        if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0) {
            answer = std::nullopt;
            break;
        }
        // No extents at all, as for an empty file, ends the search with false.
        bool last = map->fm_mapped_extents == 0;
        for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
            const fiemap_extent &extent = map->fm_extents[i];
            if (extent.fe_flags & FIEMAP_EXTENT_DELALLOC)
                answer = true;
            last = last || (extent.fe_flags & FIEMAP_EXTENT_LAST);
            // The next request begins where this extent ends. With 100 extents, the first round
            // reads 64 and the second the other 36, the last of which carries the LAST flag.
            start = extent.fe_logical + extent.fe_length;
        }
        // One delayed extent settles the answer, so the rest need not be read.
        if (last || *answer)
            break;
    }
    ::close(fd);
    return answer;
}
