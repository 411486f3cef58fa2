/*
 * Runs GameInstaller on real archives in a temporary folder and checks the statuses it reports,
 * the errors it throws and what it leaves on disk. A test builds entries in `work`, packs them
 * into an archive and calls runInstall, usually between two tree snapshots. The step hook sends
 * each step of the install to g_steps and then to g_onStep, through which a test can inspect or
 * disturb an install midway. These globals outlive a test, so SetUp and TearDown reset them.
 * Rejected archives come from a table, and installs over an old game run once for each way of
 * swapping.
 */
#include "InstallFixtures.h"

#include "BuildConfig.h"
#include "Platform/Errors/PlatformError.h"
#include "QuorbelLauncher/Install/GameInstaller.h"
#include "QuorbelLauncher/Install/InstallSteps.h"
#include "QuorbelLauncher/Core/LauncherError.h"
#include "Support/StderrCapture.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <vector>

using namespace InstallFixtures;
using Step = InstallSteps::Step;

namespace {

// Listed in the order an install reports them, so an install that stops early must have reported a
// prefix of this sequence.
const QString kUnpacking = QStringLiteral("Unpacking\u2026");
const QString kChecking = QStringLiteral("Checking signature\u2026");
const QString kInstalling = QStringLiteral("Installing\u2026");

// Globals, because the hook is a free function and has no fixture object to reach.
std::vector<Step> g_steps;
std::function<void(Step)> g_onStep;
// The step is recorded before the callback runs, so a callback already finds its own step at the
// end of g_steps.
void recordStep(Step step)
{
    g_steps.push_back(step);
    if (g_onStep)
        g_onStep(step);
}

// An install folder, a work folder for building archives, and the statuses
// and step boundaries one install passes.
class Install : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Only the path is set here. The folder appears when installOld or zipIntoArchive makes
        // it; a test that calls neither leaves both levels, Games and Quorbel, for the installer
        // to make.
        installDir = root.filePath(QStringLiteral("Games/Quorbel"));
        work = root.filePath(QStringLiteral("work"));
        QDir().mkpath(work);
        g_steps.clear();
        g_onStep = nullptr;
        InstallSteps::testing::stepHook = recordStep;
        InstallSteps::testing::forceTwoRenames = false;
    }
    void TearDown() override
    {
        // Callbacks capture locals of the test body by reference, and those are gone by now.
        // Clearing the hook and the callback keeps a later install from calling into them.
        InstallSteps::testing::stepHook = nullptr;
        InstallSteps::testing::forceTwoRenames = false;
        g_onStep = nullptr;
    }

    // Makes a new object on each call, so what a test reads after an install comes from an object
    // that did not perform it.
    GameInstaller installer() const { return GameInstaller(installDir); }
    // Lies inside the install folder under a hidden name. As entries lists hidden names too, a
    // check that only `Quorbel!.app` is left also shows that the archive was deleted.
    QString archivePath() const { return installDir + QStringLiteral("/.download-1.0.zip"); }

    // An installed game that is not touched by the install under test.
    QMap<QString, QByteArray> installOld()
    {
        // Version and payload differ from the BundleSpec defaults, so the snapshot of the old game
        // cannot equal that of a newly installed one. The old game is not signed.
        makeBundle(installer().gameBundlePath(), {.version = QStringLiteral("0.9"), .payload = "old game"});
        return tree(installer().gameBundlePath());
    }

    // A signed, notarized game bundle at work/<name>.
    QString signedBundle(const BundleSpec &spec, const QString &name = QStringLiteral("Quorbel!.app"))
    {
        // The seal is made here, so a test that then adds to the bundle has to call
        // signAndNotarize again before packing it.
        const QString bundle = work + QLatin1Char('/') + name;
        makeBundle(bundle, spec);
        signAndNotarize(bundle);
        return bundle;
    }

    void zipIntoArchive(const QStringList &names)
    {
        QDir().mkpath(installDir);
        zipEntries(work, names, archivePath());
    }

    // Without an archive the one at archivePath is used. Exceptions pass through to the test, and
    // the statuses reported before the throw stay in `statuses`.
    void runInstall(const QString &expectedVersion, const QString &archive = QString())
    {
        installer().install(archive.isEmpty() ? archivePath() : archive, expectedVersion,
                            [this](const QString &text) { statuses.append(text); });
    }

    QTemporaryDir root;
    QString installDir;
    QString work;
    QStringList statuses;
};

