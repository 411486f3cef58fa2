// Which installed files a patch keeps, and how it copies them into staging.
#include "QuorbelLauncher/Update/PatchUpdate.h"

#include "Platform/Archive/ZipUnpacker.h"
#include "Platform/CodeSigning/Seal.h"
#include "Platform/FileSystem/FileSystem.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

#include <sys/stat.h>
#include <zlib.h>

namespace {

// The first name is the bundle's name in the new archive, the second its name in the install
// folder. Most tests use the same name for both.
const PatchUpdate::BundleNames kSameNames{QStringLiteral("Quorbel!.app"), QStringLiteral("Quorbel!.app")};

// The inner call with a null buffer returns zlib's starting value. The result is the same CRC-32
// that a ZIP directory records, so it can stand in for one read from an archive.
uint32_t crcOf(const QByteArray &bytes)
{
    return uint32_t(::crc32(::crc32(0, nullptr, 0), reinterpret_cast<const Bytef *>(bytes.constData()), uInt(bytes.size())));
}

// Describes an entry without needing an archive. Both sizes are equal, as for stored data, and the
// default mode 0100644 is a regular file with permissions 0644.
ZipDirectory::Entry file(const QString &name, const QByteArray &bytes, uint32_t mode = 0100644)
{
    ZipDirectory::Entry entry;
    entry.name = name;
    entry.crc32 = crcOf(bytes);
    entry.compressedSize = entry.uncompressedSize = bytes.size();
    entry.mode = mode;
    return entry;
}

// A ZIP keeps a symlink's target as the entry's contents, so size and CRC here are those of the
// target text. 0120000 in the mode is what marks it as a link.
ZipDirectory::Entry symlink(const QString &name, const QByteArray &target)
{
    return file(name, target, 0120777);
}

// Callers pass a name that ends in a slash, as ZIP folder entries have. Size and CRC keep their
// defaults.
ZipDirectory::Entry folder(const QString &name)
{
    ZipDirectory::Entry entry;
    entry.name = name;
    entry.mode = 040755;
    return entry;
}

// A ZIP holding `entries` as a Unix zip stores them; a file's or symlink's
// bytes come from `contents`, empty when it names none.
void writeArchive(const QString &path, const std::vector<ZipDirectory::Entry> &entries,
                  const QMap<QString, QByteArray> &contents = {})
{
    // The contents travel as hex, since arbitrary bytes would not survive JSON and a command line
    // argument.
    QJsonArray list;
    for (const ZipDirectory::Entry &entry : entries)
        list.append(QJsonArray{entry.name, qint64(entry.mode), QString::fromLatin1(contents.value(entry.name).toHex())});
    QProcess python;
    // Python works out sizes and CRCs from the bytes it is given, not from the entries. An entry
    // missing from `contents` is therefore stored empty, even when its ZipDirectory::Entry
    // describes real data. Tests use this to prove that a kept file's bytes came from the
    // installed game. The mode goes into the upper 16 bits of external_attr, where a Unix ZIP
    // holds it.
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QStringLiteral(R"PY(
import json, stat, sys, zipfile
path, items = sys.argv[1], json.loads(sys.argv[2])
with zipfile.ZipFile(path, 'w') as z:
    for name, mode, data in items:
        info = zipfile.ZipInfo(name)
        info.create_system = 3
        info.external_attr = (mode << 16) | (0x10 if stat.S_ISDIR(mode) else 0)
        z.writestr(info, bytes.fromhex(data))
)PY"),
                                             path, QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact))});
    ASSERT_TRUE(python.waitForFinished(60000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
}

// lstat reports on a symlink itself rather than on its target. The mask drops the file type and
// leaves the permissions, so 040555 becomes 0555.
mode_t modeOf(const QString &path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info.st_mode & 07777;
}

// Creates the parent folders as needed and replaces the contents of an existing file. Opening
// follows a symlink, so a link at `path` must be removed first if its target is to stay unchanged.
void write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
}

