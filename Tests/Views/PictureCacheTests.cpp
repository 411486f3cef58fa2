#include "QuorbelLauncher/Views/PictureCache.h"

#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// A PNG with every pixel different and some translucency, and the folder
// its records go to.
class PictureCacheTest : public ::testing::Test
{
protected:
    QTemporaryDir root;
    QString png() const { return root.filePath(QStringLiteral("art/bg.png")); }
    QString folder() const { return root.filePath(QStringLiteral("cache/pictures")); }
    QString record() const { return PictureCache::recordPath(png(), folder()); }

    static QImage pattern(QSize size, int seed)
    {
        QImage image(size, QImage::Format_ARGB32);
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x)
                image.setPixel(x, y, qRgba((x * 7 + seed) & 255, (y * 5) & 255, (x ^ y) & 255, x % 3 == 0 ? 128 : 255));
        }
        return image;
    }
    void putPng(const QImage &image) const
    {
        QDir().mkpath(QFileInfo(png()).path());
        ASSERT_TRUE(image.save(png(), "PNG"));
    }
    static QImage expected(const QImage &image) { return image.convertToFormat(QImage::Format_ARGB32_Premultiplied); }

    QImage load() const
    {
        QImage image = PictureCache::load(png(), folder());
        PictureCache::settle();
        return image;
    }
    QByteArray recordBytes() const
    {
        QFile file(record());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void putRecord(const QByteArray &bytes) const
    {
        QFile::remove(record());
        QFile file(record());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
};

} // namespace