// ---- Archives rejected before anything installed is touched.

struct Rejected {
    // Becomes part of the test's name, so it must be unique in the table and made of letters and
    // digits.
    const char *name;
    // Builds top-level entries in the work folder; returns their names.
    QStringList (*layout)(const QString &work);
    // What the installer is told to expect, not what the bundle holds. Equal text is not enough: a
    // bundle with 1.x is refused even when 1.x is expected, as that does not parse as a version.
    QString expectedVersion;
    QString message;
    // How many statuses appear before the rejection: 1 when the archive is refused after
    // unpacking, 2 when the bundle is refused while being checked.
    int statusCount;
};

// zipEntries takes top-level names, so only the first part of the path is returned:
// `Release/Quorbel!.app` makes the bundle inside Release and returns `Release`.
QStringList gameAt(const QString &work, const QString &relative, const BundleSpec &spec = {})
{
    makeBundle(work + QLatin1Char('/') + relative, spec);
    return {relative.section(QLatin1Char('/'), 0, 0)};
}

// None of these bundles is signed. A row that expects an identifier or version message therefore
// also shows that those checks come before the signature check; only the last row gets as far as
// the signature.
const Rejected kRejected[] = {
    {"NoApplication",
     [](const QString &w) {
         writeFile(w + QStringLiteral("/readme.txt"), "hello");
         return QStringList{QStringLiteral("readme.txt")};
     },
     QStringLiteral("1.0"), QStringLiteral("The download does not contain exactly one application."), 1},
    {"TwoApplications",
     [](const QString &w) { return gameAt(w, QStringLiteral("Quorbel!.app")) + gameAt(w, QStringLiteral("Other.app")); },
     QStringLiteral("1.0"), QStringLiteral("The download does not contain exactly one application."), 1},
    {"ApplicationInsideAFolder", [](const QString &w) { return gameAt(w, QStringLiteral("Release/Quorbel!.app")); },
     QStringLiteral("1.0"), QStringLiteral("The download does not contain exactly one application."), 1},
    {"ExtensionInOtherCase", [](const QString &w) { return gameAt(w, QStringLiteral("Quorbel!.APP")); }, QStringLiteral("1.0"),
     QStringLiteral("The download does not contain exactly one application."), 1},
    {"FileNamedLikeAnApplication",
     [](const QString &w) {
         // The name fits but the entry is a plain file, so an application has to be recognised by
         // its kind as well as its name.
         writeFile(w + QStringLiteral("/Quorbel!.app"), "not a bundle");
         return QStringList{QStringLiteral("Quorbel!.app")};
     },
     QStringLiteral("1.0"), QStringLiteral("The download does not contain exactly one application."), 1},
    {"SymlinkNamedLikeAnApplication",
     [](const QString &w) {
         // The folder the link points to is packed too, so the link still leads to a complete
         // bundle after unpacking. It must not count as an application even so.
         makeBundle(w + QStringLiteral("/real"), {});
         QFile::link(QStringLiteral("real"), w + QStringLiteral("/Quorbel!.app"));
         return QStringList{QStringLiteral("real"), QStringLiteral("Quorbel!.app")};
     },
     QStringLiteral("1.0"), QStringLiteral("The download does not contain exactly one application."), 1},
    {"OtherIdentifier",
     [](const QString &w) { return gameAt(w, QStringLiteral("Quorbel!.app"), {.identifier = QStringLiteral("com.other.game")}); },
     QStringLiteral("1.0"), QStringLiteral("The download is not Quorbel!."), 2},
    {"IdentifierInOtherCase",
     [](const QString &w) {
         return gameAt(w, QStringLiteral("Quorbel!.app"),
                       {.identifier = QString::fromUtf8(Build::gameBundleIdentifier).toUpper()});
     },
     QStringLiteral("1.0"), QStringLiteral("The download is not Quorbel!."), 2},
    {"NoIdentifier", [](const QString &w) { return gameAt(w, QStringLiteral("Quorbel!.app"), {.identifier = QString()}); },
     QStringLiteral("1.0"), QStringLiteral("The download is not Quorbel!."), 2},
    {"NoInfoPlist",
     [](const QString &w) {
         const QStringList names = gameAt(w, QStringLiteral("Quorbel!.app"));
         // With no Info.plist there is no identifier to read, so the message is the one for a
         // foreign game.
         QFile::remove(w + QStringLiteral("/Quorbel!.app/Contents/Info.plist"));
         return names;
     },
     QStringLiteral("1.0"), QStringLiteral("The download is not Quorbel!."), 2},
    // A bundle not yet checked cannot make us read a file elsewhere: a
    // genuine-looking Info.plist outside the archive, reached by a symlink.
    {"InfoPlistIsASymlink",
     [](const QString &w) {
         const QStringList names = gameAt(w, QStringLiteral("Quorbel!.app"));
         const QString plist = w + QStringLiteral("/Quorbel!.app/Contents/Info.plist");
         // The link holds an absolute path to a file that exists during the install but is not
         // packed. Following it would find a valid identifier and version, and the message would
         // then be the signature one.
         QFile::rename(plist, w + QStringLiteral("/elsewhere.plist"));
         QFile::link(w + QStringLiteral("/elsewhere.plist"), plist);
         return names;
     },
     QStringLiteral("1.0"), QStringLiteral("The download is not Quorbel!."), 2},
    {"ContentsIsASymlink",
     [](const QString &w) {
         // Here Info.plist itself is a regular file and the link is one level higher, so looking
         // only at the last part of the path would not notice it.
         makeBundle(w + QStringLiteral("/elsewhere.app"), {});
         QDir().mkpath(w + QStringLiteral("/Quorbel!.app"));
         QFile::link(w + QStringLiteral("/elsewhere.app/Contents"), w + QStringLiteral("/Quorbel!.app/Contents"));
         return QStringList{QStringLiteral("Quorbel!.app")};
     },
     QStringLiteral("1.0"), QStringLiteral("The download is not Quorbel!."), 2},
    {"NoVersion", [](const QString &w) { return gameAt(w, QStringLiteral("Quorbel!.app"), {.version = std::nullopt}); },
     QStringLiteral("1.0"), QStringLiteral("The download contains version ?, expected 1.0."), 2},
    {"OtherVersion",
     [](const QString &w) { return gameAt(w, QStringLiteral("Quorbel!.app"), {.version = QStringLiteral("2.0.1")}); },
     QStringLiteral("2.0"), QStringLiteral("The download contains version 2.0.1, expected 2.0."), 2},
    {"ExpectedVersionDoesNotParse",
     [](const QString &w) { return gameAt(w, QStringLiteral("Quorbel!.app"), {.version = QStringLiteral("1.x")}); },
     QStringLiteral("1.x"), QStringLiteral("The download contains version 1.x, expected 1.x."), 2},
    {"Unsigned", [](const QString &w) { return gameAt(w, QStringLiteral("Quorbel!.app")); }, QStringLiteral("1.0"),
     QStringLiteral("The downloaded game failed the signature check and was not installed."), 2},
};

