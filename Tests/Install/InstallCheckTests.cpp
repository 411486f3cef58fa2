// The check of an installed game: a signed, notarized bundle made by the maker's tool, damaged
// on disk in the ways players' games get damaged, then checked quickly (status calls only) and
// fully (every byte against the seal).
#include "InstallFixtures.h"

#include "QuorbelLauncher/Install/InstallCheck.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace InstallFixtures;

namespace {

std::vector<QByteArray> sorted(std::vector<QByteArray> paths)
{
    std::sort(paths.begin(), paths.end());
    return paths;
}

void truncateTo(const QString &path, qint64 size)
{
    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), size), 0) << path.toStdString();
}

void setMode(const QString &path, mode_t mode)
{
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
}

// A signed game of a few files in two folders and a symlink, with its sizes recorded as an
// install records them.
class InstallCheckTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        makeBundle(bundle(), {});
        writeFile(path("Contents/Resources/levels/one.dat"), QByteArray(4096, 'a'));
        writeFile(path("Contents/Resources/levels/two.dat"), QByteArray(8192, 'b'));
        ASSERT_TRUE(QFile::link(QStringLiteral("levels/one.dat"), path("Contents/Resources/first")));
        signAndNotarize(bundle());
        QFile::remove(InstallCheck::recordPath());
        InstallCheck::remember(bundle());
        ASSERT_TRUE(QFile::exists(InstallCheck::recordPath()));
    }

    QString bundle() const { return dir.filePath(QStringLiteral("Quorbel!.app")); }
    QString path(const char *relative) const { return bundle() + QLatin1Char('/') + QLatin1String(relative); }

    QTemporaryDir dir;
};

TEST_F(InstallCheckTest, AHealthyGameHasNoDamage)
{
    EXPECT_FALSE(InstallCheck::quick(bundle()).any());
    const InstallCheck::Damage full = InstallCheck::full(bundle());
    EXPECT_FALSE(full.any()) << full.why.toStdString();
}

struct DamageCase {
    const char *name;
    std::function<void(const InstallCheckTest &)> damage;
    std::vector<QByteArray> quick; // what the quick check names
    std::vector<QByteArray> full;  // what the full check names
};

class Damages : public InstallCheckTest, public ::testing::WithParamInterface<DamageCase>
{};

TEST_P(Damages, AreNamedByTheChecksThatCanSeeThem)
{
    GetParam().damage(*this);
    const InstallCheck::Damage quick = InstallCheck::quick(bundle());
    EXPECT_FALSE(quick.whole) << quick.why.toStdString();
    EXPECT_EQ(sorted(quick.paths), GetParam().quick);
    const InstallCheck::Damage full = InstallCheck::full(bundle());
    EXPECT_FALSE(full.whole) << full.why.toStdString();
    EXPECT_EQ(sorted(full.paths), GetParam().full);
}

const QByteArray kExecutable = "Contents/Linux/game";
const QByteArray kData = "Contents/Resources/data.txt";
const QByteArray kOne = "Contents/Resources/levels/one.dat";
const QByteArray kTwo = "Contents/Resources/levels/two.dat";
const QByteArray kLink = "Contents/Resources/first";

