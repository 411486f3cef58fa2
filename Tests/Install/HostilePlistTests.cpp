// A downloaded bundle's Info.plist is read before anything vouches for it:
// by the identifier and version check, and again when the signature check
// opens the code. Hostile ones must read as "no dictionary" there, cheaply,
// and leave the installed game as it was.
#include "InstallFixtures.h"

#include "BuildConfig.h"
#include "QuorbelLauncher/Install/GameInstaller.h"
#include "QuorbelLauncher/Core/LauncherError.h"
#include "Support/StderrCapture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <vector>

using namespace InstallFixtures;

namespace {

const QString kNotTheGame = QStringLiteral("The download is not Quorbel!.");
const QString kCannotRead = QStringLiteral("The downloaded game could not be read.");

QByteArray bigEndian(quint64 value, int width)
{
    QByteArray out;
    for (int i = width - 1; i >= 0; --i)
        out.append(char((value >> (8 * i)) & 0xff));
    return out;
}

// A binary property list put together object by object (4-byte references),
// so that it can say what our own writer never would.
class BinaryList
{
public:
    int ascii(const QByteArray &text) { return add(marker(0x5, text.size()) + text); }
    int utf16(const QString &text)
    {
        QByteArray units;
        for (QChar c : text)
            units += bigEndian(c.unicode(), 2);
        return add(marker(0x6, text.size()) + units);
    }
    int data(const QByteArray &bytes) { return add(marker(0x4, bytes.size()) + bytes); }
    int array(const std::vector<int> &items)
    {
        QByteArray object = marker(0xA, qsizetype(items.size()));
        for (int item : items)
            object += bigEndian(quint64(item), 4);
        return add(object);
    }
    int dictionary(const std::vector<std::pair<int, int>> &entries)
    {
        QByteArray object = marker(0xD, qsizetype(entries.size()));
        for (const auto &entry : entries)
            object += bigEndian(quint64(entry.first), 4);
        for (const auto &entry : entries)
            object += bigEndian(quint64(entry.second), 4);
        return add(object);
    }
    // The game's own keys and `key` → `value`, as the top-level dictionary.
    QByteArray infoWith(int key, int value)
    {
        const int top = dictionary({{ascii("CFBundleIdentifier"), ascii(Build::gameBundleIdentifier)},
                                    {ascii("CFBundleShortVersionString"), ascii("1.0")},
                                    {ascii("CFBundleExecutable"), ascii("game")},
                                    {key, value}});
        QByteArray out("bplist00");
        std::vector<quint64> offsets;
        for (const QByteArray &object : m_objects) {
            offsets.push_back(quint64(out.size()));
            out += object;
        }
        const quint64 table = quint64(out.size());
        for (quint64 offset : offsets)
            out += bigEndian(offset, 4);
        out += QByteArray(6, '\0') + char(4) + char(4);
        out += bigEndian(offsets.size(), 8) + bigEndian(quint64(top), 8) + bigEndian(table, 8);
        return out;
    }

private:
    static QByteArray marker(int type, qsizetype count)
    {
        if (count < 15)
            return QByteArray(1, char(type << 4 | int(count)));
        return QByteArray(1, char(type << 4 | 0xF)) + char(0x12) + bigEndian(quint64(count), 4);
    }
    int add(const QByteArray &object)
    {
        m_objects.push_back(object);
        return int(m_objects.size() - 1);
    }
    std::vector<QByteArray> m_objects;
};

// `levels` arrays, each holding the next `fanOut` times, around `leaf`.
int sharedChain(BinaryList &list, int leaf, int levels, int fanOut)
{
    int inner = leaf;
    for (int level = 0; level < levels; ++level)
        inner = list.array(std::vector<int>(size_t(fanOut), inner));
    return inner;
}

// An XML Info.plist with the game's own keys and "Extra" → `extra`.
QByteArray xmlInfoWith(const QByteArray &extra)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "\t<key>CFBundleIdentifier</key>\n\t<string>"
           + QByteArray(Build::gameBundleIdentifier)
           + "</string>\n\t<key>CFBundleShortVersionString</key>\n\t<string>1.0</string>\n"
             "\t<key>CFBundleExecutable</key>\n\t<string>game</string>\n\t<key>Extra</key>\n"
           + extra + "\n</dict>\n</plist>\n";
}