class InstallRejects : public Install, public ::testing::WithParamInterface<Rejected>
{};

TEST_P(InstallRejects, LeavesTheInstalledGameAndNothingElse)
{
    const Rejected &c = GetParam();
    // Taken before the install and compared afterwards: a rejection must leave the old game
    // unchanged, byte for byte.
    const auto old = installOld();
    zipIntoArchive(c.layout(work));

    StderrCapture log;
    try {
        runInstall(c.expectedVersion);
        // Reached only when nothing was thrown. An exception of another type is not caught below
        // and fails the test as well.
        ADD_FAILURE() << "installed";
    } catch (const LauncherError &e) {
        EXPECT_EQ(e.kind(), LauncherError::Case::install);
        EXPECT_EQ(e.errorDescription(), c.message);
    }
    const QStringList allStatuses{kUnpacking, kChecking, kInstalling};
    // For a count of 2 this leaves Unpacking and Checking; Installing must not have been reported.
    EXPECT_EQ(statuses, allStatuses.mid(0, c.statusCount));
    // The list includes hidden names, so the staging folder and the rejected archive must both be
    // gone.
    EXPECT_EQ(entries(installDir), QStringList{QStringLiteral("Quorbel!.app")});
    EXPECT_EQ(tree(installer().gameBundlePath()), old);
    // Only the signature failure is logged, as its message to the player gives no cause. The other
    // messages say what is wrong, and the log must stay empty for them.
    const bool signatureFailure = c.message.contains(QStringLiteral("signature"));
    EXPECT_EQ(log.text().contains("] Signature check failed: "), signatureFailure) << log.text().toStdString();
    if (!signatureFailure) {
        EXPECT_TRUE(log.text().isEmpty()) << log.text().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Archives, InstallRejects, ::testing::ValuesIn(kRejected),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Install, DamagedArchiveIsAnUnpackingFailure)
{
    const auto old = installOld();
    signedBundle({});
    zipIntoArchive({QStringLiteral("Quorbel!.app")});
    // Cut the archive short: its central directory is gone.
    QFile file(archivePath());
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.resize(file.size() / 2));
    file.close();

    StderrCapture log;
    try {
        runInstall(QStringLiteral("1.0"));
        ADD_FAILURE() << "installed";
    } catch (const LauncherError &e) {
        EXPECT_EQ(e.errorDescription(), QStringLiteral("Unpacking the game failed. Please try again."));
    }
    // The failure comes while unpacking, so no check of the bundle has been announced yet.
    EXPECT_EQ(statuses, QStringList{kUnpacking});
    // The player sees a general message; the error's code and details go to the log only.
    EXPECT_TRUE(log.text().contains("] Unpacking failed: UnpackError(code: 1, ")) << log.text().toStdString();
    EXPECT_EQ(entries(installDir), QStringList{QStringLiteral("Quorbel!.app")});
    EXPECT_EQ(tree(installer().gameBundlePath()), old);
}

