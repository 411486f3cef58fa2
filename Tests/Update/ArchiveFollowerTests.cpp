// Unpacking while the archive downloads must give exactly the tree unpacking
// the finished archive gives, or step aside for it.
#include "QuorbelLauncher/Update/ArchiveFollower.h"

#include "Platform/Archive/ZipUnpacker.h"
#include "Platform/Archive/ZipWriter.h"
#include "Platform/FileSystem/FileSystem.h"

#include "Support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Standard input: JSON {"path", "descriptors": bool, "zip64": bool, "extra": hex, "flipDirectoryCrc": bool,
// "items": [[name, mode, hex data, stored]]}. Python's writer puts sizes in
// the local headers unless it writes to a stream it cannot seek in.
const char *const kMakeZip = R"PY(
import io, json, stat, sys, zipfile
r = json.load(sys.stdin)
class Unseekable(io.RawIOBase):
    def __init__(self): self.data = bytearray()
    def writable(self): return True
    def seekable(self): return False
    def write(self, b): self.data += b; return len(b)
out = Unseekable() if r['descriptors'] else io.BytesIO()
with zipfile.ZipFile(out, 'w') as z:
    for name, mode, data, stored in r['items']:
        info = zipfile.ZipInfo(name)
        info.create_system = 3
        info.external_attr = mode << 16 | (0x10 if stat.S_ISDIR(mode) else 0)
        info.compress_type = zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED
        if r['extra']:
            info.extra = bytes.fromhex(r['extra'])
        with z.open(info, 'w', force_zip64=r['zip64']) as f:
            f.write(bytes.fromhex(data))
data = bytearray(out.data if r['descriptors'] else out.getvalue())
if r['flipDirectoryCrc']:
    at = data.find(b'PK\x01\x02')
    data[at + 16] ^= 0xFF
open(r['path'], 'wb').write(data)
)PY";

struct Item {
    QString name;
    uint32_t mode;
    QByteArray data;
    bool stored = false;
};

struct ZipRecipe {
    bool descriptors = false;
    bool zip64 = false;
    QByteArray extra; // raw extra field bytes for every entry
    bool flipDirectoryCrc = false;
};

// Compressible, but not trivially: words from a small vocabulary.
QByteArray textBytes(int64_t size, uint32_t seed)
{
    static const char *const kWords[] = {"quorbel ", "launcher ", "update ", "archive ", "chunk ", "player\n"};
    std::mt19937 generator(seed);
    QByteArray text;
    while (text.size() < size)
        text += kWords[generator() % 6];
    text.truncate(qsizetype(size));
    return text;
}