// Each test gets a fresh tree: the installed game under `install`, the new one built in `staging`,
// and `outside` beside them as a place that a patch must not touch. Staging lies inside the
// install folder, so both are on one filesystem, which hard links between them require.
class PatchUpdateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp.isValid());
        install = temp.path() + QStringLiteral("/games");
        staging = install + QStringLiteral("/.staging-test");
        outside = temp.path() + QStringLiteral("/outside");
        ASSERT_TRUE(QDir().mkpath(staging));
        ASSERT_TRUE(QDir().mkpath(outside));
        archive = install + QStringLiteral("/.download-2.zip");
    }
    // Read-only and closed folders would stop QTemporaryDir.
    void TearDown() override { FileSystem::removeItem(temp.path()); }
    // An empty `relative` gives the bundle folder itself, with a slash at the end.
    QString game(const QString &relative) const { return install + QStringLiteral("/Quorbel!.app/") + relative; }

    QTemporaryDir temp;
    QString install, staging, outside, archive;
};

TEST_F(PatchUpdateTest, KeepsOnlyFilesAndSymlinksOfTheBundleThatMatchBySizeAndCrc)
{
    write(game(QStringLiteral("same")), "same bytes");
    // "old bytes!" and "new bytes!" are both 10 bytes long, so only the CRC can tell them apart.
    write(game(QStringLiteral("edited")), "old bytes!");
    write(game(QStringLiteral("longer")), "short");
    ASSERT_TRUE(QFile::link(QStringLiteral("same"), game(QStringLiteral("link"))));
    // The installed link points to "same" while the entry's target is "elsewhere". A symlink is
    // thus compared by its target text, not by the file it leads to.
    ASSERT_TRUE(QFile::link(QStringLiteral("same"), game(QStringLiteral("moved"))));
    write(game(QStringLiteral("was-a-file")), "x");
    write(install + QStringLiteral("/other/x"), "same bytes");
    // A folder reached through a symlink is not the game's own.
    ASSERT_TRUE(QFile::link(outside, game(QStringLiteral("through"))));
    write(outside + QStringLiteral("/x"), "same bytes");

    const std::vector<ZipDirectory::Entry> entries{
        folder(QStringLiteral("Quorbel!.app/")),
        file(QStringLiteral("Quorbel!.app/same"), "same bytes"),      // 1 kept
        file(QStringLiteral("Quorbel!.app/edited"), "new bytes!"),    // 2 same size, other CRC
        file(QStringLiteral("Quorbel!.app/longer"), "longer"),        // 3
        symlink(QStringLiteral("Quorbel!.app/link"), "same"),         // 4 kept
        symlink(QStringLiteral("Quorbel!.app/moved"), "elsewhere"),   // 5
        symlink(QStringLiteral("Quorbel!.app/was-a-file"), "x"),      // 6 a file installed
        file(QStringLiteral("Quorbel!.app/missing"), "nothing"),      // 7
        file(QStringLiteral("other/x"), "same bytes"),                // 8 outside the bundle
        file(QStringLiteral("Quorbel!.app/through/x"), "same bytes"), // 9 behind a symlink
    };
    const PatchUpdate::Changes changes = PatchUpdate::compare(install, kSameNames, entries);
    // The numbers are positions in `entries`. Only 1 and 4 are kept; the folder at 0 is in neither
    // group, as folders are not compared.
    EXPECT_EQ(changes.changed, (std::vector<size_t>{2, 3, 5, 6, 7, 8, 9}));
    // Ten entries less the one folder.
    EXPECT_EQ(changes.files, 9);
}