// ---- Installs that go through.

TEST_F(Install, FirstInstallMovesTheBundleStraightIn)
{
    const QString bundle = signedBundle({});
    // Modes and symlinks must survive the round trip through the archive.
    ASSERT_TRUE(QFile::link(QStringLiteral("data.txt"), bundle + QStringLiteral("/Contents/Resources/alias")));
    // The symlink was added after signedBundle made the seal, so the bundle is signed once more;
    // an unsealed symlink would not pass the signature check.
    signAndNotarize(bundle);
    // Taken after signing, so the expected tree includes the signature's own files.
    const auto expected = tree(bundle);
    zipIntoArchive({QStringLiteral("Quorbel!.app")});

    StderrCapture log;
    runInstall(QStringLiteral("1.0"));

    EXPECT_EQ(statuses, (QStringList{kUnpacking, kChecking, kInstalling}));
    EXPECT_EQ(entries(installDir), QStringList{QStringLiteral("Quorbel!.app")});
    EXPECT_EQ(tree(installer().gameBundlePath()), expected);
    EXPECT_EQ(installer().installedVersion(), QStringLiteral("1.0"));
    // With no old game in place there is nothing to set aside, so the step must not occur.
    EXPECT_EQ(std::count(g_steps.begin(), g_steps.end(), Step::oldSetAside), 0);
    EXPECT_TRUE(log.text().isEmpty()) << log.text().toStdString();
    // Checks the game once more where it now lies. There is no value to compare; an exception
    // would fail the test.
    GameInstaller::verifySignature(installer().gameBundlePath());
}