void writeInfo(const QString &infoPath, const QByteArray &bytes)
{
    QFile::remove(infoPath);
    writeFile(infoPath, bytes);
}

struct HostileInfo {
    const char *name;
    // Replaces the signed bundle's Info.plist.
    std::function<void(const QString &infoPath)> plant;
};

void PrintTo(const HostileInfo &info, std::ostream *out)
{
    *out << info.name;
}

const HostileInfo kHostile[] = {
    {"DeepXml", // 260,000 nested arrays: libplist frees its tree recursively
     [](const QString &path) {
         writeInfo(path, xmlInfoWith(QByteArray("<array>").repeated(260000) + QByteArray("</array>").repeated(260000)));
     }},
    {"DeepBinary", // 200,000 nested arrays: libplist reads them recursively
     [](const QString &path) {
         BinaryList list;
         int inner = list.array({});
         for (int level = 1; level < 200000; ++level)
             inner = list.array({inner});
         writeInfo(path, list.infoWith(list.ascii("Extra"), inner));
     }},
    {"NulInKey", // libplist aborts on a key with a NUL character inside
     [](const QString &path) {
         BinaryList list;
         writeInfo(path, list.infoWith(list.utf16(QStringLiteral("Ex") + QChar(0) + QStringLiteral("tra")), list.ascii("x")));
     }},
    {"NulInValue",
     [](const QString &path) {
         BinaryList list;
         writeInfo(path, list.infoWith(list.ascii("Extra"), list.utf16(QStringLiteral("a") + QChar(0) + QStringLiteral("b"))));
     }},
    {"NulInXmlValue", [](const QString &path) { writeInfo(path, xmlInfoWith(QByteArray("<string>a\0b</string>", 20))); }},
    {"ReferenceExplosion", // a few hundred bytes; 16^6 copies of one string once read
     [](const QString &path) {
         BinaryList list;
         const QByteArray bytes = list.infoWith(list.ascii("Extra"), sharedChain(list, list.ascii(QByteArray(32, 'x')), 6, 16));
         ASSERT_LT(bytes.size(), 1024);
         writeInfo(path, bytes);
     }},
    {"SharedBlob", // 64 KiB of data, 65,536 times over: few values, gigabytes
     [](const QString &path) {
         BinaryList list;
         writeInfo(path, list.infoWith(list.ascii("Extra"), sharedChain(list, list.data(QByteArray(64 << 10, 'x')), 4, 16)));
     }},
    {"OverSize", // a valid list, padded past 4 MiB
     [](const QString &path) {
         const QByteArray valid = xmlInfoWith("<true/>");
         writeInfo(path, valid + QByteArray((4 << 20) + 1 - valid.size(), ' '));
     }},
    {"Fifo", // a ZIP cannot carry a FIFO; the staged bundle has one all the same
     [](const QString &path) {
         QFile::remove(path);
         ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0644), 0) << std::strerror(errno);
     }},
    {"SymlinkToDevice",
     [](const QString &path) {
         QFile::remove(path);
         ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path));
     }},
};