TEST_F(PatchUpdateTest, RefusesEncryptedEntriesAndDevices)
{
    auto encrypted = file(QStringLiteral("Quorbel!.app/a"), "a");
    // Bit 0 of a ZIP entry's flags marks it as encrypted.
    encrypted.flags = 1;
    // 020000 in the mode is a character device, which is neither a file, a folder nor a symlink.
    auto device = file(QStringLiteral("Quorbel!.app/dev"), "", 020644);
    // Nothing is installed here, so the refusal has to come from the entry alone and not from a
    // comparison with a file.
    for (const auto &entry : {encrypted, device})
        EXPECT_THROW(PatchUpdate::compare(install, kSameNames, {entry}), PatchUpdate::Refused) << entry.name.toStdString();
}

// A kept file with the new build's permissions and no other name is the
// installed file itself, linked; any other is copied, so that the installed
// file's permissions never change and a file linked from elsewhere does not
// become part of the new game.
TEST_F(PatchUpdateTest, LinksOrCopiesKeptFilesWithTheNewModesAndFolders)
{
    // The umask belongs to the whole process. Fixing it at 022 makes the files written below 0644,
    // and the guard puts the old value back even when an assertion leaves the test early.
    const mode_t previous = ::umask(022);
    const auto restore = qScopeGuard([previous] { ::umask(previous); });
    write(game(QStringLiteral("Contents/Linux/Quorbel")), "program");
    write(game(QStringLiteral("Contents/data")), "data");
    write(game(QStringLiteral("Contents/shared")), "shared");
    // A second hard link raises the file's link count to 2, and that count is how a file shared
    // with some other place can be recognised.
    ASSERT_EQ(::link(QFile::encodeName(game(QStringLiteral("Contents/shared"))).constData(),
                     QFile::encodeName(outside + QStringLiteral("/shared")).constData()),
              0);
    ASSERT_TRUE(QFile::link(QStringLiteral("Linux/Quorbel"), game(QStringLiteral("Contents/run"))));
    const std::vector<ZipDirectory::Entry> entries{
        folder(QStringLiteral("Quorbel!.app/Contents/Empty/")),
        file(QStringLiteral("Quorbel!.app/Contents/Linux/Quorbel"), "program", 0100755),
        file(QStringLiteral("Quorbel!.app/Contents/data"), "data", 0100644),
        file(QStringLiteral("Quorbel!.app/Contents/shared"), "shared", 0100644),
        symlink(QStringLiteral("Quorbel!.app/Contents/run"), "Linux/Quorbel"),
    };
    // No contents are passed, so the archive holds these files empty. The bytes checked below can
    // then only come from the installed game.
    writeArchive(archive, entries);
    // The empty last argument is the list of changed entries: all of them count as kept.
    PatchUpdate::fillStaging(staging, install, kSameNames, archive, entries, {});

    const auto status = [](const QString &path) {
        struct stat info {};
        EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
        return info;
    };
    struct Kept {
        const char *name;
        QByteArray contents;
        mode_t mode;
        bool linked;
    };
    // All three are installed as 0644. Only "data" wants that same mode and has no second name, so
    // only it may share the installed file's inode.
    const Kept kept[] = {
        {"Contents/Linux/Quorbel", "program", 0755, false}, // other permissions
        {"Contents/data", "data", 0644, true},
        {"Contents/shared", "shared", 0644, false}, // linked from outside the game
    };
    for (const Kept &k : kept) {
        SCOPED_TRACE(k.name);
        const QString path = staging + QStringLiteral("/Quorbel!.app/") + QLatin1String(k.name);
        QFile copied(path);
        ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
        EXPECT_EQ(copied.readAll(), k.contents);
        EXPECT_EQ(status(path).st_mode & 07777, k.mode);
        // Equal inode numbers mean that both paths are one file, linked and not copied.
        EXPECT_EQ(status(path).st_ino == status(game(QLatin1String(k.name))).st_ino, k.linked);
        EXPECT_EQ(status(game(QLatin1String(k.name))).st_mode & 07777, 0644u); // the installed file as it was
    }
    // symLinkTarget gives an absolute path, resolved from the folder of the link. The link's own
    // text is still the relative "Linux/Quorbel", so it leads to the staged program and not to the
    // installed one.
    EXPECT_EQ(QFileInfo(staging + QStringLiteral("/Quorbel!.app/Contents/run")).symLinkTarget(),
              staging + QStringLiteral("/Quorbel!.app/Contents/Linux/Quorbel"));
    // The installed game has no such folder; its entry alone must create it.
    EXPECT_TRUE(QFileInfo(staging + QStringLiteral("/Quorbel!.app/Contents/Empty")).isDir());
}

