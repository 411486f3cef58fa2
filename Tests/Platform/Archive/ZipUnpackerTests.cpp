// The in-process unpacker against archives made by Python's zipfile and
// tarfile: what it refuses, and the files, links and modes it leaves.
#include "Platform/Archive/ZipUnpacker.h"

#include "Platform/FileSystem/FileSystem.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Item {
    QString name;
    uint32_t mode; // with the file type, as a Unix zip stores it
    // For a symlink this is the target path, and for a folder it is empty.
    QByteArray data;
};

// argv[1]: JSON {"path", "format": "zip" | "tar" | "gzippedZip", "items": [[name, mode, hex data]]}.
const char *const kMakeArchive = R"PY(
import gzip, io, json, stat, sys, tarfile, zipfile
request = json.loads(sys.argv[1])
items = [(n, m, bytes.fromhex(d)) for n, m, d in request['items']]
if request['format'] == 'tar':
    with tarfile.open(request['path'], 'w', format=tarfile.GNU_FORMAT) as t:
        for name, mode, data in items:
            info = tarfile.TarInfo(name)
            info.mode = mode & 0o7777
            kind = stat.S_IFMT(mode)
            info.type = {stat.S_IFDIR: tarfile.DIRTYPE, stat.S_IFLNK: tarfile.SYMTYPE, stat.S_IFIFO: tarfile.FIFOTYPE,
                         stat.S_IFCHR: tarfile.CHRTYPE}.get(kind, tarfile.REGTYPE)
            if kind == stat.S_IFLNK:
                info.linkname = data.decode()
                data = b''
            if kind == stat.S_IFCHR:
                info.devmajor, info.devminor = 1, 3
            if info.type == tarfile.REGTYPE:
                info.size = len(data)
            t.addfile(info, io.BytesIO(data))
else:
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, 'w') as z:
        for name, mode, data in items:
            info = zipfile.ZipInfo(name)
            info.create_system = 3
            info.external_attr = mode << 16
            if stat.S_ISDIR(mode):
                info.external_attr |= 0x10
            z.writestr(info, data)
    data = buffer.getvalue()
    open(request['path'], 'wb').write(gzip.compress(data) if request['format'] == 'gzippedZip' else data)
)PY";

// The assertions here return only from this helper, so a test goes on after a failed archive,
// though it is already marked as failed.
void makeArchive(const QString &path, const std::vector<Item> &items, const char *format = "zip")
{
    QJsonArray list;
    // The contents travel as hex because JSON holds text and some items contain control bytes such
    // as \x03. The mode is widened to qint64, an integer type QJsonValue takes directly.
    for (const Item &item : items)
        list.append(QJsonArray{item.name, qint64(item.mode), QString::fromLatin1(item.data.toHex())});
    const QJsonObject request{
        {QStringLiteral("path"), path}, {QStringLiteral("format"), QString::fromLatin1(format)}, {QStringLiteral("items"), list}};
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(kMakeArchive),
                                             QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact))});
    // A false result means that python3 did not start as well as that it ran past 60 seconds.
    ASSERT_TRUE(python.waitForFinished(60000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
}

mode_t modeOf(const QString &path)
{
    // Zeroed so that a failed lstat returns 0 and not leftover memory. As 0 is also the mode
    // expected of the closed folder, the check on the call is what tells the two apart.
    struct stat info {};
    // lstat looks at the item itself, where stat would follow a symlink and report its target.
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    // The mask keeps the setuid, setgid and sticky bits along with the permissions, so a special
    // bit that survived unpacking shows up in the comparison.
    return info.st_mode & 07777;
}

QStringList listing(const QString &folder)
{
    // QDir leaves out dot files, FIFOs, devices and dangling symlinks unless asked. Without Hidden
    // and System, such a leftover would make a folder look empty.
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

class Unpack : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp.isValid());
        archive = temp.filePath(QStringLiteral("game.zip"));
        out = temp.filePath(QStringLiteral("out"));
        // This folder sits beside out, so a path climbing two levels from out/Game.app reaches it:
        // Game.app/../../outside/x would land on outside/x.
        outside = temp.filePath(QStringLiteral("outside"));
        ASSERT_TRUE(QDir().mkpath(out));
        ASSERT_TRUE(QDir().mkpath(outside));
    }
    // Folders left read-only or closed would stop QTemporaryDir.
    void TearDown() override { FileSystem::removeItem(out); }

    QTemporaryDir temp;
    QString archive, out, outside;
};