// A power cut just after the swap must not leave the new game with files
// whose data never reached the disk: everything the unpacking wrote is written
// out before the game takes its name. Many files in many folders, so that a
// flush that ends before the unpacking does leaves some of them behind.
// The check takes the digests the unpacking computed as it wrote: nobody but
// the launcher may write where it unpacks, whatever the umask.
TEST_F(Install, StagesInAFolderOnlyItsOwnerCanEnter)
{
    signedBundle({});
    zipIntoArchive({QStringLiteral("Quorbel!.app")});
    std::vector<mode_t> stagingModes;
    // Everything up to the install folder open to all, so that only the
    // staging folder's own mode can keep another user out.
    for (const QString &open : {root.path(), root.filePath(QStringLiteral("Games"))})
        ::chmod(QFile::encodeName(open).constData(), 0755);
    // Runs inside the install, at the moment the staging folder exists and before the install
    // removes it again.
    g_onStep = [&](Step step) {
        if (step != Step::stagingCreated)
            return;
        for (const QString &name : entries(installDir)) {
            const QByteArray staging = QFile::encodeName(installDir + QLatin1Char('/') + name);
            struct stat info {};
            // The archive lies in the same folder, so entries other than the staging folder are
            // passed over.
            if (!name.startsWith(QLatin1String(".staging-")) || ::lstat(staging.constData(), &info) != 0)
                continue;
            // The mask drops the file type and keeps the permission and special bits, so the
            // result can be compared with 0700 directly.
            stagingModes.push_back(info.st_mode & 07777);
            if (::geteuid() != 0)
                continue; // only root can try it as someone else
            TestSupport::runAsUser("nobody", [&] {
                // Cleared before each call so that the value checked is the one this call set.
                // EACCES, unlike ENOENT, shows that permissions stopped it.
                errno = 0;
                EXPECT_EQ(::opendir(staging.constData()), nullptr);
                EXPECT_EQ(errno, EACCES);
                errno = 0;
                EXPECT_LT(::open((staging + "/planted").constData(), O_WRONLY | O_CREAT | O_EXCL, 0644), 0);
                EXPECT_EQ(errno, EACCES);
            });
        }
    };
    // With a umask of 0 nothing is masked out, so a mode of 0700 can come only from the
    // installer's own choice.
    const mode_t previous = ::umask(0);

    StderrCapture log;
    runInstall(QStringLiteral("1.0"));
    ::umask(previous);

    // Comparing the whole vector also demands that exactly one staging folder was seen; an empty
    // one would mean the step never came.
    EXPECT_EQ(stagingModes, std::vector<mode_t>{0700});
}

// An archive may carry modes that let others write (a maker's umask, another
// packer): whatever the player's umask, the game's files are its owner's to
// change alone, as the signature check demands of a sealed file.
TEST_F(Install, NoUnpackedFileIsWritableByOthersWhateverTheUmask)
{
    const QString bundle = signedBundle({});
    const QByteArray data = QFile::encodeName(bundle + QStringLiteral("/Contents/Resources/data.txt"));
    const QByteArray game = QFile::encodeName(bundle + QStringLiteral("/Contents/Linux/game"));
    // Changed on the files that are about to be packed, so the archive carries the modes 0666 and
    // 0777.
    ASSERT_EQ(::chmod(data.constData(), 0666), 0);
    ASSERT_EQ(::chmod(game.constData(), 0777), 0);
    zipIntoArchive({QStringLiteral("Quorbel!.app")});
    const mode_t previous = ::umask(0);
    // The umask belongs to the whole process, so the guard puts it back however the test body is
    // left; otherwise later tests would run with 0.
    const auto restore = qScopeGuard([previous] { ::umask(previous); });

    StderrCapture log;
    EXPECT_NO_THROW(runInstall(QStringLiteral("1.0"))) << log.text().toStdString();
    const auto modeOf = [this](const char *path) {
        struct stat info {};
        ::lstat(QFile::encodeName(installer().gameBundlePath() + QLatin1String(path)).constData(), &info);
        return info.st_mode & 07777;
    };
    // Write access for group and others is taken away and the rest stays: 0666 becomes 0644 and
    // 0777 becomes 0755. tree could not show this, as it keeps only the owner's execute bit.
    EXPECT_EQ(modeOf("/Contents/Resources/data.txt"), 0644u);
    EXPECT_EQ(modeOf("/Contents/Linux/game"), 0755u);
}