TEST_F(PatchUpdateTest, NeverWritesThroughASymlinkOrOutsideStaging)
{
    // The installed game holds a symlink out of it; a directory that keeps
    // the symlink and then a file beneath it must not reach `outside`,
    // whether the file is read from there or written through it.
    ASSERT_TRUE(QDir().mkpath(game(QString())));
    // The installed link and the entry below agree on the target, so the link by itself would be a
    // valid kept item. What must be refused is the path that runs through it.
    ASSERT_TRUE(QFile::link(outside, game(QStringLiteral("out"))));
    write(outside + QStringLiteral("/x"), "planted");
    const std::vector<ZipDirectory::Entry> entries{
        symlink(QStringLiteral("Quorbel!.app/out"), QFile::encodeName(outside)),
        file(QStringLiteral("Quorbel!.app/out/x"), "planted"),
    };
    writeArchive(archive, entries);
    // Nothing is listed as changed, so "out/x" is to be taken from the installed game, where its
    // path leads through the link into `outside`.
    EXPECT_THROW(PatchUpdate::fillStaging(staging, install, kSameNames, archive, entries, {}), PatchUpdate::Refused);
    EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{QStringLiteral("x")});

    // A folder entry beneath a symlink the copy made.
    QDir(staging).removeRecursively();
    // Staging starts empty again, so nothing left by the refused attempt can influence the second
    // one.
    ASSERT_TRUE(QDir().mkpath(staging));
    const std::vector<ZipDirectory::Entry> folderBehind{
        symlink(QStringLiteral("Quorbel!.app/out"), QFile::encodeName(outside)),
        folder(QStringLiteral("Quorbel!.app/out/made/")),
    };
    // The symlink is copied first; the folder beneath it is then refused
    // rather than made through it.
    writeArchive(archive, folderBehind);
    EXPECT_THROW(PatchUpdate::fillStaging(staging, install, kSameNames, archive, folderBehind, {}), PatchUpdate::Refused);
    // Checked besides the exception, since a refusal that came after the folder was made would
    // still have written outside.
    EXPECT_FALSE(QFileInfo::exists(outside + QStringLiteral("/made")));
}