std::vector<Item> gameItems()
{
    return {
        {QStringLiteral("Game.app/"), 040755, {}},
        {QStringLiteral("Game.app/Contents/"), 040755, {}},
        {QStringLiteral("Game.app/Contents/Info.plist"), 0100644, "<plist/>"},
        {QStringLiteral("Game.app/Contents/Linux/"), 040755, {}},
        {QStringLiteral("Game.app/Contents/Linux/game"), 0100755, TestSupport::randomBytes(300'000, 1)},
        {QStringLiteral("Game.app/Contents/Resources/big.txt"), 0100600, textBytes(3'500'000, 2)},
        {QStringLiteral("Game.app/Contents/Resources/noise.bin"), 0100644, TestSupport::randomBytes(2'200'000, 3), true},
        {QStringLiteral("Game.app/Contents/Resources/empty"), 0100644, {}},
        {QStringLiteral("Game.app/Contents/Resources/current"), 0120777, "big.txt"},
        {QStringLiteral("Game.app/Contents/Locked/"), 040555, {}},
        {QStringLiteral("Game.app/Contents/Locked/ünïcode näme"), 0100444, "read only"},
    };
}

void makeZip(const QString &path, const std::vector<Item> &items, const ZipRecipe &recipe)
{
    QJsonArray list;
    for (const Item &item : items)
        list.append(QJsonArray{item.name, qint64(item.mode), QString::fromLatin1(item.data.toHex()), item.stored});
    const QJsonObject request{{QStringLiteral("path"), path},
                              {QStringLiteral("descriptors"), recipe.descriptors},
                              {QStringLiteral("zip64"), recipe.zip64},
                              {QStringLiteral("extra"), QString::fromLatin1(recipe.extra.toHex())},
                              {QStringLiteral("flipDirectoryCrc"), recipe.flipDirectoryCrc},
                              {QStringLiteral("items"), list}};
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(kMakeZip)});
    python.write(QJsonDocument(request).toJson(QJsonDocument::Compact));
    python.closeWriteChannel();
    ASSERT_TRUE(python.waitForFinished(60000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
}

// Every entry beneath `root`: its kind and mode, and its contents or target.
QMap<QString, QByteArray> tree(const QString &root)
{
    QMap<QString, QByteArray> result;
    const fs::path base(QFile::encodeName(root).toStdString());
    for (const auto &entry : fs::recursive_directory_iterator(base)) {
        struct stat info {};
        EXPECT_EQ(::lstat(entry.path().c_str(), &info), 0);
        QByteArray description = QByteArray::number(info.st_mode, 8) + ':';
        if (S_ISLNK(info.st_mode))
            description += QByteArray::fromStdString(fs::read_symlink(entry.path()).string());
        else if (S_ISREG(info.st_mode)) {
            QFile file(QString::fromStdString(entry.path().string()));
            EXPECT_TRUE(file.open(QIODevice::ReadOnly));
            description += file.readAll();
        }
        result.insert(QString::fromStdString(fs::relative(entry.path(), base).string()), description);
    }
    return result;
}

class Follow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp.isValid());
        archive = temp.filePath(QStringLiteral("game.zip"));
        growing = temp.filePath(QStringLiteral("game.zip.part-1"));
        staging = temp.filePath(QStringLiteral("staging"));
        ordinary = temp.filePath(QStringLiteral("ordinary"));
        ASSERT_TRUE(QDir().mkpath(staging));
        ASSERT_TRUE(QDir().mkpath(ordinary));
    }
    // Read-only folders would stop QTemporaryDir.
    void TearDown() override
    {
        FileSystem::removeItem(staging);
        FileSystem::removeItem(ordinary);
    }

    // Writes `bytes` into the growing file in uneven pieces from another
    // thread, reporting each as the download does, from `start` on (the
    // bytes before it are in the file already); then renames it into place.
    void download(ArchiveFollower &follower, const QByteArray &bytes, int64_t start = 0)
    {
        std::thread writer([&] {
            QFile file(growing);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.seek(start));
            std::mt19937 generator(7);
            int64_t at = start;
            while (at < bytes.size()) {
                const int64_t piece = std::min<int64_t>(bytes.size() - at, 1 + generator() % 150'000);
                ASSERT_EQ(file.write(bytes.constData() + at, piece), piece);
                ASSERT_TRUE(file.flush());
                follower.written(growing, at, at + piece);
                at += piece;
            }
        });
        writer.join();
        ASSERT_EQ(::rename(QFile::encodeName(growing).constData(), QFile::encodeName(archive).constData()), 0);
    }

    QByteArray bytesOf(const QString &path)
    {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }

    // The tree the ordinary unpacking makes of the finished archive.
    QMap<QString, QByteArray> unpackedAfterwards()
    {
        ZipUnpacker::unpack(archive, ordinary);
        return tree(ordinary);
    }

    QTemporaryDir temp;
    QString archive, growing, staging, ordinary;
};

struct Recipe {
    const char *name;
    ZipRecipe zip;
    bool followed; // unpacked while downloading, or left to the ordinary way
};

void PrintTo(const Recipe &recipe, std::ostream *out)
{
    *out << recipe.name;
}

class FollowArchives : public Follow, public ::testing::WithParamInterface<Recipe>
{};

TEST_P(FollowArchives, GivesTheOrdinaryTreeOrStepsAside)
{
    const QString made = temp.filePath(QStringLiteral("made.zip"));
    makeZip(made, gameItems(), GetParam().zip);
    const QByteArray bytes = bytesOf(made);
    ASSERT_FALSE(bytes.isEmpty());
    QString why;
    std::optional<ArchiveFollower::Digests> digests;
    {
        ArchiveFollower follower(staging);
        download(follower, bytes);
        digests = follower.finish(archive, &why);
    }
    EXPECT_EQ(digests.has_value(), GetParam().followed) << why.toStdString();
    if (!digests) {
        EXPECT_FALSE(why.isEmpty());
        return;
    }
    EXPECT_EQ(tree(staging), unpackedAfterwards());
    // What the signature check takes instead of reading: every file's, and
    // only files'.
    ArchiveFollower::Digests onDisk;
    for (const Item &item : gameItems()) {
        if ((item.mode & 0170000) == 0100000)
            onDisk.insert(item.name.toUtf8(), QCryptographicHash::hash(item.data, QCryptographicHash::Sha256));
    }
    EXPECT_EQ(*digests, onDisk);
}

INSTANTIATE_TEST_SUITE_P(
    Archives, FollowArchives,
    ::testing::Values(Recipe{"SizesInLocalHeaders", {}, true}, Recipe{"Zip64SizesInLocalHeaders", {.zip64 = true}, true},
                      Recipe{"DataDescriptors", {.descriptors = true}, false},
                      // An Info-ZIP Unicode path: the directory's reader would take another name.
                      Recipe{"UnicodePathField", {.extra = QByteArray::fromHex("757005000100000000")}, false},
                      Recipe{"DirectoryDisagreesWithALocalHeader", {.flipDirectoryCrc = true}, false}),
    [](const auto &info) { return std::string(info.param.name); });