TEST_F(Install, EveryUnpackedFileReachesTheDiskBeforeTheSwap)
{
    installOld(); // the exchange road, whose step hook marks the swap
    const QString bundle = work + QStringLiteral("/Quorbel!.app");
    makeBundle(bundle, {});
    const QByteArray block(16 * 1024, 'q');
    // Spreads 400 files over ten folders, 40 in each: file 85 becomes d2/f85.bin. The appended
    // number gives each file different contents.
    for (int i = 0; i < 400; ++i)
        writeFile(bundle + QStringLiteral("/Contents/Resources/d%1/f%2.bin").arg(i / 40).arg(i), block + QByteArray::number(i));
    signAndNotarize(bundle);
    zipIntoArchive({QStringLiteral("Quorbel!.app")});

    // Only a file system that delays writing can show the difference.
    const QString probe = work + QStringLiteral("/probe");
    writeFile(probe, block);
    // Skips unless the probe, written a moment ago, is known to be waiting. Where writes are not
    // delayed the test would pass without showing anything.
    if (TestSupport::awaitsWriteback(probe) != true)
        GTEST_SKIP() << "the file system of " << work.toStdString() << " does not delay writes";

    std::vector<QString> waiting;
    // Looks at the files during the swap step rather than after the install, since the system may
    // write them out on its own a little later.
    g_onStep = [&](Step step) {
        if (step != Step::swapped)
            return;
        QDirIterator files(installer().gameBundlePath(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        int seen = 0;
        while (files.hasNext()) {
            const QString file = files.next();
            ++seen;
            // A file counts as waiting unless it is known to be written, so an answer that could
            // not be had fails the test rather than passing it.
            if (TestSupport::awaitsWriteback(file) != false)
                waiting.push_back(file);
        }
        // The bundle holds the 400 files plus at least Info.plist, the executable and data.txt.
        // The count guards against a walk that found nothing and so reported nothing waiting.
        EXPECT_GT(seen, 400);
    };
    runInstall(QStringLiteral("1.0"));

    // If the swap step never came, the callback would not have looked at a file and `waiting`
    // would be empty for the wrong reason.
    EXPECT_EQ(std::count(g_steps.begin(), g_steps.end(), Step::swapped), 1);
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // vector.
    EXPECT_TRUE(waiting.empty()) << waiting.size() << " files still in memory, such as " << waiting.front().toStdString();
}

// The parameter is the value for forceTwoRenames: false takes the atomic exchange, true the two
// renames.
class InstallOver : public Install, public ::testing::WithParamInterface<bool>
{};

// Both swap roads: the atomic exchange and the two renames of a file system
// without it.
TEST_P(InstallOver, ReplacesTheInstalledGame)
{
    InstallSteps::testing::forceTwoRenames = GetParam();
    // An old game has to be in place, or the install would move the bundle straight in and use
    // neither road.
    installOld();
    const auto expected = tree(signedBundle({.version = QStringLiteral("2.0")}));
    // Other top-level entries come and go with staging.
    writeFile(work + QStringLiteral("/README.txt"), "read me");
    writeFile(work + QStringLiteral("/__MACOSX/._Quorbel!.app"), "resource fork");
    zipIntoArchive({QStringLiteral("README.txt"), QStringLiteral("__MACOSX"), QStringLiteral("Quorbel!.app")});

    // 2.0 in the bundle is the announced 2.0.0.
    runInstall(QStringLiteral("2.0.0"));

    EXPECT_EQ(statuses, (QStringList{kUnpacking, kChecking, kInstalling}));
    // The readme and the __MACOSX folder were unpacked beside the game, but neither may reach the
    // install folder.
    EXPECT_EQ(entries(installDir), QStringList{QStringLiteral("Quorbel!.app")});
    EXPECT_EQ(tree(installer().gameBundlePath()), expected);
    // Both roads must report setting the old game aside and removing it, once each, so a hook can
    // rely on these steps whichever road is taken.
    EXPECT_EQ(std::count(g_steps.begin(), g_steps.end(), Step::oldSetAside), 1);
    EXPECT_EQ(std::count(g_steps.begin(), g_steps.end(), Step::oldRemoved), 1);
}

// Covers each TEST_P of InstallOver, including the one further down that makes the move-in fail.
INSTANTIATE_TEST_SUITE_P(SwapRoads, InstallOver, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "TwoRenames" : "Exchange"; });

TEST_F(Install, ArchiveAnywhereIsUsedAndDeleted)
{
    signedBundle({});
    // The archive lies outside the install folder, which does not exist yet, so the installer has
    // to make it before it can unpack.
    const QString archive = root.filePath(QStringLiteral("elsewhere/game.zip"));
    QDir().mkpath(root.filePath(QStringLiteral("elsewhere")));
    zipEntries(work, {QStringLiteral("Quorbel!.app")}, archive);
    runInstall(QStringLiteral("1.0"), archive);
    EXPECT_FALSE(QFile::exists(archive));
    EXPECT_EQ(entries(installDir), QStringList{QStringLiteral("Quorbel!.app")});
}

// Even as root, the archive's owners and set-user-ID bits are not restored.
TEST_F(Install, OwnersAndSetIdBitsAreNotRestored)
{
    const QString bundle = work + QStringLiteral("/Quorbel!.app");
    makeBundle(bundle, {});
    const QByteArray executable = QFile::encodeName(bundle + QStringLiteral("/Contents/Linux/game"));
    ASSERT_EQ(::chmod(executable.constData(), 04755), 0);
    // Only root may give a file to another user. For anyone else the file already belongs to the
    // user running the test.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(executable.constData(), 4321, 4321), 0);
    }
    signAndNotarize(bundle);
    zipIntoArchive({QStringLiteral("Quorbel!.app")});

    runInstall(QStringLiteral("1.0"));

    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(installer().gameBundlePath() + QStringLiteral("/Contents/Linux/game")).constData(), &info),
              0);
    // 07000 covers the set-user-ID, set-group-ID and sticky bits, which must be clear; 0100 is the
    // owner's execute bit, which must survive.
    EXPECT_EQ(info.st_mode & 07000, 0u);
    EXPECT_NE(info.st_mode & 0100, 0u);
    EXPECT_EQ(info.st_uid, ::geteuid());
}