INSTANTIATE_TEST_SUITE_P(
    Cases, Damages,
    ::testing::Values(
        DamageCase{"DeletedExecutable",
                   [](const auto &t) { ASSERT_TRUE(QFile::remove(t.path("Contents/Linux/game"))); },
                   {kExecutable},
                   {kExecutable}},
        DamageCase{
            "TruncatedFile", [](const auto &t) { truncateTo(t.path("Contents/Resources/levels/two.dat"), 100); }, {kTwo}, {kTwo}},
        DamageCase{"FileReplacedByAFolder",
                   [](const auto &t) {
                       ASSERT_TRUE(QFile::remove(t.path("Contents/Resources/data.txt")));
                       ASSERT_TRUE(QDir().mkpath(t.path("Contents/Resources/data.txt")));
                   },
                   {kData},
                   {kData}},
        DamageCase{"DeletedFolder",
                   [](const auto &t) { ASSERT_TRUE(QDir(t.path("Contents/Resources/levels")).removeRecursively()); },
                   {kOne, kTwo},
                   {kOne, kTwo}},
        DamageCase{"ExecutableBitLost",
                   [](const auto &t) { setMode(t.path("Contents/Linux/game"), 0644); },
                   {kExecutable},
                   {kExecutable}},
        DamageCase{"SymlinkRetargeted",
                   [](const auto &t) {
                       ASSERT_TRUE(QFile::remove(t.path("Contents/Resources/first")));
                       ASSERT_TRUE(QFile::link(QStringLiteral("levels/two.dat"), t.path("Contents/Resources/first")));
                   },
                   {kLink},
                   {kLink}},
        // A folder swapped for a symlink to an identical copy elsewhere: its files are not
        // followed there, so they count as missing; to the full check the unsealed symlink and
        // the sealed one that now leads out through it are damage too.
        DamageCase{"FolderReplacedByASymlink",
                   [](const auto &t) {
                       const QString elsewhere = t.path("../levels-elsewhere");
                       ASSERT_TRUE(QDir().rename(t.path("Contents/Resources/levels"), elsewhere));
                       ASSERT_TRUE(QFile::link(elsewhere, t.path("Contents/Resources/levels")));
                   },
                   {kOne, kTwo},
                   {kLink, "Contents/Resources/levels", kOne, kTwo}},
        // Same size, other bytes: only hashing sees it.
        DamageCase{"EditedInPlace",
                   [](const auto &t) {
                       QFile file(t.path("Contents/Resources/levels/one.dat"));
                       ASSERT_TRUE(file.open(QIODevice::ReadWrite));
                       ASSERT_EQ(file.write("EDIT"), 4);
                   },
                   {},
                   {kOne}},
        // A file the seal does not name: harmless to the quick check, damage to the full one,
        // as to the signature check.
        DamageCase{"UnsealedFileAdded",
                   [](const auto &t) { writeFile(t.path("Contents/Resources/levels/mod.dat"), "mod", true); },
                   {},
                   {"Contents/Resources/levels/mod.dat"}},
        DamageCase{"TwoAtOnce",
                   [](const auto &t) {
                       ASSERT_TRUE(QFile::remove(t.path("Contents/Resources/data.txt")));
                       truncateTo(t.path("Contents/Resources/levels/one.dat"), 0);
                   },
                   {kData, kOne},
                   {kData, kOne}}),
    [](const ::testing::TestParamInfo<DamageCase> &info) { return std::string(info.param.name); });

TEST_F(InstallCheckTest, ASealThatDoesNotHoldDamagesTheWholeGame)
{
    QFile seal(path("Contents/_CodeSignature/CodeResources"));
    ASSERT_TRUE(seal.open(QIODevice::Append));
    seal.write("nonsense\n");
    seal.close();
    const InstallCheck::Damage quick = InstallCheck::quick(bundle());
    EXPECT_TRUE(quick.whole);
    EXPECT_TRUE(quick.paths.empty());
    EXPECT_TRUE(quick.why.startsWith(QStringLiteral("its seal is invalid"))) << quick.why.toStdString();
    EXPECT_TRUE(InstallCheck::full(bundle()).whole);
}

TEST_F(InstallCheckTest, ASealReplacedByASymlinkDamagesTheWholeGame)
{
    const QString seal = path("Contents/_CodeSignature/CodeResources");
    ASSERT_TRUE(QFile::rename(seal, dir.filePath(QStringLiteral("seal-elsewhere"))));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("seal-elsewhere")), seal));
    EXPECT_TRUE(InstallCheck::quick(bundle()).whole);
}

// Nothing installed, or a bundle without a seal: no build to compare with. The install and the
// game's start judge those, as they always did.
TEST_F(InstallCheckTest, NoBundleOrNoSealIsNoDamage)
{
    ASSERT_TRUE(QDir(path("Contents/_CodeSignature")).removeRecursively());
    EXPECT_FALSE(InstallCheck::quick(bundle()).any());
    // The full check holds a bundle to the signature check, which needs the seal.
    EXPECT_TRUE(InstallCheck::full(bundle()).whole);
    ASSERT_TRUE(QDir(bundle()).removeRecursively());
    EXPECT_FALSE(InstallCheck::quick(bundle()).any());
}