struct Refusal {
    // Becomes the last part of the test's name, so it must be unique and made of letters, digits
    // or underscores.
    const char *name;
    const char *format;
    std::vector<Item> items;
    UnpackError::Code code;
};

class Refuses : public Unpack, public ::testing::WithParamInterface<Refusal>
{};

// Nothing of a refused archive may land outside; formats other than ZIP, and
// the entry kinds a ZIP can name but a game never holds, leave nothing at all.
TEST_P(Refuses, WithNothingOutside)
{
    const Refusal &c = GetParam();
    std::vector<Item> items = c.items;
    // The parameters are fixed before any temporary folder exists, so a name carries a placeholder
    // until now: OUTSIDE/x turns into an absolute path to x in this run's outside folder.
    for (Item &item : items)
        item.name.replace(QStringLiteral("OUTSIDE"), outside);
    makeArchive(archive, items, c.format);
    try {
        ZipUnpacker::unpack(archive, out);
        // Records the failure without leaving the test, so the folder checks below still tell what
        // was written.
        ADD_FAILURE() << "unpacked";
    } catch (const UnpackError &error) {
        EXPECT_EQ(error.code(), c.code) << error.text().toStdString();
        EXPECT_FALSE(error.text().contains(QLatin1Char('\n')));
    }
    EXPECT_TRUE(listing(outside).isEmpty()) << listing(outside).join(QLatin1Char(' ')).toStdString();
    // The other refusals concern one entry's name or place, and entries before it may already be
    // unpacked, as kFile is in the dotdot case. For those only the outside folder has to be empty.
    if (c.code == UnpackError::unreadable || c.code == UnpackError::unsupportedType) {
        EXPECT_TRUE(listing(out).isEmpty()) << listing(out).join(QLatin1Char(' ')).toStdString();
    }
}

// In the octal modes the leading digits give the type: 0100000 is a regular file, 040000 a folder,
// 0120000 a symlink, 0020000 a character device, 0010000 a FIFO and 0140000 a socket.
const Item kFile{QStringLiteral("Game.app/file"), 0100644, "data"};

// A tar begins with its first member's name, which is how the first case gets a ZIP signature at
// the start of the file. The closing lambda names each test after its case, as in
// Archives/Refuses.WithNothingOutside/dotdot.
INSTANTIATE_TEST_SUITE_P(
    Archives, Refuses,
    ::testing::Values(
        // A tar that begins like a ZIP, then holds a device and a FIFO.
        Refusal{"tarNamedLikeAZip",
                "tar",
                {{QStringLiteral("PK\u0003\u0004evil"), 0100644, "PK\x03\x04"},
                 {QStringLiteral("null"), 0020644, ""},
                 {QStringLiteral("fifo"), 0010644, ""}},
                UnpackError::unreadable},
        Refusal{"gzippedZip", "gzippedZip", {kFile}, UnpackError::unreadable},
        Refusal{"device", "zip", {{QStringLiteral("null"), 0020666, ""}, kFile}, UnpackError::unsupportedType},
        Refusal{"socket", "zip", {{QStringLiteral("socket"), 0140644, ""}, kFile}, UnpackError::unsupportedType},
        Refusal{"dotdot", "zip", {kFile, {QStringLiteral("Game.app/../../outside/x"), 0100644, "x"}}, UnpackError::unsafeName},
        Refusal{"absolute", "zip", {kFile, {QStringLiteral("OUTSIDE/x"), 0100644, "x"}}, UnpackError::unsafeName},
        Refusal{"symlinkThenBeneath",
                "zip",
                {{QStringLiteral("Game.app/out"), 0120777, "OUTSIDE"}, {QStringLiteral("Game.app/out/x"), 0100644, "x"}},
                UnpackError::beneathSymlink},
        Refusal{"folderBeneathSymlink",
                "zip",
                {{QStringLiteral("Game.app/out"), 0120777, "../../outside"}, {QStringLiteral("Game.app/out/made/"), 040755, ""}},
                UnpackError::beneathSymlink},
        Refusal{"twice", "zip", {kFile, kFile}, UnpackError::cannotWrite}),
    [](const auto &info) { return std::string(info.param.name); });

