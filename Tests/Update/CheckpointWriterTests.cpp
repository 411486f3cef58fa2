// The checkpoint writer takes resume records off the download's thread; it
// must still record one at a time, only bytes it synced, and keep their file.
#include "QuorbelLauncher/Update/CheckpointWriter.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

Http::ResumeData resumeOf(const QString &path, int64_t bytes)
{
    return Http::ResumeData{QUrl(QStringLiteral("http://127.0.0.1/game.zip")), "\"etag\"", bytes, 1000,
                            std::make_shared<Http::PartialFile>(path)};
}

TEST(CheckpointWriter, RecordsOneAtATimeAndKeepsTheFileOfWhatItRecorded)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral(".resume-1.0.part-x"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(QByteArray(500, 'q')), 500);
    file.close();

    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    std::vector<int64_t> recorded;
    CheckpointWriter writer([&](const Http::ResumeData &resume) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return release; });
        recorded.push_back(resume.bytes);
        return true;
    });

    Http::ResumeData first = resumeOf(path, 300);
    ASSERT_TRUE(writer.offer(first));
    // One in flight: the next is declined, not queued behind it.
    Http::ResumeData later = first; // the same transfer's file, further on
    later.bytes = 400;
    EXPECT_FALSE(writer.offer(later));
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    EXPECT_EQ(writer.waitIdle(), std::optional<int64_t>(300));
    EXPECT_EQ(recorded, std::vector<int64_t>{300});
    // Recorded, the file belongs to the record: it stays when the last holder goes.
    first.file.reset();
    later.file.reset();
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_EQ(writer.waitIdle(), std::nullopt);
}

TEST(CheckpointWriter, RecordsNothingItCouldNotSync)
{
    QTemporaryDir folder;
    int saves = 0;
    CheckpointWriter writer([&](const Http::ResumeData &) {
        ++saves;
        return true;
    });
    ASSERT_TRUE(writer.offer(resumeOf(folder.filePath(QStringLiteral("gone")), 10)));
    EXPECT_EQ(writer.waitIdle(), std::nullopt);
    EXPECT_EQ(saves, 0);

    // A record that could not be written keeps nothing either.
    const QString path = folder.filePath(QStringLiteral("partial"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    CheckpointWriter refusing([](const Http::ResumeData &) { return false; });
    Http::ResumeData resume = resumeOf(path, 0);
    ASSERT_TRUE(refusing.offer(resume));
    EXPECT_EQ(refusing.waitIdle(), std::nullopt);
    resume.file.reset();
    EXPECT_FALSE(QFile::exists(path));
}

} // namespace
