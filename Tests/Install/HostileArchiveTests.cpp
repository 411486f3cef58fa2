/*
 * Gives the installer archives it has to refuse, plus one ordinary ZIP it has to accept, and
 * judges the result by the files on disk, the error text and the captured log. Apart from the hard
 * link test, each case puts a 0.9 game in place, records its tree, runs install() and compares the
 * tree afterwards. Embedded Python scripts write or alter the archives. Where a script needs
 * several arguments they travel as one string joined by '|', so no path may contain that
 * character.
 */
#include "InstallFixtures.h"

#include "QuorbelLauncher/Install/GameInstaller.h"
#include "QuorbelLauncher/Core/LauncherError.h"
#include "Support/StderrCapture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace InstallFixtures;

namespace {

// Appends hostile entries to a ZIP that already holds a valid, signed game.
// argv[1]: "<zip>|<kind>|<outside folder>".
const QString kAddHostileEntries = QStringLiteral(R"PY(
import stat, sys, zipfile
path, kind, outside = sys.argv[1].split('|')
def entry(z, name, data=b'pwned', link=False):
    info = zipfile.ZipInfo(name)
    info.create_system = 3
    info.external_attr = ((stat.S_IFLNK | 0o777) if link else (stat.S_IFREG | 0o644)) << 16
    z.writestr(info, data)
with zipfile.ZipFile(path, 'a') as z:
    if kind == 'dotdot':
        entry(z, '../../../' + outside.lstrip('/') + '/dotdot.txt')
        entry(z, 'Quorbel!.app/../../escape.txt')
    elif kind == 'absolute':
        entry(z, outside + '/absolute.txt')
    elif kind == 'symlink':
        entry(z, 'Quorbel!.app/Contents/Resources/out', outside.encode(), link=True)
        entry(z, 'Quorbel!.app/Contents/Resources/out/through.txt')
    elif kind == 'relativeSymlink':
        entry(z, 'up', b'../../../../../../../../../../' + outside.lstrip('/').encode(), link=True)
        entry(z, 'up/through.txt')
    elif kind in ('fifo', 'device'):
        info = zipfile.ZipInfo('Quorbel!.app/Contents/Resources/' + kind)
        info.create_system = 3
        info.external_attr = ((stat.S_IFIFO if kind == 'fifo' else stat.S_IFCHR) | 0o666) << 16
        z.writestr(info, b'')
)PY");

// A tar whose hard link names a file outside, followed by a write through
// that link. A ZIP cannot say "hard link", and a tar is not read
// at all; the case stays to keep the outcome whatever the door lets through.
const QString kHardLinkTar = QStringLiteral(R"PY(
import io, sys, tarfile
path, target = sys.argv[1].split('|')
with tarfile.open(path, 'w') as t:
    for name in (target, '../' * 12 + target.lstrip('/')):
        link = tarfile.TarInfo('hl')
        link.type = tarfile.LNKTYPE
        link.linkname = name
        t.addfile(link)
        data = b'pwned'
        body = tarfile.TarInfo('hl')
        body.size = len(data)
        t.addfile(body, io.BytesIO(data))
)PY");

// GoogleTest builds a new fixture for each parameter, so every kind starts in an empty `root` that
// is deleted with the fixture.
class HostileArchive : public ::testing::TestWithParam<const char *>
{
protected:
    QTemporaryDir root;
};

// Whatever the entry, nothing lands outside staging, the installed game stays
// as it was, and the log names the entry on one line.
TEST_P(HostileArchive, NeverWritesOutsideStaging)
{
    const QString kind = QString::fromLatin1(GetParam());
    const QString installDir = root.filePath(QStringLiteral("Games/Quorbel"));
    const QString outside = root.filePath(QStringLiteral("outside"));
    // The folder has to exist beforehand. If it were missing, a write into it could fail for that
    // reason alone and the emptiness check below would prove nothing.
    QDir().mkpath(outside);
    const GameInstaller installer(installDir);
    makeBundle(installer.gameBundlePath(), {.version = QStringLiteral("0.9"), .payload = "old game"});
    const auto old = tree(installer.gameBundlePath());

    const QString work = root.filePath(QStringLiteral("work"));
    makeBundle(work + QStringLiteral("/Quorbel!.app"), {});
    signAndNotarize(work + QStringLiteral("/Quorbel!.app"));
    const QString archive = installDir + QStringLiteral("/.download-1.0.zip");
    zipEntries(work, {QStringLiteral("Quorbel!.app")}, archive);
    // The entry is appended after the genuine game was signed and zipped, so the added entry is
    // the only thing that sets this archive apart from one that installs.
    python(kAddHostileEntries, archive + QLatin1Char('|') + kind + QLatin1Char('|') + outside);

    // Remembered rather than asserted on the spot, so that the checks of the file system still run
    // and report when an install wrongly succeeds.
    bool installed = false;
    StderrCapture log;
    try {
        installer.install(archive, QStringLiteral("1.0"), [](const QString &) {});
        installed = true;
    } catch (const LauncherError &e) {
        // The user sees the same general sentence for each kind; the details are expected only in
        // the log, which is checked at the end.
        EXPECT_EQ(e.errorDescription(), QStringLiteral("Unpacking the game failed. Please try again."));
    }
    EXPECT_TRUE(entries(outside).isEmpty()) << entries(outside).join(QLatin1Char(' ')).toStdString();
    // 'Quorbel!.app/../../escape.txt' climbs one level above the folder it is unpacked into.
    // Unpacked in Games/Quorbel/x it would land in Games/Quorbel, which the entries() check
    // covers; these two lines cover the levels above that.
    EXPECT_FALSE(QFile::exists(root.filePath(QStringLiteral("escape.txt"))));
    EXPECT_FALSE(QFile::exists(root.filePath(QStringLiteral("Games/escape.txt"))));
    EXPECT_EQ(entries(installDir), QStringList{QStringLiteral("Quorbel!.app")});
    EXPECT_FALSE(installed);
    EXPECT_EQ(tree(installer.gameBundlePath()), old);
    // The code number is left open here because it may differ between kinds; only the presence of
    // a code and of an entry name is required.
    EXPECT_TRUE(log.text().contains("] Unpacking failed: UnpackError(code: ")) << log.text().toStdString();
    EXPECT_TRUE(log.text().contains(", entry \"")) << log.text().toStdString();
}

// The strings serve twice: the Python script branches on them and they become the test names,
// which GoogleTest limits to letters, digits and underscores. A new kind needs a branch in the
// script as well, or the archive stays a plain valid ZIP and installs.
INSTANTIATE_TEST_SUITE_P(Entries, HostileArchive, ::testing::Values("dotdot", "absolute", "symlink", "relativeSymlink", "device"),
                         [](const auto &info) { return std::string(info.param); });

// The script stores the link twice, with an absolute target and with one that climbs twelve
// levels, each followed by a file of the same name. An unpacker that wrote through either link
// would turn "precious" into "pwned". No game is installed beforehand, so the install folder must
// end up empty.
TEST(HostileArchiveHardLink, NeverWritesThroughALinkToAnOutsideFile)
{
    QTemporaryDir root;
    const QString installDir = root.filePath(QStringLiteral("Games/Quorbel"));
    const QString target = root.filePath(QStringLiteral("outside/precious.txt"));
    writeFile(target, "precious");
    QDir().mkpath(installDir);
    const QString archive = installDir + QStringLiteral("/.download-1.0.zip");
    python(kHardLinkTar, archive + QLatin1Char('|') + target);

    StderrCapture log;
    EXPECT_THROW(GameInstaller(installDir).install(archive, QStringLiteral("1.0"), [](const QString &) {}), LauncherError);
    EXPECT_EQ(readFile(target), "precious");
    EXPECT_TRUE(entries(installDir).isEmpty());
}

// The download in another format than the PKZip the server promises, made
// from the same signed game. argv[1]: "<work folder>|<archive>|<kind>".
const QString kOtherFormats = QStringLiteral(R"PY(
import gzip, io, os, random, sys, tarfile, zipfile
work, archive, kind = sys.argv[1].split('|')
def tar(compression=''):
    with tarfile.open(archive, 'w' + compression) as t:
        t.add(os.path.join(work, 'Quorbel!.app'), 'Quorbel!.app')
if kind == 'empty':
    open(archive, 'wb').close()
elif kind == 'tar':
    tar()
elif kind == 'tarGz':
    tar(':gz')
elif kind == 'gzippedZip':
    data = open(archive, 'rb').read()
    open(archive, 'wb').write(gzip.compress(data))
elif kind == 'randomBytes':
    open(archive, 'wb').write(random.Random(7).randbytes(4096))
elif kind == 'tarNamedLikeAZip':
    # Its first bytes are a ZIP's, and it holds a device node and a FIFO.
    with tarfile.open(archive, 'w') as t:
        t.addfile(tarfile.TarInfo('PK\x03\x04' + 'x' * 20))
        for name, kind in (('null', tarfile.CHRTYPE), ('fifo', tarfile.FIFOTYPE)):
            node = tarfile.TarInfo(name)
            node.type = kind
            t.addfile(node)
        t.add(os.path.join(work, 'Quorbel!.app'), 'Quorbel!.app')
elif kind == 'emptyZip':
    zipfile.ZipFile(archive, 'w').close()
)PY");

// `failure` is both the expected message and the switch for the expected tree: with a message the
// old game must remain, with nullptr the new one must be in place.
struct FormatCase {
    const char *kind;
    const char *failure; // nullptr: installs
    // GoogleTest finds this by argument-dependent lookup and prints the kind in failure messages
    // instead of the raw bytes of the struct.
    friend void PrintTo(const FormatCase &c, std::ostream *out) { *out << c.kind; }
};

class ArchiveFormat : public ::testing::TestWithParam<FormatCase>
{
protected:
    QTemporaryDir root;
};

TEST_P(ArchiveFormat, OnlyAPkZipArchiveIsUnpacked)
{
    const FormatCase &c = GetParam();
    const QString installDir = root.filePath(QStringLiteral("Games/Quorbel"));
    const GameInstaller installer(installDir);
    makeBundle(installer.gameBundlePath(), {.version = QStringLiteral("0.9"), .payload = "old game"});
    const auto old = tree(installer.gameBundlePath());
    const QString work = root.filePath(QStringLiteral("work"));
    makeBundle(work + QStringLiteral("/Quorbel!.app"), {});
    signAndNotarize(work + QStringLiteral("/Quorbel!.app"));
    const auto genuine = tree(work + QStringLiteral("/Quorbel!.app"));
    const QString archive = installDir + QStringLiteral("/.download-1.0.zip");
    // Zipped for each kind, even those that overwrite it, because 'gzippedZip' compresses this
    // very file and "zip" installs it unchanged.
    zipEntries(work, {QStringLiteral("Quorbel!.app")}, archive);
    if (std::string(c.kind) != "zip")
        python(kOtherFormats, work + QLatin1Char('|') + archive + QLatin1Char('|') + QLatin1String(c.kind));

    QStringList statuses;
    StderrCapture log;
    try {
        installer.install(archive, QStringLiteral("1.0"), [&](const QString &text) { statuses.append(text); });
        EXPECT_EQ(c.failure, nullptr) << "installed";
    } catch (const LauncherError &e) {
        // A null `failure` cannot be turned into a QString message to compare, so "(none)" takes
        // its place; if the "zip" case throws, the mismatch then shows the actual error.
        EXPECT_EQ(e.errorDescription(), QString::fromLatin1(c.failure ? c.failure : "(none)"));
    }
    EXPECT_EQ(entries(installDir), QStringList{QStringLiteral("Quorbel!.app")});
    EXPECT_EQ(tree(installer.gameBundlePath()), c.failure ? old : genuine);
    // A refused format must stop at the first status. The empty ZIP is left out, since it gets
    // through unpacking and fails on its contents, with a different message.
    if (c.failure && QByteArray(c.failure).startsWith("Unpacking")) {
        EXPECT_EQ(statuses, QStringList{QStringLiteral("Unpacking\u2026")});
    }
}

INSTANTIATE_TEST_SUITE_P(Downloads, ArchiveFormat,
                         ::testing::Values(FormatCase{"empty", "Unpacking the game failed. Please try again."},
                                           FormatCase{"tar", "Unpacking the game failed. Please try again."},
                                           FormatCase{"tarGz", "Unpacking the game failed. Please try again."},
                                           FormatCase{"tarNamedLikeAZip", "Unpacking the game failed. Please try again."},
                                           FormatCase{"gzippedZip", "Unpacking the game failed. Please try again."},
                                           FormatCase{"randomBytes", "Unpacking the game failed. Please try again."},
                                           // A valid ZIP that holds nothing is a ZIP all the same.
                                           FormatCase{"emptyZip", "The download does not contain exactly one application."},
                                           FormatCase{"zip", nullptr}),
                         [](const auto &info) { return std::string(info.param.kind); });

// A small archive that expands past the free space of the install volume: a
// real, small tmpfs stands in for a nearly full disk.
class ZipBomb : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip here keeps the test body from running, but TearDown still runs, which is why it
        // asks `mounted` before unmounting.
        if (::geteuid() != 0)
            GTEST_SKIP() << "mounting a tmpfs needs root";
        volume = root.filePath(QStringLiteral("volume"));
        QDir().mkpath(volume);
        // On failure the assertion returns from SetUp at once, so `mounted` stays false.
        ASSERT_EQ(::mount("tmpfs", QFile::encodeName(volume).constData(), "tmpfs", 0, "size=8m"), 0) << strerror(errno);
        mounted = true;
    }
    void TearDown() override
    {
        // Has to happen before `root` is destroyed, as its destructor deletes the folder tree that
        // contains the mount point. MNT_DETACH lets the unmount succeed even if something still
        // holds the volume open.
        if (mounted)
            ::umount2(QFile::encodeName(volume).constData(), MNT_DETACH);
    }
    unsigned long long freeBytes() const
    {
        struct statvfs info;
        ::statvfs(QFile::encodeName(volume).constData(), &info);
        // f_bavail counts blocks of f_frsize bytes: 2048 free blocks of 4096 bytes make 8 MiB. The
        // cast comes first so that the product is computed in 64 bits.
        return (unsigned long long)info.f_bavail * info.f_frsize;
    }

    QTemporaryDir root;
    QString volume;
    bool mounted = false;
};