// A line of /proc/self/status, in bytes.
qint64 selfStatus(const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

struct ChildOutcome {
    QString text;      // what the work returned, or how the child died
    qint64 grewBy = 0; // peak resident memory beyond what it started with
};

// Runs `work` in a child process whose address space may grow by at most
// 512 MiB, and reports what it returned and how much memory it took.
ChildOutcome inSmallChild(const std::function<QString()> &work)
{
    int ends[2];
    if (::pipe(ends) != 0)
        return {QStringLiteral("no pipe")};
    const qint64 residentAtStart = selfStatus("VmRSS");
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
#if !defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer reserves terabytes of address space up front, so
        // under it only the peak of resident memory tells.
        const qint64 inUse = selfStatus("VmSize");
        if (inUse > 0) {
            const rlimit limit{rlim_t(inUse + (qint64(512) << 20)), rlim_t(inUse + (qint64(512) << 20))};
            ::setrlimit(RLIMIT_AS, &limit);
        }
#endif
        const QByteArray text = work().toUtf8();
        qsizetype written = 0;
        while (written < text.size()) {
            const ssize_t n = ::write(ends[1], text.constData() + written, size_t(text.size() - written));
            if (n <= 0)
                break;
            written += n;
        }
        ::_exit(0);
    }
    ::close(ends[1]);
    QByteArray text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        text.append(buffer, n);
    }
    ::close(ends[0]);
    int status = 0;
    struct rusage usage {};
    while (::wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    ChildOutcome outcome;
    outcome.grewBy = qint64(usage.ru_maxrss) * 1024 - residentAtStart;
    if (WIFSIGNALED(status))
        outcome.text = QStringLiteral("killed by signal %1 (%2)")
                           .arg(WTERMSIG(status))
                           .arg(QString::fromLatin1(strsignal(WTERMSIG(status))));
    else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        outcome.text = QStringLiteral("exited with %1").arg(WEXITSTATUS(status));
    else
        outcome.text = QString::fromUtf8(text);
    return outcome;
}

QString failureOf(const std::function<void()> &action)
{
    try {
        action();
        return QStringLiteral("passed");
    } catch (const LauncherError &e) {
        return e.errorDescription();
    } catch (const std::exception &e) {
        return QStringLiteral("other error: ") + QString::fromUtf8(e.what());
    }
}

class HostileInfoPlist : public ::testing::TestWithParam<HostileInfo>
{};

// Through the installer: the archive of a genuinely signed game whose
// Info.plist was replaced afterwards. The identifier check reads it as no
// dictionary; so does the signature check, which opens the same bundle on its
// own. Both run in a child process with little room to grow, which must
// neither die nor come near that room; the installed game is still there and
// still reads its version.
TEST_P(HostileInfoPlist, ReadsAsNoDictionaryAndLeavesTheInstalledGame)
{
    QTemporaryDir root;
    const QString installDir = root.filePath(QStringLiteral("Games/Quorbel"));
    const GameInstaller installer(installDir);
    makeBundle(installer.gameBundlePath(), {.version = QStringLiteral("0.9"), .payload = "old game"});
    const auto old = tree(installer.gameBundlePath());

    const QString work = root.filePath(QStringLiteral("work"));
    const QString bundle = work + QStringLiteral("/Quorbel!.app");
    makeBundle(bundle, {});
    signAndNotarize(bundle);
    GetParam().plant(bundle + QStringLiteral("/Contents/Info.plist"));
    if (::testing::Test::HasFatalFailure())
        return;
    const QString archive = installDir + QStringLiteral("/.download-1.0.zip");
    zipEntries(work, {QStringLiteral("Quorbel!.app")}, archive);

    const ChildOutcome outcome = inSmallChild([&] {
        StderrCapture quiet;
        const QString install = failureOf([&] { installer.install(archive, QStringLiteral("1.0"), [](const QString &) {}); });
        const QString signature = failureOf([&] { GameInstaller::verifySignature(bundle); });
        return install + QLatin1Char('\n') + signature;
    });
    EXPECT_EQ(outcome.text, kNotTheGame + QLatin1Char('\n') + kCannotRead);
    // Reading a hostile list costs next to nothing: no tree is built for it.
    EXPECT_LT(outcome.grewBy, qint64(64) << 20) << "peak resident memory grew by " << (outcome.grewBy >> 20) << " MiB";

    EXPECT_EQ(entries(installDir), QStringList{QStringLiteral("Quorbel!.app")});
    EXPECT_EQ(tree(installer.gameBundlePath()), old);
    EXPECT_EQ(installer.installedVersion(), QStringLiteral("0.9"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, HostileInfoPlist, ::testing::ValuesIn(kHostile),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