// The record lies in a folder others can write: a record that is not exactly the one for this
// seal is not used, and the check goes by the seal, so sizes go unchecked while kinds and modes
// still are.
TEST_F(InstallCheckTest, ARecordOfAnotherBuildOrOfAnyOtherShapeIsNotUsed)
{
    const QString recordPath = InstallCheck::recordPath();
    QFile file(recordPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray good = file.readAll();
    file.close();
    QList<QByteArray> lines = good.split('\n');
    ASSERT_EQ(lines.takeLast(), QByteArray());
    ASSERT_GE(lines.size(), 4);
    ASSERT_EQ(lines[0], "quorbel-installed-files 1");
    const auto joined = [](const QList<QByteArray> &parts) { return parts.join('\n') + '\n'; };
    // The record with its first file's line (the Info.plist's) replaced.
    const qsizetype fileLine = 2;
    ASSERT_TRUE(lines[fileLine].startsWith("f ")) << lines[fileLine].toStdString();
    const auto withFileLine = [&](const QByteArray &line) {
        QList<QByteArray> edited = lines;
        edited[fileLine] = line;
        return joined(edited);
    };
    const QByteArray entry = lines[fileLine].mid(lines[fileLine].lastIndexOf(' ') + 1);

    struct Hostile {
        const char *name;
        QByteArray record;
    };
    QList<QByteArray> otherSeal = lines;
    otherSeal[1][5] = otherSeal[1][5] == '0' ? '1' : '0';
    QList<QByteArray> otherCount = lines;
    otherCount[1] = otherCount[1].left(otherCount[1].lastIndexOf(' ') + 1) + QByteArray::number(lines.size() - 1);
    const std::vector<Hostile> hostile = {
        {"another seal's", joined(otherSeal)},
        {"another count of entries", joined(otherCount)},
        {"another version of the format", QByteArray(good).replace("quorbel-installed-files 1", "quorbel-installed-files 2")},
        {"an entry too few", joined(lines.mid(0, lines.size() - 1))},
        {"an entry too many", good + "f 1 Contents/extra\n"},
        {"a size that is not a number", withFileLine("f x1 " + entry)},
        {"a negative size", withFileLine("f -1 " + entry)},
        {"a size with a leading zero", withFileLine("f 01 " + entry)},
        {"a size past 64 bits", withFileLine("f 99999999999999999999 " + entry)},
        {"an unknown kind", withFileLine("d 1 " + entry)},
        {"a field too many", withFileLine("f 1 " + entry + " more")},
        {"two blanks", withFileLine("f 1  " + entry)},
        {"a path out of the bundle", withFileLine("f 1 ../" + entry)},
        {"an absolute path", withFileLine("f 1 /" + entry)},
        {"a bad escape", withFileLine("f 1 " + entry + "%G1")},
        {"a symlink without a target", withFileLine("l " + entry + " ")},
        {"no last line break", good.chopped(1)},
        {"an empty line", QByteArray(good).append('\n')},
        {"nothing", QByteArray()},
    };
    truncateTo(path("Contents/Resources/levels/two.dat"), 10);
    setMode(path("Contents/Linux/game"), 0644);
    for (const Hostile &record : hostile) {
        SCOPED_TRACE(record.name);
        QFile::remove(recordPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(record.record);
        file.close();
        EXPECT_EQ(InstallCheck::quick(bundle()).paths, std::vector<QByteArray>{kExecutable});
    }
    // Nor through a symlink, even to the right record.
    const QString real = dir.filePath(QStringLiteral("record-elsewhere"));
    QFile::remove(recordPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(good);
    file.close();
    ASSERT_TRUE(QFile::rename(recordPath, real));
    ASSERT_TRUE(QFile::link(real, recordPath));
    EXPECT_EQ(InstallCheck::quick(bundle()).paths, std::vector<QByteArray>{kExecutable});
    // The record itself, as written, sees both.
    QFile::remove(recordPath);
    ASSERT_TRUE(QFile::rename(real, recordPath));
    EXPECT_EQ(sorted(InstallCheck::quick(bundle()).paths), (std::vector<QByteArray>{kExecutable, kTwo}));
}

// A full check that passes records the sizes a game installed before the record existed lacks.
TEST_F(InstallCheckTest, AFullCheckThatPassesRecordsTheSizes)
{
    ASSERT_TRUE(QFile::remove(InstallCheck::recordPath()));
    truncateTo(path("Contents/Resources/levels/two.dat"), 10);
    EXPECT_FALSE(InstallCheck::quick(bundle()).any());
    EXPECT_FALSE(QFile::exists(InstallCheck::recordPath()));
    EXPECT_EQ(InstallCheck::full(bundle()).paths, std::vector<QByteArray>{kTwo});
    // A failed one records nothing.
    EXPECT_FALSE(QFile::exists(InstallCheck::recordPath()));

    QTemporaryDir second;
    const QString healthy = second.filePath(QStringLiteral("Quorbel!.app"));
    makeBundle(healthy, {});
    writeFile(healthy + QStringLiteral("/Contents/Resources/levels/two.dat"), QByteArray(8192, 'b'));
    signAndNotarize(healthy);
    EXPECT_FALSE(InstallCheck::full(healthy).any());
    EXPECT_TRUE(QFile::exists(InstallCheck::recordPath()));
    truncateTo(healthy + QStringLiteral("/Contents/Resources/levels/two.dat"), 10);
    EXPECT_EQ(InstallCheck::quick(healthy).paths, std::vector<QByteArray>{kTwo});
}

} // namespace