// The install folder lies on the 8 MiB volume while the archive stays outside it, so neither
// storing nor deleting the archive changes the free space measured. The 64 MiB filler is eight
// times what the volume can hold.
TEST_F(ZipBomb, FillingTheDiskFailsAndGivesTheSpaceBack)
{
    const QString installDir = volume + QStringLiteral("/Quorbel");
    const GameInstaller installer(installDir);
    makeBundle(installer.gameBundlePath(), {.version = QStringLiteral("0.9"), .payload = "old game"});
    const auto old = tree(installer.gameBundlePath());
    // 64 MiB of zeros in a genuine-looking bundle, deflated to a few dozen KiB.
    const QString archive = root.filePath(QStringLiteral("bomb.zip"));
    python(QStringLiteral(R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('Quorbel!.app/Contents/Resources/filler', b'\0' * (64 << 20))
)PY"),
           archive);
    // Keeps the premise honest: the archive must be under 1 MiB, so that its expanded size and not
    // its own is what fills the volume.
    ASSERT_LT(QFileInfo(archive).size(), 1 << 20);
    // Measured once the old game is in place, so the exact comparison at the end fails if even one
    // block of the partly unpacked filler is left behind.
    const auto before = freeBytes();

    StderrCapture log;
    try {
        installer.install(archive, QStringLiteral("1.0"), [](const QString &) {});
        ADD_FAILURE() << "installed";
    } catch (const LauncherError &e) {
        EXPECT_EQ(e.errorDescription(), QStringLiteral("Unpacking the game failed. Please try again."));
    }
    EXPECT_TRUE(log.text().contains("] Unpacking failed: UnpackError(code: 6, ")) << log.text().toStdString();
    EXPECT_EQ(entries(installDir), QStringList{QStringLiteral("Quorbel!.app")});
    EXPECT_EQ(tree(installer.gameBundlePath()), old);
    EXPECT_EQ(freeBytes(), before);
}

} // namespace