// The seals decide, and the installed files are not read: a file edited
// behind its seal's back with its size kept is still taken from the
// installed game (the signature check of the result catches it), where the
// CRC comparison would have fetched it.
TEST_F(PatchUpdateTest, ComparesBySealsWithoutReadingInstalledFiles)
{
    write(game(QStringLiteral("Contents/same")), "same bytes");
    write(game(QStringLiteral("Contents/edited")), "old bytes!");
    write(game(QStringLiteral("Contents/tool")), "tool");
    write(game(QStringLiteral("Contents/resized")), "short");
    write(game(QStringLiteral("Contents/gone")), "gone");
    ASSERT_TRUE(QFile::link(QStringLiteral("same"), game(QStringLiteral("Contents/link"))));
    ASSERT_TRUE(QFile::link(QStringLiteral("same"), game(QStringLiteral("Contents/relinked"))));
    // The seal records the tree as it stands now. Everything changed on disk from here on differs
    // from what the seal says, and those differences are what the test is about.
    CodeSigning::Seal installed = CodeSigning::makeSeal(QFile::encodeName(game(QString())).toStdString(), QStringLiteral("id"));
    write(game(QStringLiteral("Contents/_CodeSignature/CodeResources")), installed.serialize());
    write(game(QStringLiteral("Contents/same")), "SAME BYTES"); // after sealing: the seal still says "same bytes"
    // The size goes from 5 to 10 bytes, which can be noticed without reading the file.
    write(game(QStringLiteral("Contents/resized")), "longer now");
    ::unlink(QFile::encodeName(game(QStringLiteral("Contents/relinked"))).constData());
    // The seal still has "same" as the target, so only a look at the link on disk shows the
    // change.
    ASSERT_TRUE(QFile::link(QStringLiteral("elsewhere"), game(QStringLiteral("Contents/relinked"))));

    // The new build's seal starts as a copy of the installed one, so each edit below is a single,
    // known difference between the two.
    CodeSigning::Seal fresh = installed;
    for (CodeSigning::SealEntry &entry : fresh.entries) {
        // Flipping one bit is enough to make the hash differ, whatever its value was.
        if (entry.path == "Contents/edited")
            entry.sha256[0] = char(entry.sha256[0] ^ 1);
        // The hash stays the same here; the executable flag alone must make the file count as
        // changed.
        if (entry.path == "Contents/tool")
            entry.executable = true;
    }
    fresh.entries.erase(std::remove_if(fresh.entries.begin(), fresh.entries.end(),
                                       [](const CodeSigning::SealEntry &entry) { return entry.path == "Contents/gone"; }),
                        fresh.entries.end());
    // The name sorts after the other paths, so appending the entry keeps any order by path. The
    // hash is a filler of 32 bytes, the length of a SHA-256 digest.
    CodeSigning::SealEntry added;
    added.path = "Contents/zz-new";
    added.sha256 = QByteArray(32, 'n');
    fresh.entries.push_back(added);

    const std::vector<ZipDirectory::Entry> entries{
        folder(QStringLiteral("Quorbel!.app/Contents/")),
        file(QStringLiteral("Quorbel!.app/Contents/same"), "same bytes"),                // 1 kept
        file(QStringLiteral("Quorbel!.app/Contents/edited"), "new bytes!"),              // 2 other hash
        file(QStringLiteral("Quorbel!.app/Contents/tool"), "tool", 0100755),             // 3 now executable
        file(QStringLiteral("Quorbel!.app/Contents/resized"), "short"),                  // 4 installed size differs
        symlink(QStringLiteral("Quorbel!.app/Contents/link"), "same"),                   // 5 kept
        symlink(QStringLiteral("Quorbel!.app/Contents/relinked"), "same"),               // 6 installed target differs
        file(QStringLiteral("Quorbel!.app/Contents/gone"), "gone"),                      // 7 not in the new seal
        file(QStringLiteral("Quorbel!.app/Contents/zz-new"), "new"),                     // 8 not in the installed seal
        file(QStringLiteral("Quorbel!.app/Contents/_CodeSignature/CodeResources"), "x"), // 9 never sealed
        file(QStringLiteral("other/same"), "same bytes"),                                // 10 outside the bundle
    };
    // The serialized new seal is the extra argument; the installed one is read from its place in
    // the bundle.
    const PatchUpdate::Changes changes = PatchUpdate::compare(install, kSameNames, entries, fresh.serialize());
    EXPECT_TRUE(changes.bySeal);
    // Only 1 and 5 are kept. Entry 1 is the telling one: its file now reads "SAME BYTES", so a CRC
    // comparison would have listed it, while the seals and the unchanged size of 10 bytes keep it.
    EXPECT_EQ(changes.changed, (std::vector<size_t>{2, 3, 4, 6, 7, 8, 9, 10}));
    EXPECT_EQ(changes.files, 10);
}

