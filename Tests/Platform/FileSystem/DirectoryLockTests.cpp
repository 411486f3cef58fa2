/*
 * Exercises an exclusive lock on a folder between objects in one process, against another process,
 * and across the start of a child. Each test locks a fresh temporary folder and reads the outcome:
 * held, busy, or unavailable when the folder is missing.
 */
#include "Platform/FileSystem/DirectoryLock.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using Outcome = DirectoryLock::Outcome;

namespace {

class DirectoryLockTest : public ::testing::Test
{
protected:
    QTemporaryDir m_dir;
};

TEST_F(DirectoryLockTest, OneHolderAtATimeUntilReleased)
{
    DirectoryLock first(m_dir.path());
    ASSERT_EQ(first.tryLock(), Outcome::held);
    // Asking again through the holder reports held, not busy.
    EXPECT_EQ(first.tryLock(), Outcome::held);
    {
        DirectoryLock second(m_dir.path());
        EXPECT_EQ(second.tryLock(), Outcome::busy);
        EXPECT_FALSE(second.isHeld());
        first.unlock();
        EXPECT_EQ(second.tryLock(), Outcome::held);
        // The second lock still holds the folder here, and loses it only when the scope ends.
        EXPECT_EQ(first.tryLock(), Outcome::busy);
    }
    // Destroying the holder releases the lock.
    EXPECT_EQ(first.tryLock(), Outcome::held);
    // The lock adds nothing to the folder.
    EXPECT_TRUE(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(DirectoryLockTest, AnotherProcessHoldingItMakesItBusyUntilThatProcessEnds)
{
    // Another program that locks the folder the same way and then dies hard.
    QProcess holder;
    holder.start(QStringLiteral("python3"), {QStringLiteral("-c"),
                                             QStringLiteral("import fcntl, os, sys, time\n"
                                                            "fd = os.open(sys.argv[1], os.O_RDONLY)\n"
                                                            "fcntl.flock(fd, fcntl.LOCK_EX)\n"
                                                            "print('locked', flush=True)\n"
                                                            "time.sleep(60)\n"),
                                             m_dir.path()});
    // The script prints only after its flock succeeds, so waiting for that output keeps tryLock
    // from running too early.
    ASSERT_TRUE(holder.waitForReadyRead(10000));
    ASSERT_EQ(holder.readAll().trimmed(), "locked");
    DirectoryLock lock(m_dir.path());
    EXPECT_EQ(lock.tryLock(), Outcome::busy);
    holder.kill();
    // The kernel drops the flock as the killed process ends, so the retry must wait for that.
    holder.waitForFinished();
    EXPECT_EQ(lock.tryLock(), Outcome::held);
}

TEST_F(DirectoryLockTest, ProgramsStartedWhileHeldDoNotKeepIt)
{
    DirectoryLock lock(m_dir.path());
    ASSERT_EQ(lock.tryLock(), Outcome::held);
    QProcess child;
    child.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(child.waitForStarted());
    // The child is still running here. An flock lasts until it is unlocked or the last copy of its
    // descriptor closes, so a copy inherited by the child could outlast a plain close.
    lock.unlock();

    DirectoryLock next(m_dir.path());
    EXPECT_EQ(next.tryLock(), Outcome::held);
    child.kill();
    child.waitForFinished();
}

TEST_F(DirectoryLockTest, MissingFolderCannotBeLocked)
{
    // filePath only joins the names and creates nothing.
    DirectoryLock lock(m_dir.filePath(QStringLiteral("not-there")));
    EXPECT_EQ(lock.tryLock(), Outcome::unavailable);
    EXPECT_FALSE(lock.isHeld());
}

} // namespace