TEST_F(PictureCacheTest, KeepsTheDecodedPictureAndMapsItOnTheNextLoad)
{
    const QImage art = pattern(QSize(37, 23), 1);
    putPng(art);
    const QImage first = load();
    EXPECT_EQ(first.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(first, expected(art));
    const QByteArray kept = recordBytes();
    ASSERT_EQ(kept.size(), 64 + 37 * 23 * 4);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(record()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The next load takes the record's pixels, not the PNG's: change one
    // pixel in the record and it shows.
    QByteArray changed = kept;
    changed[64] = char(0x5a);
    putRecord(changed);
    // putRecord made a new file, with a new identity of its own; the PNG's is
    // what the header names, and that is unchanged.
    const QImage second = load();
    ASSERT_EQ(second.size(), art.size());
    EXPECT_EQ(second.constBits()[0], 0x5a);
    EXPECT_EQ(QImage(second).copy(1, 0, 36, 23), expected(art).copy(1, 0, 36, 23));
}

TEST_F(PictureCacheTest, AChangedPngIsDecodedAgainAndItsRecordReplaced)
{
    putPng(pattern(QSize(20, 10), 1));
    load();
    struct Case {
        const char *what;
        std::function<void()> change;
        int seed; // of the picture the PNG then holds
    };
    const Case cases[] = {
        // Same picture written again: same bytes, new times.
        {"rewritten in place", [&] { putPng(pattern(QSize(20, 10), 1)); }, 1},
        // Another picture of the same size, its modification time set back to the old one's.
        {"replaced with the old modification time",
         [&] {
             struct stat before {};
             ASSERT_EQ(::stat(QFile::encodeName(png()).constData(), &before), 0);
             const QString other = root.filePath(QStringLiteral("other.png"));
             ASSERT_TRUE(pattern(QSize(20, 10), 2).save(other, "PNG"));
             const timeval times[2] = {{before.st_atim.tv_sec, 0}, {before.st_mtim.tv_sec, before.st_mtim.tv_nsec / 1000}};
             ASSERT_EQ(::utimes(QFile::encodeName(other).constData(), times), 0);
             ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(png()).constData()), 0);
         },
         2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray before = recordBytes();
        c.change();
        EXPECT_EQ(load(), expected(pattern(QSize(20, 10), c.seed)));
        const QByteArray after = recordBytes();
        EXPECT_NE(after.left(64), before.left(64)); // names the new file
        EXPECT_EQ(after.size(), before.size());
        EXPECT_EQ(load(), expected(pattern(QSize(20, 10), c.seed)));
    }
}

TEST_F(PictureCacheTest, ARecordThatIsNotExactlyRightIsIgnoredAndReplaced)
{
    const QImage art = pattern(QSize(16, 9), 3);
    putPng(art);
    load();
    const QByteArray good = recordBytes();
    ASSERT_EQ(good.size(), 64 + 16 * 9 * 4);
    auto with = [&](int at, quint32 value) {
        QByteArray bytes = good;
        qToLittleEndian<quint32>(value, bytes.data() + at);
        return bytes;
    };
    struct Case {
        const char *what;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"empty", QByteArray()},
        {"header only", good.left(64)},
        {"one byte short", good.chopped(1)},
        {"one byte more", good + 'x'},
        {"another magic", QByteArray("QBPICT02") + good.mid(8)},
        {"wider than it holds", with(8, 17)},
        {"a side beyond any picture", with(12, 0x40000000)},
        {"zero width", with(8, 0)},
        {"another pixel format", with(56, 2)},
        {"reserved word set", with(60, 1)},
        {"another inode", with(24, 0xdeadbeef)},
        {"another size", with(32, 12345)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Other pixels too, so that a record taken would show.
        QByteArray bytes = c.bytes;
        if (bytes.size() > 64)
            bytes[64] = char(~bytes[64]);
        putRecord(bytes);
        EXPECT_EQ(load(), expected(art));
        EXPECT_EQ(recordBytes(), good); // written anew
    }

    // Not a regular file at the record's name: a link to a good record, a folder.
    const QString elsewhere = root.filePath(QStringLiteral("elsewhere"));
    QFile::remove(record());
    {
        QFile file(elsewhere);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray poisoned = good;
        poisoned[64] = char(0x11);
        file.write(poisoned);
    }
    ASSERT_TRUE(QFile::link(elsewhere, record()));
    const QImage throughLink = PictureCache::load(png(), folder());
    EXPECT_EQ(throughLink, expected(art));
    PictureCache::settle();
    EXPECT_FALSE(QFileInfo(record()).isSymLink()); // replaced by a record of its own

    QFile::remove(record());
    ASSERT_TRUE(QDir().mkpath(record()));
    EXPECT_EQ(load(), expected(art)); // a folder cannot be replaced: decoded each time
    EXPECT_TRUE(QFileInfo(record()).isDir());
}

TEST_F(PictureCacheTest, WithoutAFolderOrAWritableOneThePictureIsStillThere)
{
    const QImage art = pattern(QSize(8, 8), 4);
    putPng(art);
    EXPECT_EQ(PictureCache::load(png(), QString()), expected(art));
    PictureCache::settle();
    EXPECT_FALSE(QFileInfo::exists(folder()));

    // The cache's parent is a plain file: no folder can be made there.
    QDir().mkpath(root.filePath(QStringLiteral("cache")));
    {
        QFile blocker(root.filePath(QStringLiteral("cache/pictures")));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    EXPECT_EQ(load(), expected(art));
    EXPECT_EQ(load(), expected(art));

    // A PNG that is missing or does not decode is the empty picture, and leaves no record.
    QFile::remove(root.filePath(QStringLiteral("cache/pictures")));
    QFile::remove(png());
    EXPECT_TRUE(load().isNull());
    {
        QFile broken(png());
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        broken.write("\x89PNG\r\n\x1a\n not really");
    }
    EXPECT_TRUE(load().isNull());
    EXPECT_FALSE(QFileInfo::exists(record()));
}

TEST_F(PictureCacheTest, ARecordOfAnotherUsersIsNotTaken)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make a record owned by another user";
    const QImage art = pattern(QSize(12, 6), 5);
    putPng(art);
    load();
    // A record that names the PNG rightly but holds other pixels, owned by
    // root and readable by all, in a folder the player owns.
    QByteArray poisoned = recordBytes();
    poisoned[64] = char(0x22);
    putRecord(poisoned);
    ASSERT_EQ(::chmod(QFile::encodeName(record()).constData(), 0644), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
    TestSupport::giveToUser(root.filePath(QStringLiteral("cache")), "nobody");
    ASSERT_EQ(::chown(QFile::encodeName(record()).constData(), 0, 0), 0);
    TestSupport::runAsUser("nobody", [&] {
        const QImage seen = PictureCache::load(png(), folder());
        PictureCache::settle();
        EXPECT_EQ(seen, expected(art));
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(record()).constData(), &info), 0);
        EXPECT_EQ(info.st_uid, ::geteuid()); // replaced by the player's own
    });
}

TEST_F(PictureCacheTest, PartialRecordsOfKilledWritersAreSweptOnceSurelyAbandoned)
{
    putPng(pattern(QSize(4, 4), 6));
    ASSERT_TRUE(QDir().mkpath(folder()));
    const QString old = folder() + QStringLiteral("/.partial-AAAAAA");
    const QString recent = folder() + QStringLiteral("/.partial-BBBBBB");
    for (const QString &path : {old, recent}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("half");
    }
    const timeval longAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimes(QFile::encodeName(old).constData(), longAgo), 0);
    load();
    EXPECT_FALSE(QFileInfo::exists(old));
    EXPECT_TRUE(QFileInfo::exists(recent)); // may be another launcher's, still writing
    EXPECT_TRUE(QFileInfo::exists(record()));
}