// Without two well-formed seals, every installed file is compared by size
// and CRC-32.
TEST_F(PatchUpdateTest, FallsBackToCrcWhenTheSealsCannotBeCompared)
{
    // Of the two files, "same" matches its entry, while "edited now" and "edited was" share a size
    // of 10 bytes and differ in CRC.
    write(game(QStringLiteral("Contents/same")), "same bytes");
    write(game(QStringLiteral("Contents/edited")), "edited now");
    // This one seal serves as both the installed and the new one. Comparing it with itself would
    // keep both files, so a result that lists entry 1 proves that the CRCs were used.
    const CodeSigning::Seal seal = CodeSigning::makeSeal(QFile::encodeName(game(QString())).toStdString(), QStringLiteral("id"));
    const QString installedSeal = game(QStringLiteral("Contents/_CodeSignature/CodeResources"));
    const std::vector<ZipDirectory::Entry> entries{
        file(QStringLiteral("Quorbel!.app/Contents/same"), "same bytes"),
        file(QStringLiteral("Quorbel!.app/Contents/edited"), "edited was"),
    };
    // `prepare` brings the installed seal into the state that `name` describes. An empty `newSeal`
    // means that the new build offers none.
    struct Case {
        const char *name;
        std::function<void()> prepare;
        std::optional<QByteArray> newSeal;
    };
    const Case cases[] = {
        {"no new seal", [&] { write(installedSeal, seal.serialize()); }, std::nullopt},
        {"a damaged new seal", [&] { write(installedSeal, seal.serialize()); }, QByteArray("quorbel-seal 1\nfile")},
        {"no installed seal", [&] { QFile::remove(installedSeal); }, seal.serialize()},
        {"a damaged installed seal", [&] { write(installedSeal, "quorbel-seal 2\n"); }, seal.serialize()},
        {"an installed seal that is a symlink",
         [&] {
             // The text behind the link is a well-formed seal, so it is the link itself that rules
             // it out.
             write(outside + QStringLiteral("/seal"), seal.serialize());
             QFile::remove(installedSeal);
             ASSERT_TRUE(QFile::link(outside + QStringLiteral("/seal"), installedSeal));
         },
         seal.serialize()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without an installed seal, whatever the one before left. This also
        // keeps write() from going through a symlink at that path.
        QFile::remove(installedSeal);
        c.prepare();
        const PatchUpdate::Changes changes = PatchUpdate::compare(install, kSameNames, entries, c.newSeal);
        EXPECT_FALSE(changes.bySeal);
        // Position 1 is "edited"; "same" is kept by its size and CRC.
        EXPECT_EQ(changes.changed, (std::vector<size_t>{1}));
    }
}

// A player's patch whose kept file sits in a read-only folder: the folder is
// filled first and made read-only last, as a whole install does.
TEST_F(PatchUpdateTest, FillsAReadOnlyFolderAsAPlayer)
{
    write(game(QStringLiteral("Contents/ro/kept")), "kept");
    const std::vector<ZipDirectory::Entry> entries{
        folder(QStringLiteral("Quorbel!.app/Contents/ro/")),
        file(QStringLiteral("Quorbel!.app/Contents/ro/kept"), "kept"),
        file(QStringLiteral("Quorbel!.app/Contents/ro/new"), "new"),
    };
    // The two lists differ only in the folder's mode, 0755 against 0555. Their order is the same,
    // so positions found with one list are valid for the other.
    std::vector<ZipDirectory::Entry> stored = entries;
    stored[0].mode = 040555;
    // Only "new" gets its bytes in the archive. "kept" is stored empty, so its contents in staging
    // must come from the installed file.
    writeArchive(archive, stored, {{entries[2].name, "new"}});
    ASSERT_EQ(::chmod(QFile::encodeName(game(QStringLiteral("Contents/ro"))).constData(), 0555), 0);
    // Root may write into a folder whatever its permissions are, so the order of filling and
    // closing only matters for an ordinary user. That user must own the tree to work in it.
    TestSupport::giveToUser(temp.path(), "nobody");
    TestSupport::runAsUser("nobody", [&] {
        ::umask(022);
        const PatchUpdate::Changes changes = PatchUpdate::compare(install, kSameNames, entries);
        ASSERT_EQ(changes.changed, (std::vector<size_t>{2}));
        ASSERT_NO_THROW(PatchUpdate::fillStaging(staging, install, kSameNames, archive, stored, changes.changed));
        const QString ro = staging + QStringLiteral("/Quorbel!.app/Contents/ro");
        // The folder must end up at 0555 even though two files had to be put into it first.
        EXPECT_EQ(modeOf(ro), 0555u);
        for (const char *name : {"/kept", "/new"}) {
            QFile made(ro + QLatin1String(name));
            EXPECT_TRUE(made.open(QIODevice::ReadOnly)) << name;
            // Skipping the slash turns "/kept" into "kept", which is both the file's name and its
            // contents.
            EXPECT_EQ(made.readAll(), QByteArray(name + 1)) << name;
        }
    });
}

// A kept file the player may not read is named as such, not as a game that
// changed; a bundle published under another name is filled from the
// installed one.
TEST_F(PatchUpdateTest, NamesAnUnreadableKeptFileAndReadsKeptFilesUnderTheInstalledName)
{
    write(game(QStringLiteral("Contents/kept")), "kept");
    write(game(QStringLiteral("Contents/secret")), "secret");
    const std::vector<ZipDirectory::Entry> entries{
        file(QStringLiteral("Game.app/Contents/kept"), "kept"),
        file(QStringLiteral("Game.app/Contents/secret"), "secret"),
    };
    // The archive calls the bundle Game.app while the installed one is Quorbel!.app. Entry names
    // must be translated from the first to the second to find the installed files.
    const PatchUpdate::BundleNames renamed{QStringLiteral("Game.app"), QStringLiteral("Quorbel!.app")};
    writeArchive(archive, entries, {});
    // Both files match under the other name, so nothing needs to come from the archive, which
    // holds them empty.
    ASSERT_EQ(PatchUpdate::compare(install, renamed, entries).changed.size(), 0u);
    PatchUpdate::fillStaging(staging, install, renamed, archive, entries, {});
    QFile kept(staging + QStringLiteral("/Game.app/Contents/kept"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("kept"));
    kept.close();

    QDir(staging).removeRecursively();
    // The second attempt needs an empty staging folder, or it would meet the files made by the
    // first.
    QDir().mkpath(staging);
    ASSERT_EQ(::chmod(QFile::encodeName(game(QStringLiteral("Contents/secret"))).constData(), 0), 0);
    TestSupport::giveToUser(temp.path(), "nobody");
    // This comes after giveToUser, so that the file ends up with root even if the whole tree was
    // handed over. With mode 0 and another owner, the user can neither read the file nor change
    // its permissions.
    ASSERT_EQ(::chown(QFile::encodeName(game(QStringLiteral("Contents/secret"))).constData(), 0, 0), 0);
    TestSupport::runAsUser("nobody", [&] {
        try {
            PatchUpdate::fillStaging(staging, install, renamed, archive, entries, {});
            ADD_FAILURE() << "an unreadable kept file must refuse the patch";
        } catch (const PatchUpdate::Refused &refused) {
            // The reason is compared as text, because a refusal for some other cause would also be
            // a Refused.
            EXPECT_EQ(refused.reason(), QStringLiteral("an installed file cannot be read"));
        }
    });
}

// The folder modes a patch leaves are those a whole install leaves, a folder
// stored closed (0000) or without a listing of its own included.
TEST_F(PatchUpdateTest, LeavesTheFolderModesOfAWholeUnpack)
{
    // Folders without an entry get their mode from the umask, so it is fixed for the patch and the
    // whole unpack alike: 0777 less 022 gives 0755.
    const mode_t previous = ::umask(022);
    const auto restore = qScopeGuard([previous] { ::umask(previous); });
    write(game(QStringLiteral("Contents/closed/kept")), "kept");
    write(game(QStringLiteral("Contents/open/kept")), "kept");
    std::vector<ZipDirectory::Entry> entries{
        folder(QStringLiteral("Quorbel!.app/Contents/closed/")),
        file(QStringLiteral("Quorbel!.app/Contents/closed/kept"), "kept"),
        folder(QStringLiteral("Quorbel!.app/Contents/open/")),
        file(QStringLiteral("Quorbel!.app/Contents/open/kept"), "kept"),
        file(QStringLiteral("Quorbel!.app/Contents/implicit/new"), "new"),
    };
    // 040000 is a folder with no permissions at all. It still has to receive its file, so the
    // stored mode can only be applied once the folder is filled.
    entries[0].mode = 040000;
    entries[2].mode = 040700;
    // Here the archive needs every file's bytes, because the same archive is also unpacked whole
    // for comparison.
    writeArchive(archive, entries, {{entries[1].name, "kept"}, {entries[3].name, "kept"}, {entries[4].name, "new"}});
    // Only position 4, "implicit/new", is taken from the archive; the two kept files come from the
    // installed game.
    PatchUpdate::fillStaging(staging, install, kSameNames, archive, entries, {4});
    const QString whole = temp.path() + QStringLiteral("/whole");
    ASSERT_TRUE(QDir().mkpath(whole));
    ZipUnpacker::unpack(archive, whole);

    // The empty name stands for the bundle folder. It, Contents and implicit have no entry of
    // their own and exist only because paths lead through them.
    for (const char *folderName : {"", "/Contents", "/Contents/closed", "/Contents/open", "/Contents/implicit"}) {
        const QString relative = QStringLiteral("/Quorbel!.app") + QLatin1String(folderName);
        EXPECT_EQ(modeOf(staging + relative), modeOf(whole + relative)) << folderName;
    }
    // Fixed values are checked as well, since the loop above would also pass if both ways produced
    // the same wrong mode.
    EXPECT_EQ(modeOf(staging + QStringLiteral("/Quorbel!.app/Contents/closed")), 0u);
    EXPECT_EQ(modeOf(staging + QStringLiteral("/Quorbel!.app/Contents/open")), 0700u);
    EXPECT_EQ(modeOf(staging + QStringLiteral("/Quorbel!.app/Contents/implicit")), 0755u);
}

TEST(PatchUpdate, FindsTheNewSealOnlyWhereTheBundleKeepsIt)
{
    // Size and mode have harmless defaults, so each check below changes only the one property it
    // is about.
    const auto entry = [](const QString &name, int64_t size = 100, uint32_t mode = 0100644) {
        ZipDirectory::Entry made;
        made.name = name;
        made.compressedSize = made.uncompressedSize = size;
        made.mode = mode;
        return made;
    };
    const QString seal = QStringLiteral("Quorbel!.app/Contents/_CodeSignature/CodeResources");
    // The result is the position in the list, here 1 because another entry comes first.
    EXPECT_EQ(PatchUpdate::sealEntry({entry(QStringLiteral("a")), entry(seal)}, QStringLiteral("Quorbel!.app")), 1u);
    EXPECT_EQ(PatchUpdate::sealEntry({entry(QStringLiteral("Other.app/Contents/_CodeSignature/CodeResources"))},
                                     QStringLiteral("Quorbel!.app")),
              std::nullopt);
    // The path is right, but the mode says symlink, and a seal must be a regular file.
    EXPECT_EQ(PatchUpdate::sealEntry({entry(seal, 100, 0120777)}, QStringLiteral("Quorbel!.app")), std::nullopt);
    // 64 << 20 is 67108864 bytes, or 64 MiB. One byte more is too large for a seal, and the entry
    // is treated as if there were none.
    EXPECT_EQ(PatchUpdate::sealEntry({entry(seal, (int64_t(64) << 20) + 1)}, QStringLiteral("Quorbel!.app")), std::nullopt);
}

} // namespace