// Permissions are the entry's, without special bits, under the umask; folders
// get theirs once filled, so a read-only or closed folder still gets its files.
TEST_F(Unpack, KeepsModesLinksAndContents)
{
    const mode_t previous = ::umask(027);
    // The umask belongs to the whole process, so the guard puts it back even when an assertion
    // leaves the test early; other tests would inherit 027 otherwise.
    const auto restore = qScopeGuard([previous] { ::umask(previous); });
    makeArchive(archive, {
                             {QStringLiteral("Game.app/ro/"), 040555, ""},
                             {QStringLiteral("Game.app/ro/file"), 0100644, "read only folder"},
                             {QStringLiteral("Game.app/closed/"), 040000, ""},
                             {QStringLiteral("Game.app/closed/inner/"), 040750, ""},
                             {QStringLiteral("Game.app/closed/inner/tool"), 0104755, "setuid dropped"},
                             {QStringLiteral("Game.app/closed/secret"), 0100600, ""},
                             {QStringLiteral("Game.app/implicit/deeper/file"), 0100666, "x"},
                             {QStringLiteral("Game.app/link"), 0120777, "ro/file"},
                             {QStringLiteral("Game.app/dangling"), 0120777, "../../nowhere"},
                         });
    ZipUnpacker::unpack(archive, out);

    const QString game = out + QStringLiteral("/Game.app/");
    struct Expected {
        const char *path;
        mode_t mode;
    };
    // Each mode is the entry's with the bits of 027 removed: 0666 gives 0640, 0555 gives 0550, and
    // 04755 loses setuid and gives 0750. The implicit folders have no entry of their own and start
    // from 0777, which gives 0750.
    const Expected modes[] = {
        {"ro", 0550},           {"ro/file", 0640},           {"closed", 0},
        {"closed/inner", 0750}, {"closed/inner/tool", 0750}, {"closed/secret", 0600},
        {"implicit", 0750},     {"implicit/deeper", 0750},   {"implicit/deeper/file", 0640},
    };
    // Root reads the closed folder regardless; the modes are what is checked.
    for (const Expected &e : modes)
        EXPECT_EQ(modeOf(game + QLatin1String(e.path)), e.mode) << e.path;
    QFile file(game + QStringLiteral("ro/file"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "read only folder");
    // Qt returns a link's target as an absolute path worked out from the link's folder, so the
    // stored ro/file is compared in its full form.
    EXPECT_EQ(QFile::symLinkTarget(game + QStringLiteral("link")), game + QStringLiteral("ro/file"));
    // Two levels up from Game.app is one level up from out, hence the single step here. Nothing
    // exists at that path: a link that leads out of the folder is kept, as long as no entry lies
    // beneath it.
    EXPECT_EQ(QFileInfo(game + QStringLiteral("dangling")).symLinkTarget(), QDir::cleanPath(out + QStringLiteral("/../nowhere")));
}

// The patch's use: one name written over a symlink planted in its place
// (removed, never followed), the other files left alone, every folder made.
TEST_F(Unpack, OnlyTheChosenNamesReplacingWhatIsThere)
{
    makeArchive(archive, {
                             {QStringLiteral("Game.app/a"), 0100644, "new a"},
                             {QStringLiteral("Game.app/kept/b"), 0100644, "new b"},
                             {QStringLiteral("Game.app/empty/"), 040755, ""},
                         });
    QFile precious(outside + QStringLiteral("/precious"));
    ASSERT_TRUE(precious.open(QIODevice::WriteOnly));
    precious.write("precious");
    // Closing flushes the text to disk and lets the same QFile be opened again for reading after
    // the unpacking.
    precious.close();
    ASSERT_TRUE(QDir().mkpath(out + QStringLiteral("/Game.app")));
    // A writer that opened this path without removing the link would put "new a" into precious,
    // which the later read of that file would reveal.
    ASSERT_TRUE(QFile::link(precious.fileName(), out + QStringLiteral("/Game.app/a")));

    ZipUnpacker::Options options;
    // Names are matched as the archive's raw bytes and with their full path, hence a QByteArray
    // and the Game.app/ prefix.
    options.only = QSet<QByteArray>{"Game.app/a"};
    options.replaceExisting = true;
    ZipUnpacker::unpack(archive, out, options);
    QFile a(out + QStringLiteral("/Game.app/a"));
    ASSERT_TRUE(a.open(QIODevice::ReadOnly));
    EXPECT_EQ(a.readAll(), "new a");
    EXPECT_FALSE(QFileInfo(a.fileName()).isSymLink());
    ASSERT_TRUE(precious.open(QIODevice::ReadOnly));
    EXPECT_EQ(precious.readAll(), "precious");
    EXPECT_EQ(listing(out + QStringLiteral("/Game.app/kept")), QStringList());
    // This folder is not among the chosen names and is still made, since the selection limits
    // files and not folders.
    EXPECT_TRUE(QFileInfo(out + QStringLiteral("/Game.app/empty")).isDir());

    // Without replacing, what is there stops the unpacking; a name asked for
    // that the archive lacks does too.
    options.replaceExisting = false;
    // The first run left a regular file at Game.app/a, and that is what this run meets.
    EXPECT_THROW(ZipUnpacker::unpack(archive, out, options), UnpackError);
    // Replacing is switched on again so that files already there cannot be the cause, which leaves
    // the missing name as the only reason to throw.
    options.replaceExisting = true;
    options.only = QSet<QByteArray>{"Game.app/missing"};
    EXPECT_THROW(ZipUnpacker::unpack(archive, out, options), UnpackError);
}

// As a player, whom permissions bind: a folder stored read-only still
// receives its files, and ends read-only.
TEST_F(Unpack, FillsReadOnlyFoldersAsAPlayer)
{
    // Both folders are read-only and one lies in the other, so sub can be made only while ro is
    // still writable. Setting a folder's mode as soon as it is created would stop the player's run
    // there.
    makeArchive(archive, {
                             {QStringLiteral("Game.app/ro/"), 040555, ""},
                             {QStringLiteral("Game.app/ro/sub/"), 040555, ""},
                             {QStringLiteral("Game.app/ro/sub/file"), 0100444, "data"},
                         });
    // Ownership changes hands once the archive exists and before the user is switched, because the
    // player has to read the archive and write into out.
    TestSupport::giveToUser(temp.path(), "nobody");
    TestSupport::runAsUser("nobody", [&] {
        ::umask(022);
        ASSERT_NO_THROW(ZipUnpacker::unpack(archive, out));
        // A umask of 022 removes only write bits, which 0555 does not have, so the stored mode
        // comes through unchanged.
        EXPECT_EQ(modeOf(out + QStringLiteral("/Game.app/ro")) & 0777, 0555u);
        // The mask 0222 picks the write bits of owner, group and others, and none of them may
        // remain.
        EXPECT_EQ(modeOf(out + QStringLiteral("/Game.app/ro/sub")) & 0222, 0u);
        EXPECT_TRUE(QFileInfo(out + QStringLiteral("/Game.app/ro/sub/file")).isFile());
    });
}

} // namespace