// The maker's tool deflates a large file chunk by chunk; each chunk's stream
// restarts without ending the entry's.
TEST_F(Follow, ArchivesOfTheMakersToolWithChunkedFiles)
{
    const QString source = temp.filePath(QStringLiteral("source/Game.app"));
    ASSERT_TRUE(QDir().mkpath(source + QStringLiteral("/Contents/Resources")));
    const auto write = [&](const QString &name, const QByteArray &data, QFile::Permissions permissions) {
        QFile file(source + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
        file.close();
        file.setPermissions(permissions);
    };
    write(QStringLiteral("/Contents/Resources/assets.pak"), textBytes(9'000'000, 4) + TestSupport::randomBytes(1'000'000, 5),
          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    write(QStringLiteral("/Contents/game"), TestSupport::randomBytes(50'000, 6),
          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_TRUE(QFile::link(QStringLiteral("Resources/assets.pak"), source + QStringLiteral("/Contents/link")));
    const QString made = temp.filePath(QStringLiteral("made.zip"));
    ZipWriter::packFolder(source, made);

    QString why;
    {
        ArchiveFollower follower(staging);
        download(follower, bytesOf(made));
        ASSERT_TRUE(follower.finish(archive, &why).has_value()) << why.toStdString();
    }
    EXPECT_EQ(tree(staging), unpackedAfterwards());
}

// A download continued from an earlier run: its first report starts where
// the kept bytes end, and those are read from the file.
TEST_F(Follow, ContinuesADownloadCutMidEntry)
{
    const QString made = temp.filePath(QStringLiteral("made.zip"));
    makeZip(made, gameItems(), {});
    const QByteArray bytes = bytesOf(made);
    const int64_t kept = bytes.size() / 2;
    QFile file(growing);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes.left(kept)), kept);
    file.close();

    QString why;
    {
        ArchiveFollower follower(staging);
        std::thread writer([&] {
            QFile rest(growing);
            ASSERT_TRUE(rest.open(QIODevice::ReadWrite));
            ASSERT_TRUE(rest.seek(kept));
            ASSERT_EQ(rest.write(bytes.mid(kept)), bytes.size() - kept);
            ASSERT_TRUE(rest.flush());
            follower.written(growing, kept, bytes.size());
        });
        writer.join();
        ASSERT_EQ(::rename(QFile::encodeName(growing).constData(), QFile::encodeName(archive).constData()), 0);
        ASSERT_TRUE(follower.finish(archive, &why).has_value()) << why.toStdString();
    }
    EXPECT_EQ(tree(staging), unpackedAfterwards());
}

// What the follower read may have been overwritten: a server that answered
// a continued download with the whole body, or another file.
TEST_F(Follow, StepsAsideWhenTheFileStartsOverOrIsAnother)
{
    const QString made = temp.filePath(QStringLiteral("made.zip"));
    makeZip(made, gameItems(), {});
    const QByteArray bytes = bytesOf(made);
    ASSERT_TRUE(QFile::copy(made, growing));

    for (const bool otherFile : {false, true}) {
        SCOPED_TRACE(otherFile ? "another file" : "started over");
        const QString folder = temp.filePath(otherFile ? QStringLiteral("s2") : QStringLiteral("s1"));
        ASSERT_TRUE(QDir().mkpath(folder));
        QString why;
        {
            ArchiveFollower follower(folder);
            follower.written(growing, 0, bytes.size() / 3);
            if (otherFile)
                follower.written(made, bytes.size() / 3, bytes.size());
            else
                follower.written(growing, 0, bytes.size());
            EXPECT_FALSE(follower.finish(growing, &why).has_value());
        }
        EXPECT_EQ(why.toStdString(), "the download started its file over");
        FileSystem::removeItem(folder);
    }
}

// A download that fails leaves the follower waiting for bytes that never
// come: stopping it, or letting it go, ends its thread.
TEST_F(Follow, StopsWhileWaitingForBytes)
{
    const QString made = temp.filePath(QStringLiteral("made.zip"));
    makeZip(made, gameItems(), {});
    ASSERT_TRUE(QFile::copy(made, growing));
    {
        ArchiveFollower follower(staging);
        follower.written(growing, 0, 1000);
        follower.stop();
        QString why;
        EXPECT_FALSE(follower.finish(growing, &why).has_value());
        EXPECT_EQ(why.toStdString(), "the download stopped");
    }
    {
        ArchiveFollower abandoned(staging + QStringLiteral("/../ordinary"));
        abandoned.written(growing, 0, 1000);
    } // its destructor stops and joins
}

} // namespace