// ---- Failures of the file system.

TEST_F(Install, InstallFolderThatCannotBeMadeKeepsTheArchive)
{
    signedBundle({});
    const QString archive = root.filePath(QStringLiteral("game.zip"));
    zipEntries(work, {QStringLiteral("Quorbel!.app")}, archive);
    // A plain file takes the name of the install folder's parent, so making Games/Quorbel fails
    // with ENOTDIR. The archive is kept outside, since that folder could not hold it.
    writeFile(root.filePath(QStringLiteral("Games")), "a file where a folder should be");
    try {
        runInstall(QStringLiteral("1.0"), archive);
        ADD_FAILURE() << "installed";
    } catch (const FileSystemError &e) {
        EXPECT_EQ(e.code(), ENOTDIR);
    }
    // The folder is made before the first status, so nothing has been announced when this fails.
    // The archive stays, unlike one that was unpacked and rejected.
    EXPECT_TRUE(statuses.isEmpty());
    EXPECT_TRUE(QFile::exists(archive));
}

// The bundle vanishing just before the swap makes the swap fail; with either
// road the installed game ends where it was, and the error is the move-in's.
TEST_P(InstallOver, FailedMoveInPutsTheOldGameBack)
{
    InstallSteps::testing::forceTwoRenames = GetParam();
    const auto old = installOld();
    signedBundle({});
    zipIntoArchive({QStringLiteral("Quorbel!.app")});
    const QString stolen = root.filePath(QStringLiteral("stolen"));
    // With two renames the bundle vanishes once the old game is already aside, so the first rename
    // has to be undone. The exchange is a single step, so there the bundle must vanish before it,
    // right after the check.
    const Step moment = GetParam() ? Step::oldSetAside : Step::checked;
    g_onStep = [&](Step step) {
        if (step != moment)
            return;
        // The end of the folder's name is not known here, so it is found by pattern. QDir::Hidden
        // is needed because the name starts with a dot.
        const QStringList staging = QDir(installDir).entryList({QStringLiteral(".staging-*")}, QDir::Dirs | QDir::Hidden);
        ASSERT_EQ(staging.size(), 1);
        ASSERT_TRUE(QDir().rename(installDir + QLatin1Char('/') + staging.front() + QStringLiteral("/Quorbel!.app"), stolen));
    };

    try {
        runInstall(QStringLiteral("1.0"));
        ADD_FAILURE() << "installed";
    } catch (const FileSystemError &e) {
        // ENOENT together with a path inside the staging folder shows that the error is about the
        // missing new bundle and was not replaced by one from putting the old game back.
        EXPECT_EQ(e.code(), ENOENT);
        EXPECT_TRUE(e.path().endsWith(QStringLiteral("/Quorbel!.app"))) << e.path().toStdString();
        EXPECT_TRUE(e.path().contains(QStringLiteral("/.staging-"))) << e.path().toStdString();
    }
    EXPECT_EQ(statuses, (QStringList{kUnpacking, kChecking, kInstalling}));
    // Neither the staging folder, nor the archive, nor a set-aside copy of the old game may remain
    // after the failure.
    EXPECT_EQ(entries(installDir), QStringList{QStringLiteral("Quorbel!.app")});
    EXPECT_EQ(tree(installer().gameBundlePath()), old);
}

} // namespace
