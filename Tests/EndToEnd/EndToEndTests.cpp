// The whole program against a release site served by nginx: the real quorbel-launcher binary on
// the offscreen platform, from no game to an update and a refused tampered build, read through its
// log on standard error.
#include "Support/TestServer.h"
#include "Support/TestSupport.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QScopeGuard>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <csignal>
#include <iostream>

#include <sys/stat.h>
#include <unistd.h>

namespace {

int freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

QString binary(const char *name)
{
    return TestSupport::binaryDir() + QStringLiteral("/bin/") + QLatin1String(name);
}

// An nginx serving one folder on a free loopback port, stopped when the test ends.
class StaticSite
{
public:
    // `rateLimit`: bytes per second per connection for the archives, 0 for none.
    explicit StaticSite(const QString &root, const QString &work, int rateLimit = 0) : m_work(work)
    {
        port = freePort();
        const QString conf = work + QStringLiteral("/nginx.conf");
        QDir().mkpath(work + QStringLiteral("/tmp"));
        QFile file(conf);
        if (!file.open(QIODevice::WriteOnly))
            return;
        // Run as root (CI is), workers would drop to "nobody" and could not read our private
        // temporary folders; they stay who we are instead.
        if (geteuid() == 0)
            file.write("user root;\n");
        file.write(QStringLiteral("worker_processes 1;\ndaemon off;\npid %1/nginx.pid;\nerror_log %1/error.log;\n"
                                  "events { worker_connections 64; }\n"
                                  "http {\n log_format ranges '$request_method $uri $status \"$http_range\" \"$http_if_range\" "
                                  "$body_bytes_sent';\n access_log %1/access.log ranges;\n"
                                  " client_body_temp_path %1/tmp;\n proxy_temp_path %1/tmp;\n"
                                  " fastcgi_temp_path %1/tmp;\n uwsgi_temp_path %1/tmp;\n scgi_temp_path %1/tmp;\n"
                                  " default_type application/octet-stream;\n"
                                  " server {\n  listen 127.0.0.1:%2;\n  root %3;\n"
                                  "  location = /api/version { default_type application/json; }\n"
                                  "  location /builds/ { limit_rate %4; }\n }\n}\n")
                       .arg(work, QString::number(port), root, QString::number(rateLimit))
                       .toUtf8());
        file.close();
        m_process.start(QStringLiteral("/usr/sbin/nginx"), {QStringLiteral("-c"), conf, QStringLiteral("-p"), work});
        m_process.waitForStarted();
        // Ready once it accepts connections.
        for (int i = 0; i < 100; ++i) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, quint16(port));
            if (probe.waitForConnected(100))
                break;
            QThread::msleep(50);
        }
    }
    ~StaticSite()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    QString url(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path); }
    // The requests answered so far, one line each: method, path, status, the
    // Range and If-Range asked for (quoted, "-" when absent) and the body
    // bytes sent. nginx writes a line when the answer ends.
    QStringList accessLog() const
    {
        QFile log(m_work + QStringLiteral("/access.log"));
        if (!log.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    int port = 0;

private:
    QString m_work;
    QProcess m_process;
};

struct LauncherRun {
    QStringList lines; // log messages with their timestamps removed
    bool reached = false;
};

class WholeProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp.isValid());
        site = temp.path() + QStringLiteral("/site");
        games = temp.path() + QStringLiteral("/games");
        nginx = std::make_unique<StaticSite>(site, temp.path() + QStringLiteral("/nginx"), rateLimit);
        ASSERT_GT(nginx->port, 0);
        QSettings settings(temp.path() + QStringLiteral("/config/com.quorbel.launcher/defaults.ini"), QSettings::IniFormat);
        settings.setValue(QStringLiteral("VersionURL"), nginx->url(QStringLiteral("/api/version")));
        settings.setValue(QStringLiteral("DownloadURLTemplate"), nginx->url(QStringLiteral("/builds/{version}/Quorbel.zip")));
        settings.setValue(QStringLiteral("InstallDirectory"), games);
        settings.sync();
        ASSERT_EQ(settings.status(), QSettings::NoError);
    }

    void publish(const QString &version, const QString &bundle = TestSupport::binaryDir() + QStringLiteral("/demo/Quorbel!.app"))
    {
        QProcess tool;
        tool.start(signTool,
                   {QStringLiteral("publish"), QStringLiteral("--pki"), TestSupport::binaryDir() + QStringLiteral("/pki"), bundle,
                    site, QStringLiteral("--version"), version});
        ASSERT_TRUE(tool.waitForFinished(120000));
        ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    }

    // Starts the launcher's window on the offscreen platform, reads its log until a line matches
    // `last`, then closes it. Nothing is clicked: the update check starts when the window shows.
    void startLauncher(QProcess &launcher, const QStringList &arguments = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), temp.path() + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), temp.path() + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), temp.path() + QStringLiteral("/state"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        launcher.setProcessEnvironment(env);
        if (asUser && ::geteuid() == 0) {
            // As that user from the first instruction on, with no group of root's.
            launcher.start(QStringLiteral("/usr/bin/setpriv"),
                           QStringList{QStringLiteral("--reuid=") + QString::fromLatin1(asUser),
                                       QStringLiteral("--regid=") + QString::fromLatin1(asUser), QStringLiteral("--clear-groups"),
                                       QStringLiteral("--"), launcherBinary}
                               + arguments);
        } else {
            launcher.start(launcherBinary, arguments);
        }
        EXPECT_TRUE(launcher.waitForStarted());
    }

    LauncherRun launchUntil(const QRegularExpression &last, const QStringList &arguments = {})
    {
        QProcess launcher;
        startLauncher(launcher, arguments);
        LauncherRun run;
        QByteArray pending;
        static const QRegularExpression stamp(QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\\] "));
        QElapsedTimer clock;
        clock.start();
        while (!run.reached && clock.elapsed() < 120000 && launcher.state() == QProcess::Running) {
            launcher.waitForReadyRead(200);
            pending += launcher.readAllStandardError();
            qsizetype end;
            while ((end = pending.indexOf('\n')) >= 0) {
                const QString line = QString::fromUtf8(pending.left(end));
                pending.remove(0, end + 1);
                const auto match = stamp.match(line);
                if (!match.hasMatch())
                    continue; // Qt's own warnings are not log lines
                const QString message = line.mid(match.capturedLength());
                run.lines.append(message);
                if (last.match(message).hasMatch())
                    run.reached = true;
            }
        }
        launcher.terminate();
        if (!launcher.waitForFinished(10000)) {
            launcher.kill();
            launcher.waitForFinished();
        }
        return run;
    }

    QString installedVersion() const
    {
        QFile info(games + QStringLiteral("/Quorbel!.app/Contents/Info.plist"));
        if (!info.open(QIODevice::ReadOnly))
            return {};
        static const QRegularExpression version(
            QStringLiteral("<key>CFBundleShortVersionString</key>\\s*<string>([^<]*)</string>"));
        return version.match(QString::fromUtf8(info.readAll())).captured(1);
    }

    QStringList installFolderEntries() const
    {
        return QDir(games).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    void setSetting(const QString &key, const QString &value)
    {
        QSettings settings(temp.path() + QStringLiteral("/config/com.quorbel.launcher/defaults.ini"), QSettings::IniFormat);
        settings.setValue(key, value);
        settings.sync();
        ASSERT_EQ(settings.status(), QSettings::NoError);
    }

    QString logFile() const { return temp.path() + QStringLiteral("/state/com.quorbel.launcher/launcher.log"); }

    int rateLimit = 0;
    // Who runs the launcher when this process is root: a numeric id, or
    // nothing for root itself.
    const char *asUser = nullptr;
    QTemporaryDir temp;
    QTemporaryDir runtime;
    QString launcherBinary = binary("quorbel-launcher");
    QString signTool = binary("quorbel-sign");
    QString site;
    QString games;
    std::unique_ptr<StaticSite> nginx;
};

QStringList phases(const QStringList &lines)
{
    QStringList out;
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("Phase: ")))
            out.append(
                line.mid(7).replace(QRegularExpression(QStringLiteral("^downloading\\(.*")), QStringLiteral("downloading")));
    }
    return out;
}

// The figure of the update's "Patching" line: the bytes it will fetch.
qint64 plannedPatchBytes(const QStringList &lines)
{
    static const QRegularExpression patching(
        QStringLiteral("^Patching \\S+ to \\S+: \\d+ of \\d+ files changed \\(\\d+ in chunks\\), fetching (\\d+) of \\d+$"));
    for (const QString &line : lines) {
        const auto match = patching.match(line);
        if (match.hasMatch())
            return match.captured(1).toLongLong();
    }
    return -1;
}

const QRegularExpression kSettled(QStringLiteral("^Phase: (ready|failed)\\("));

TEST_F(WholeProgram, InstallsUpdatesAndRefusesATamperedBuild)
{
    // 1. No game yet: the first start installs 1.0.0.
    publish(QStringLiteral("1.0.0"));
    LauncherRun first = launchUntil(kSettled);
    ASSERT_TRUE(first.reached) << first.lines.join(QLatin1Char('\n')).toStdString();
    const QString bundle = games + QStringLiteral("/Quorbel!.app");
    EXPECT_EQ(first.lines.value(0), QStringLiteral("Phase: checking")) << first.lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(first.lines.contains(QStringLiteral("Installed version: none at ") + bundle));
    EXPECT_TRUE(first.lines.contains(QStringLiteral("Server version: 1.0.0")));
    EXPECT_TRUE(first.lines.contains(QStringLiteral("Downloading ") + nginx->url(QStringLiteral("/builds/1.0.0/Quorbel.zip"))));
    EXPECT_TRUE(first.lines.contains(QStringLiteral("Installed version 1.0.0")));
    EXPECT_EQ(
        phases(first.lines),
        (QStringList{QStringLiteral("checking"), QStringLiteral("downloading"), QStringLiteral("installing(\"Installing…\")"),
                     QStringLiteral("installing(\"Unpacking…\")"), QStringLiteral("installing(\"Checking signature…\")"),
                     QStringLiteral("installing(\"Installing…\")"), QStringLiteral("ready(\"Game is up to date!\")")}));
    EXPECT_EQ(installedVersion(), QStringLiteral("1.0.0"));
    EXPECT_EQ(installFolderEntries(), QStringList{QStringLiteral("Quorbel!.app")});

    // 2. Started again with nothing new: up to date, nothing downloaded.
    LauncherRun again = launchUntil(kSettled);
    ASSERT_TRUE(again.reached);
    EXPECT_EQ(phases(again.lines), (QStringList{QStringLiteral("checking"), QStringLiteral("ready(\"Game is up to date!\")")}));
    EXPECT_TRUE(again.lines.contains(QStringLiteral("Installed version: 1.0.0 at ") + bundle));

    // 3. The maker publishes 1.1.0: the next start updates.
    publish(QStringLiteral("1.1.0"));
    LauncherRun update = launchUntil(kSettled);
    ASSERT_TRUE(update.reached);
    EXPECT_TRUE(update.lines.contains(QStringLiteral("Server version: 1.1.0")));
    EXPECT_EQ(update.lines.last(), QStringLiteral("Phase: ready(\"Game is up to date!\")"));
    EXPECT_EQ(installedVersion(), QStringLiteral("1.1.0"));

    // 4. A 1.2.0 whose archive was changed after signing is refused; 1.1.0 stays, intact.
    publish(QStringLiteral("1.2.0"));
    const QString archive = site + QStringLiteral("/builds/1.2.0/Quorbel.zip");
    const QString unpacked = temp.path() + QStringLiteral("/tamper");
    QDir().mkpath(unpacked);
    ASSERT_EQ(QProcess::execute(QStringLiteral("/usr/bin/bsdtar"),
                                {QStringLiteral("-x"), QStringLiteral("-f"), archive, QStringLiteral("-C"), unpacked}),
              0);
    {
        ASSERT_TRUE(QDir().mkpath(unpacked + QStringLiteral("/Quorbel!.app/Contents/Resources")));
        QFile planted(unpacked + QStringLiteral("/Quorbel!.app/Contents/Resources/extra.txt"));
        ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
        planted.write("not from the maker\n");
    }
    ASSERT_TRUE(QFile::remove(archive));
    ASSERT_EQ(
        QProcess::execute(binary("quorbel-sign"), {QStringLiteral("pack"), unpacked + QStringLiteral("/Quorbel!.app"), archive}),
        0);

    LauncherRun tampered = launchUntil(kSettled);
    ASSERT_TRUE(tampered.reached);
    EXPECT_TRUE(tampered.lines.contains(QStringLiteral("Server version: 1.2.0")));
    EXPECT_TRUE(std::any_of(tampered.lines.begin(), tampered.lines.end(),
                            [](const QString &l) { return l.startsWith(QLatin1String("Signature check failed: ")); }));
    EXPECT_EQ(tampered.lines.last(),
              QStringLiteral("Phase: failed(\"The downloaded game failed the signature check and was not installed.\")"));
    EXPECT_EQ(installedVersion(), QStringLiteral("1.1.0"));
    EXPECT_EQ(installFolderEntries(), QStringList{QStringLiteral("Quorbel!.app")});

    // The kept 1.1.0 still passes the launcher's own check.
    QProcess verify;
    verify.start(binary("quorbel-sign"),
                 {QStringLiteral("verify"), QStringLiteral("--anchors"),
                  TestSupport::binaryDir() + QStringLiteral("/pki/root.pem"), QStringLiteral("--requirement"),
                  QStringLiteral("identifier \"com.quorbel.game\" and anchor apple generic and notarized"), bundle});
    ASSERT_TRUE(verify.waitForFinished(60000));
    EXPECT_EQ(verify.exitCode(), 0) << verify.readAllStandardError().toStdString();
}

// ---- The Debian packages, unpacked where nothing is installed.

// The newest .deb of `package` that tools/package (or the package_build test)
// left in the build tree.
QString debianPackage(const char *package)
{
    const QFileInfoList found = QDir(TestSupport::binaryDir())
                                    .entryInfoList({QLatin1String(package) + QStringLiteral("_*.deb")}, QDir::Files, QDir::Time);
    return found.isEmpty() ? QString() : found.first().absoluteFilePath();
}

class UnpackedPackages : public WholeProgram
{
protected:
    void SetUp() override
    {
        WholeProgram::SetUp();
        root = temp.path() + QStringLiteral("/root");
        for (const char *package : {"quorbel-launcher", "quorbel-sign"}) {
            const QString deb = debianPackage(package);
            ASSERT_FALSE(deb.isEmpty()) << "no " << package << " package in the build tree: run tools/package";
            QProcess unpack;
            unpack.start(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), deb, root});
            ASSERT_TRUE(unpack.waitForFinished(60000));
            ASSERT_EQ(unpack.exitCode(), 0) << unpack.readAllStandardError().toStdString();
        }
        launcherBinary = root + QStringLiteral("/usr/games/quorbel-launcher");
        signTool = root + QStringLiteral("/usr/bin/quorbel-sign");
    }

    QString root;
};

TEST_F(UnpackedPackages, HoldTheFilesDesktopsAndPlayersLookFor)
{
    QStringList expected{
        QStringLiteral("usr/games/quorbel-launcher"),
        QStringLiteral("usr/bin/quorbel-sign"),
        QStringLiteral("usr/share/quorbel-launcher/Info.plist"),
        QStringLiteral("usr/share/quorbel-launcher/Images/bg.png"),
        QStringLiteral("usr/share/quorbel-launcher/Images/hero.png"),
        QStringLiteral("usr/share/quorbel-launcher/Images/logo.png"),
        QStringLiteral("usr/share/quorbel-launcher/Fonts/tomorrow-300-normal.ttf"),
        QStringLiteral("usr/share/quorbel-launcher/Fonts/tomorrow-800-italic.ttf"),
        QStringLiteral("usr/share/quorbel-launcher/Fonts/LICENSE"),
        QStringLiteral("usr/share/applications/quorbel-launcher.desktop"),
        QStringLiteral("usr/share/metainfo/com.quorbel.launcher.metainfo.xml"),
        QStringLiteral("usr/share/man/man6/quorbel-launcher.6.gz"),
        QStringLiteral("usr/share/man/man1/quorbel-sign.1.gz"),
        QStringLiteral("usr/share/doc/quorbel-launcher/copyright"),
        QStringLiteral("usr/share/doc/quorbel-sign/copyright"),
    };
    for (const QString &file : expected)
        EXPECT_TRUE(QFileInfo(root + QLatin1Char('/') + file).isFile()) << file.toStdString();
    // Each icon size is an image of that size.
    for (const int size : {16, 32, 48, 64, 128, 256, 512}) {
        const QString icon = root + QStringLiteral("/usr/share/icons/hicolor/%1x%1/apps/quorbel-launcher.png").arg(size);
        EXPECT_EQ(QImage(icon).size(), QSize(size, size)) << icon.toStdString();
    }
    // Dependencies: the libraries dpkg-shlibdeps found; the launcher unpacks
    // with libarchive itself and the maker's tool writes its ZIPs itself, so
    // neither needs bsdtar.
    for (const char *package : {"quorbel-launcher", "quorbel-sign"}) {
        QProcess field;
        field.start(QStringLiteral("dpkg-deb"), {QStringLiteral("--field"), debianPackage(package), QStringLiteral("Depends")});
        ASSERT_TRUE(field.waitForFinished(60000));
        const QStringList depends = QString::fromUtf8(field.readAllStandardOutput()).trimmed().split(QStringLiteral(", "));
        const bool launcher = std::string(package) == "quorbel-launcher";
        EXPECT_FALSE(depends.contains(QStringLiteral("libarchive-tools"))) << package << ": " << depends.join(',').toStdString();
        if (launcher) {
            EXPECT_EQ(depends.filter(QRegularExpression(QStringLiteral("^libarchive13 "))).size(), 1)
                << depends.join(',').toStdString();
        }
        EXPECT_TRUE(depends.filter(QRegularExpression(QStringLiteral("^libqt6core6 \\(>= [0-9.]+\\)$"))).size() == 1)
            << package << ": " << depends.join(',').toStdString();
        EXPECT_TRUE(depends.filter(QRegularExpression(QStringLiteral("^libc6 \\(>= [0-9.]+\\)$"))).size() == 1)
            << package << ": " << depends.join(',').toStdString();
    }

    // The copyright file carries the fonts' licence.
    QFile copyright(root + QStringLiteral("/usr/share/doc/quorbel-launcher/copyright"));
    ASSERT_TRUE(copyright.open(QIODevice::ReadOnly));
    EXPECT_TRUE(copyright.readAll().contains("SIL OPEN FONT LICENSE Version 1.1"));
}

TEST_F(UnpackedPackages, SnapshotAndFirstInstallRunFromTheUnpackedTree)
{
    // A snapshot from the unpacked launcher draws what the build's own does,
    // and it draws from the unpacked tree beside it: spoil the tree's
    // background and its picture changes.
    auto snapshot = [&](const QString &program, const QString &out) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_STATE_HOME"), temp.path() + QStringLiteral("/state"));
        process.setProcessEnvironment(env);
        process.start(program, {QStringLiteral("--snapshot"), out, QStringLiteral("ready")});
        EXPECT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        return QImage(out);
    };
    const QImage built = snapshot(binary("quorbel-launcher"), temp.path() + QStringLiteral("/built.png"));
    const QImage packaged = snapshot(launcherBinary, temp.path() + QStringLiteral("/packaged.png"));
    EXPECT_EQ(packaged.size(), QSize(1280, 720));
    EXPECT_TRUE(packaged == built) << "the unpacked launcher draws differently";
    {
        QFile background(root + QStringLiteral("/usr/share/quorbel-launcher/Images/bg.png"));
        ASSERT_TRUE(background.open(QIODevice::WriteOnly | QIODevice::Truncate));
        background.write("not a picture");
    }
    const QImage spoiled = snapshot(launcherBinary, temp.path() + QStringLiteral("/spoiled.png"));
    EXPECT_EQ(spoiled.size(), QSize(1280, 720));
    EXPECT_FALSE(spoiled == built) << "the unpacked launcher did not read its own tree";
    EXPECT_FALSE(QFileInfo::exists(temp.path() + QStringLiteral("/state"))) << "a snapshot wrote a log file";

    // The packaged maker's tool publishes 1.0.0; the packaged launcher installs it.
    publish(QStringLiteral("1.0.0"));
    const LauncherRun first = launchUntil(kSettled);
    ASSERT_TRUE(first.reached) << first.lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(phases(first.lines).last(), QStringLiteral("ready(\"Game is up to date!\")"))
        << first.lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(first.lines.contains(QStringLiteral("Installed version 1.0.0")));
    EXPECT_EQ(installedVersion(), QStringLiteral("1.0.0"));
    // Its log file holds the same lines.
    QFile log(logFile());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString logged = QString::fromUtf8(log.readAll());
    for (const QString &line : first.lines)
        EXPECT_TRUE(logged.contains(QStringLiteral("] ") + line + QLatin1Char('\n'))) << line.toStdString();
}

// The same program on a slow host (a few megabytes a second), with an archive
// large enough to stop mid-way: the launcher is killed with SIGKILL, as by a
// crash or a power cut, and started again.
class ResumingProgram : public WholeProgram
{
protected:
    static constexpr int kRate = 3 * 1024 * 1024;
    static constexpr int kPayload = 12 * 1024 * 1024;

    ResumingProgram() { rateLimit = kRate; }

    // A copy of the demo game carrying `kPayload` bytes that differ by `seed`
    // (random bytes do not compress, so the archive is about as large).
    QString largeBundle(int seed, const std::function<void(QByteArray &)> &edit = {})
    {
        const QString folder = temp.path() + QStringLiteral("/large-%1-%2").arg(seed).arg(++m_bundles);
        QDir().mkpath(folder);
        EXPECT_EQ(
            QProcess::execute(QStringLiteral("/bin/cp"),
                              {QStringLiteral("-a"), TestSupport::binaryDir() + QStringLiteral("/demo/Quorbel!.app"), folder}),
            0);
        QDir().mkpath(folder + QStringLiteral("/Quorbel!.app/Contents/Resources"));
        QFile payload(folder + QStringLiteral("/Quorbel!.app/Contents/Resources/payload.bin"));
        EXPECT_TRUE(payload.open(QIODevice::WriteOnly));
        uint32_t state = 2654435761u * uint32_t(seed + 1);
        QByteArray bytes(kPayload, Qt::Uninitialized);
        for (char &byte : bytes) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            byte = char(state);
        }
        if (edit)
            edit(bytes);
        payload.write(bytes);
        return folder + QStringLiteral("/Quorbel!.app");
    }

    qint64 archiveSize(const QString &version) const
    {
        return QFileInfo(site + QStringLiteral("/builds/") + version + QStringLiteral("/Quorbel.zip")).size();
    }

    // The partial archive of the download in progress, if any.
    qint64 partialBytes() const
    {
        qint64 largest = 0;
        for (const QFileInfo &entry :
             QDir(games).entryInfoList({QStringLiteral(".resume-*.part-*")}, QDir::Files | QDir::Hidden | QDir::System))
            largest = std::max(largest, entry.size());
        return largest;
    }

    // Starts the launcher and kills it with SIGKILL once `fraction` of the
    // archive of `version` is on disk. Returns whether it got that far.
    bool killAt(const QString &version, double fraction)
    {
        const qint64 target = qint64(double(archiveSize(version)) * fraction);
        QProcess launcher;
        startLauncher(launcher);
        QElapsedTimer clock;
        clock.start();
        bool reached = false;
        while (clock.elapsed() < 60000 && launcher.state() == QProcess::Running) {
            launcher.waitForReadyRead(20);
            launcher.readAllStandardError();
            if (partialBytes() >= target) {
                reached = true;
                break;
            }
        }
        // Only a launcher that still runs: the id of one that has ended is 0,
        // and kill(0) would end this test's whole process group.
        if (const qint64 pid = launcher.processId(); pid > 0)
            ::kill(pid_t(pid), SIGKILL);
        launcher.waitForFinished(10000);
        return reached;
    }

    // Access-log lines of GETs of one version's archive.
    QStringList archiveGets(const QString &version) const
    {
        QStringList out;
        for (const QString &line : nginx->accessLog()) {
            if (line.startsWith(QStringLiteral("GET /builds/") + version + QStringLiteral("/")))
                out.append(line);
        }
        return out;
    }

    static qint64 bytesSent(const QString &line) { return line.section(QLatin1Char(' '), -1).toLongLong(); }

    void expectPatchResumedAfterKill(const QString &chunks, qint64 least);

private:
    int m_bundles = 0;
};

TEST_F(ResumingProgram, ContinuesADownloadKilledAtSixtyPercentWhereItsRecordSays)
{
    publish(QStringLiteral("1.0.0"), largeBundle(1));
    const qint64 total = archiveSize(QStringLiteral("1.0.0"));
    ASSERT_GT(total, kPayload);
    ASSERT_TRUE(killAt(QStringLiteral("1.0.0"), 0.6));
    ASSERT_TRUE(
        TestSupport::waitUntil([&] { return archiveGets(QStringLiteral("1.0.0")).size() == 1; }, std::chrono::seconds(10)));

    LauncherRun resumed = launchUntil(kSettled);
    ASSERT_TRUE(resumed.reached) << resumed.lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(resumed.lines.last(), QStringLiteral("Phase: ready(\"Game is up to date!\")"))
        << resumed.lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(installedVersion(), QStringLiteral("1.0.0"));
    EXPECT_EQ(installFolderEntries(), QStringList{QStringLiteral("Quorbel!.app")});

    // The log names where it went on, right after the download's own line.
    static const QRegularExpression resuming(QStringLiteral("^Resuming the download of 1\\.0\\.0 at (\\d+) of (\\d+)$"));
    const qsizetype downloading = resumed.lines.indexOf(QStringLiteral("Downloading ")
                                                        + nginx->url(QStringLiteral("/builds/1.0.0/Quorbel.zip")));
    ASSERT_GE(downloading, 0);
    const auto match = resuming.match(resumed.lines.value(downloading + 1));
    ASSERT_TRUE(match.hasMatch()) << resumed.lines.join(QLatin1Char('\n')).toStdString();
    const qint64 at = match.captured(1).toLongLong();
    EXPECT_EQ(match.captured(2).toLongLong(), total);
    // Records trail the bytes by at most about a second of transfer.
    EXPECT_GE(at, qint64(total * 0.6) - 2 * kRate);
    EXPECT_LE(at, qint64(total * 0.6) + kRate);

    // nginx saw the whole first try cut off, then one request for exactly the
    // rest, pinned to the build by If-Range, and answered with 206.
    const QStringList gets = archiveGets(QStringLiteral("1.0.0"));
    ASSERT_EQ(gets.size(), 2) << gets.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(gets[0].contains(QStringLiteral(" 200 \"-\" \"-\" "))) << gets[0].toStdString();
    // (nginx writes the quotes of the entity tag as \x22.)
    EXPECT_TRUE(gets[1].contains(QStringLiteral(" 206 \"bytes=%1-\" \"\\x22").arg(at))) << gets[1].toStdString();
    EXPECT_EQ(bytesSent(gets[1]), total - at);
    const qint64 fetched = bytesSent(gets[0]) + bytesSent(gets[1]);
    EXPECT_LE(fetched, total + 2 * kRate) << "fetched " << fetched << " of " << total;
    std::cout << "[ measured ] archive " << total << " bytes, fetched " << fetched << " in all ("
              << double(fetched) / double(total) << "x), resumed at " << at << std::endl;
}

TEST_F(ResumingProgram, DropsThePartialOfAVersionTheServerNoLongerAnnounces)
{
    publish(QStringLiteral("1.1.0"));
    ASSERT_TRUE(launchUntil(kSettled).reached);
    ASSERT_EQ(installedVersion(), QStringLiteral("1.1.0"));
    // A partial exists only for a whole download.
    setSetting(QStringLiteral("PatchUpdates"), QStringLiteral("false"));
    publish(QStringLiteral("1.2.0"), largeBundle(1));
    ASSERT_TRUE(killAt(QStringLiteral("1.2.0"), 0.4));
    ASSERT_GT(partialBytes(), 0);

    // The maker withdrew 1.2.0: the server announces the installed 1.1.0
    // again. Nothing is downloaded, and the bytes of 1.2.0 are gone.
    QFile announced(site + QStringLiteral("/api/version"));
    ASSERT_TRUE(announced.open(QIODevice::WriteOnly | QIODevice::Truncate));
    announced.write("{\"version\": \"1.1.0\"}\n");
    announced.close();
    LauncherRun next = launchUntil(kSettled);
    ASSERT_TRUE(next.reached) << next.lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(phases(next.lines), (QStringList{QStringLiteral("checking"), QStringLiteral("ready(\"Game is up to date!\")")}));
    EXPECT_EQ(installFolderEntries(), QStringList{QStringLiteral("Quorbel!.app")});
    EXPECT_EQ(archiveGets(QStringLiteral("1.2.0")).size(), 1);
}

TEST_F(ResumingProgram, DownloadsAReplacedArchiveWholeWhenItsValidatorChanged)
{
    publish(QStringLiteral("1.0.0"), largeBundle(1));
    ASSERT_TRUE(killAt(QStringLiteral("1.0.0"), 0.6));

    // The archive was uploaded again (a host that re-stamps the file, a
    // re-published build of the same size): its validator changes, so the
    // saved bytes are not known to belong to the build the server has now.
    const QString archive = site + QStringLiteral("/builds/1.0.0/Quorbel.zip");
    ASSERT_EQ(QProcess::execute(QStringLiteral("/usr/bin/touch"), {QStringLiteral("-d"), QStringLiteral("+1 hour"), archive}), 0);
    const qint64 total = archiveSize(QStringLiteral("1.0.0"));
    LauncherRun next = launchUntil(kSettled);
    ASSERT_TRUE(next.reached) << next.lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(next.lines.last(), QStringLiteral("Phase: ready(\"Game is up to date!\")"))
        << next.lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(installedVersion(), QStringLiteral("1.0.0"));
    EXPECT_EQ(installFolderEntries(), QStringList{QStringLiteral("Quorbel!.app")});
    EXPECT_TRUE(std::any_of(next.lines.begin(), next.lines.end(),
                            [](const QString &l) { return l.startsWith(QLatin1String("Resuming the download of 1.0.0 at ")); }));

    // The range request was answered with the whole new archive.
    const QStringList gets = archiveGets(QStringLiteral("1.0.0"));
    ASSERT_EQ(gets.size(), 2) << gets.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(gets[1].contains(QStringLiteral(" 200 \"bytes="))) << gets[1].toStdString();
    EXPECT_EQ(bytesSent(gets[1]), total);
}

// A patch killed half-way: its fetched ranges were recorded, and the next start
// fetches only the rest.
TEST_F(ResumingProgram, ContinuesAPatchKilledHalfWay)
{
    publish(QStringLiteral("1.0.0"), largeBundle(1));
    ASSERT_TRUE(launchUntil(kSettled).reached);
    ASSERT_EQ(installedVersion(), QStringLiteral("1.0.0"));
    publish(QStringLiteral("1.1.0"), largeBundle(2));
    // The payload shares no chunk with the installed one: fetched whole.
    expectPatchResumedAfterKill(QStringLiteral("(0 in chunks)"), kPayload);
}

// The same for a patch built from chunks: the chunks fetched before the kill
// are kept and not asked for again.
TEST_F(ResumingProgram, ContinuesAChunkPatchKilledHalfWay)
{
    publish(QStringLiteral("1.0.0"), largeBundle(1));
    ASSERT_TRUE(launchUntil(kSettled).reached);
    ASSERT_EQ(installedVersion(), QStringLiteral("1.0.0"));
    // Six stretches of the payload rewritten, a megabyte apart.
    publish(QStringLiteral("1.1.0"), largeBundle(1, [](QByteArray &bytes) {
                for (int at = 1; at < 12; at += 2) {
                    for (int i = 0; i < 64 * 1024; ++i)
                        bytes[at * 1024 * 1024 + i] = char(~bytes[at * 1024 * 1024 + i]);
                }
            }));
    expectPatchResumedAfterKill(QStringLiteral("(1 in chunks)"), 2 * 1024 * 1024);
}

// Kills the launcher once its record counts about half of the patch it
// planned as fetched, starts it again and expects the patch to go on where
// it stopped: one plan of `chunks` ("(k in chunks)") and more than `least`
// bytes, at most 1.3 times of it sent in all.
void ResumingProgram::expectPatchResumedAfterKill(const QString &chunks, qint64 least)
{
    // Killed once the record counts about half of the planned bytes as fetched.
    const auto recordedBytes = [&] {
        QFile record(games + QStringLiteral("/.resume-record"));
        if (!record.open(QIODevice::ReadOnly))
            return qint64(0);
        const QJsonObject object = QJsonDocument::fromJson(record.readAll()).object();
        return object.value(QStringLiteral("kind")).toString() == QStringLiteral("patch")
                   ? object.value(QStringLiteral("bytes")).toString().toLongLong()
                   : qint64(0);
    };
    qint64 planned = -1;
    {
        QProcess launcher;
        startLauncher(launcher);
        QStringList lines;
        QElapsedTimer clock;
        clock.start();
        const auto plannedSoFar = [&] {
            QStringList plain = lines;
            for (QString &line : plain)
                line.remove(QRegularExpression(QStringLiteral("^\\[[^]]*\\] ")));
            return plannedPatchBytes(plain);
        };
        while (clock.elapsed() < 60000 && launcher.state() == QProcess::Running
               && (plannedSoFar() <= 0 || recordedBytes() < plannedSoFar() / 2)) {
            launcher.waitForReadyRead(20);
            lines += QString::fromUtf8(launcher.readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        }
        // Only a launcher that still runs: the id of one that has ended is 0,
        // and kill(0) would end this test's whole process group.
        if (const qint64 pid = launcher.processId(); pid > 0)
            ::kill(pid_t(pid), SIGKILL);
        launcher.waitForFinished(10000);
        for (QString &line : lines)
            line.remove(QRegularExpression(QStringLiteral("^\\[[^]]*\\] ")));
        planned = plannedPatchBytes(lines);
        ASSERT_GT(planned, 0) << lines.join(QLatin1Char('\n')).toStdString();
        ASSERT_GE(recordedBytes(), planned / 2) << lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString &l) { return l.contains(chunks); }))
            << lines.join(QLatin1Char('\n')).toStdString();
    }
    ASSERT_GT(planned, least);

    const LauncherRun resumed = launchUntil(kSettled);
    ASSERT_TRUE(resumed.reached) << resumed.lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(resumed.lines.last(), QStringLiteral("Phase: ready(\"Game is up to date!\")"))
        << resumed.lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(std::any_of(resumed.lines.begin(), resumed.lines.end(), [](const QString &l) {
        return l.startsWith(QLatin1String("Resuming the patch to 1.1.0 with "));
    })) << resumed.lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(std::any_of(resumed.lines.begin(), resumed.lines.end(),
                             [](const QString &l) { return l.startsWith(QLatin1String("Patch update not possible")); }));
    EXPECT_EQ(installedVersion(), QStringLiteral("1.1.0"));
    EXPECT_EQ(installFolderEntries(), QStringList{QStringLiteral("Quorbel!.app")});

    ASSERT_TRUE(
        TestSupport::waitUntil([&] { return !archiveGets(QStringLiteral("1.1.0")).isEmpty(); }, std::chrono::seconds(10)));
    qint64 sent = 0;
    for (const QString &line : archiveGets(QStringLiteral("1.1.0"))) {
        EXPECT_TRUE(line.contains(QStringLiteral(" 206 "))) << line.toStdString();
        sent += bytesSent(line);
    }
    EXPECT_LE(double(sent), 1.3 * double(planned)) << sent << " sent for a patch of " << planned;
    std::cout << "[ measured ] patch of " << planned << " bytes killed at half: " << sent << " sent in all ("
              << double(sent) / double(planned) << "x)" << std::endl;
}

// An announced address that redirects to a signed, expiring link: a download
// killed at 60 % goes on at the next start through the announced address and
// a fresh link, never at the expired one.
TEST_F(ResumingProgram, ContinuesBehindAnExpiringRedirect)
{
    publish(QStringLiteral("1.0.0"), largeBundle(1));
    QFile archiveFile(site + QStringLiteral("/builds/1.0.0/Quorbel.zip"));
    ASSERT_TRUE(archiveFile.open(QIODevice::ReadOnly));
    const QByteArray body = archiveFile.readAll();
    const qint64 total = body.size();

    NetTest::TestServer host;
    host.setBuild({body.toStdString(), "\"cdn-1\"", ""});
    // About 3 MB/s, so that the download can be stopped on the way.
    NetTest::Answer slowly;
    slowly.delayPerChunk = std::chrono::milliseconds(20);
    std::vector<NetTest::Answer> slow(8, slowly);
    host.script(slow);
    std::atomic<int> newest{0};
    host.server().Get("/announced/Quorbel.zip", [&](const httplib::Request &, httplib::Response &response) {
        response.set_redirect("/cdn/" + std::to_string(++newest) + "/Quorbel.zip", 302);
    });
    host.server().Get(R"(/cdn/(\d+)/Quorbel.zip)", [&](const httplib::Request &request, httplib::Response &response) {
        if (std::stoi(request.matches[1]) != newest) {
            response.status = 404;
            response.set_content("link expired", "text/plain");
            return;
        }
        host.serveBuild(request, response);
    });
    host.start();
    setSetting(QStringLiteral("DownloadURLTemplate"),
               QStringLiteral("http://127.0.0.1:%1/announced/Quorbel.zip?v={version}").arg(host.port()));
    ASSERT_TRUE(killAt(QStringLiteral("1.0.0"), 0.6));
    const size_t before = host.requests().size();

    const LauncherRun resumed = launchUntil(kSettled);
    ASSERT_TRUE(resumed.reached) << resumed.lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(resumed.lines.last(), QStringLiteral("Phase: ready(\"Game is up to date!\")"))
        << resumed.lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(installedVersion(), QStringLiteral("1.0.0"));
    EXPECT_EQ(installFolderEntries(), QStringList{QStringLiteral("Quorbel!.app")});

    // After the restart: every GET went to the announced address first, and
    // the one to the newest link asked only for the missing bytes.
    const std::vector<NetTest::Seen> seen = host.requests();
    std::vector<NetTest::Seen> gets;
    for (size_t i = before; i < seen.size(); ++i) {
        if (seen[i].method == "GET" && seen[i].path.rfind("/cdn/", 0) == 0)
            gets.push_back(seen[i]);
    }
    ASSERT_EQ(gets.size(), 1u);
    const std::string range = gets[0].header("Range");
    ASSERT_EQ(range.rfind("bytes=", 0), 0u) << range;
    const qint64 at = std::stoll(range.substr(6));
    EXPECT_GE(at, qint64(double(total) * 0.45)) << range;
    std::cout << "[ measured ] archive " << total << " bytes, resumed behind a fresh link at " << at << std::endl;
}

// ---- Patch updates: only the entries that changed are fetched.

QByteArray noise(int seed, int size)
{
    uint32_t state = 2246822519u * uint32_t(seed + 7);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = char(state);
    }
    return bytes;
}

uint32_t crcTableEntry(uint32_t index)
{
    uint32_t value = index;
    for (int bit = 0; bit < 8; ++bit)
        value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
    return value;
}

uint32_t crc32Of(const QByteArray &bytes)
{
    uint32_t reg = 0xFFFFFFFFu;
    for (const char byte : bytes)
        reg = (reg >> 8) ^ crcTableEntry((reg ^ uint8_t(byte)) & 0xFF);
    return reg ^ 0xFFFFFFFFu;
}

// Other bytes of the same size and CRC-32: the last four are chosen so that
// the CRC comes out as the original's, which a size-and-CRC comparison
// cannot tell apart.
QByteArray sameCrcOtherBytes(const QByteArray &original)
{
    QByteArray edited = original;
    for (qsizetype i = 0; i < edited.size() - 4; i += 4096)
        edited[i] = char(edited[i] ^ 0x5A);
    const uint32_t wanted = crc32Of(original) ^ 0xFFFFFFFFu;
    // Runs the four last rounds of the CRC register backwards from the
    // wanted final value.
    uint32_t reg = wanted;
    for (int round = 0; round < 4; ++round) {
        uint32_t index = 0;
        while ((crcTableEntry(index) >> 24) != (reg >> 24))
            ++index;
        reg = ((reg ^ crcTableEntry(index)) << 8) | index;
    }
    const uint32_t before = crc32Of(edited.left(edited.size() - 4)) ^ 0xFFFFFFFFu;
    const uint32_t word = reg ^ before;
    for (int i = 0; i < 4; ++i)
        edited[edited.size() - 4 + i] = char((word >> (8 * i)) & 0xFF);
    return edited;
}

class PatchingProgram : public WholeProgram
{
protected:
    static constexpr int kFileSize = 256 * 1024;

    // The demo game with ten files of noise and a symlink to one of them;
    // `changed` gets other noise, `removed` is left out, `added` is new.
    QString bundle(const QString &name, int changed = -1, int removed = -1, int added = -1)
    {
        const QString folder = temp.path() + QStringLiteral("/bundle-") + name;
        QDir().mkpath(folder);
        EXPECT_EQ(
            QProcess::execute(QStringLiteral("/bin/cp"),
                              {QStringLiteral("-a"), TestSupport::binaryDir() + QStringLiteral("/demo/Quorbel!.app"), folder}),
            0);
        const QString resources = folder + QStringLiteral("/Quorbel!.app/Contents/Resources/");
        QDir().mkpath(resources);
        for (int i = 0; i < 11; ++i) {
            if (i == removed || (i == 10 && added != 10))
                continue;
            QFile file(resources + dataName(i));
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(noise(i == changed ? 100 + i : i, kFileSize));
        }
        EXPECT_TRUE(QFile::link(dataName(0), resources + QStringLiteral("current")));
        return folder + QStringLiteral("/Quorbel!.app");
    }

    // The tree of a published archive, as the maker signed it.
    QMap<QString, QString> published(const QString &version)
    {
        const QString folder = temp.path() + QStringLiteral("/published-") + version;
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        EXPECT_EQ(QProcess::execute(QStringLiteral("/usr/bin/bsdtar"),
                                    {QStringLiteral("-x"), QStringLiteral("-f"),
                                     site + QStringLiteral("/builds/") + version + QStringLiteral("/Quorbel.zip"),
                                     QStringLiteral("-C"), folder}),
                  0);
        return tree(folder + QStringLiteral("/Quorbel!.app"));
    }

    static QString dataName(int i) { return QStringLiteral("data-%1.bin").arg(i, 2, 10, QLatin1Char('0')); }

    // Every file and symlink of a bundle with its bytes' SHA-256 or its target.
    static QMap<QString, QString> tree(const QString &root)
    {
        QMap<QString, QString> out;
        QDirIterator it(root, QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QFileInfo info(path);
            const QString relative = QDir(root).relativeFilePath(path);
            if (info.isSymLink()) {
                char target[4096];
                const ssize_t length = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
                out.insert(relative, QStringLiteral("-> ") + QString::fromUtf8(target, std::max<ssize_t>(length, 0)));
                continue;
            }
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
            out.insert(relative,
                       QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex()));
        }
        return out;
    }

    // Each entry's local header offset in a published archive.
    QMap<QString, qint64> entryOffsets(const QString &version) const
    {
        QProcess python;
        python.start(QStringLiteral("python3"), {QStringLiteral("-c"),
                                                 QStringLiteral("import sys, zipfile\n"
                                                                "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                                                                "    print(i.header_offset, i.filename)\n"),
                                                 site + QStringLiteral("/builds/") + version + QStringLiteral("/Quorbel.zip")});
        EXPECT_TRUE(python.waitForFinished(30000));
        QMap<QString, qint64> out;
        for (const QString &line : QString::fromUtf8(python.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            out.insert(line.section(QLatin1Char(' '), 1), line.section(QLatin1Char(' '), 0, 0).toLongLong());
        return out;
    }

    QStringList archiveRequests(const QString &version) const
    {
        QStringList out;
        for (const QString &line : nginx->accessLog()) {
            if (line.startsWith(QStringLiteral("GET /builds/") + version + QStringLiteral("/")))
                out.append(line);
        }
        return out;
    }

    void verifyInstalled(
        const QString &requirement = QStringLiteral("identifier \"com.quorbel.game\" and anchor apple generic and "
                                                    "notarized"))
    {
        QProcess verify;
        verify.start(binary("quorbel-sign"),
                     {QStringLiteral("verify"), QStringLiteral("--anchors"),
                      TestSupport::binaryDir() + QStringLiteral("/pki/root.pem"), QStringLiteral("--requirement"), requirement,
                      games + QStringLiteral("/Quorbel!.app")});
        ASSERT_TRUE(verify.waitForFinished(60000));
        EXPECT_EQ(verify.exitCode(), 0) << verify.readAllStandardError().toStdString();
    }

    void installOneZeroZero()
    {
        publish(QStringLiteral("1.0.0"), bundle(QStringLiteral("1.0.0")));
        const LauncherRun first = launchUntil(kSettled);
        EXPECT_TRUE(first.reached);
        EXPECT_EQ(installedVersion(), QStringLiteral("1.0.0"));
        publish(QStringLiteral("1.1.0"), bundle(QStringLiteral("1.1.0"), 3, 7, 10));
    }

    static bool hasLineStarting(const QStringList &lines, const QString &start)
    {
        return std::any_of(lines.begin(), lines.end(), [&](const QString &line) { return line.startsWith(start); });
    }

    static QString joined(const QStringList &lines) { return lines.join(QLatin1Char('\n')); }

    void expectEditedGameFallsBack(const std::function<QByteArray(const QByteArray &)> &edit);
    void expectRidesOutADrop();
};

TEST_F(PatchingProgram, FetchesOnlyTheDirectoryAndTheChangedEntries)
{
    installOneZeroZero();
    const QString url = nginx->url(QStringLiteral("/builds/1.1.0/Quorbel.zip"));
    const qint64 archiveBytes = QFileInfo(site + QStringLiteral("/builds/1.1.0/Quorbel.zip")).size();

    const LauncherRun update = launchUntil(kSettled);
    ASSERT_TRUE(update.reached) << joined(update.lines).toStdString();
    EXPECT_EQ(update.lines.last(), QStringLiteral("Phase: ready(\"Game is up to date!\")")) << joined(update.lines).toStdString();
    EXPECT_EQ(installedVersion(), QStringLiteral("1.1.0"));
    EXPECT_FALSE(hasLineStarting(update.lines, QStringLiteral("Patch update not possible")));
    // The update's own lines, in order, and the phases of any update.
    const qsizetype downloading = update.lines.indexOf(QStringLiteral("Downloading ") + url);
    ASSERT_GE(downloading, 0) << joined(update.lines).toStdString();
    static const QRegularExpression patching(QStringLiteral("^Patching 1\\.0\\.0 to 1\\.1\\.0: (\\d+) of (\\d+) files changed "
                                                            "\\(0 in chunks\\), fetching (\\d+) of (\\d+)$"));
    const auto match = patching.match(update.lines.value(downloading + 1));
    ASSERT_TRUE(match.hasMatch()) << joined(update.lines).toStdString();
    // 1.1.0 differs in one data file, a new one, Info.plist and the three
    // signature files; the executable, the symlink and eight data files are
    // the same.
    EXPECT_EQ(match.captured(1).toInt(), 6);
    EXPECT_EQ(match.captured(2).toInt(), 2 + 3 + 10 + 1);
    EXPECT_EQ(match.captured(4).toLongLong(), archiveBytes);
    const qint64 planned = match.captured(3).toLongLong();
    EXPECT_EQ(phases(update.lines).mid(1),
              (QStringList{QStringLiteral("downloading"), QStringLiteral("installing(\"Installing…\")"),
                           QStringLiteral("installing(\"Unpacking…\")"), QStringLiteral("installing(\"Checking signature…\")"),
                           QStringLiteral("installing(\"Installing…\")"), QStringLiteral("ready(\"Game is up to date!\")")}));
    EXPECT_EQ(update.lines.value(update.lines.size() - 2), QStringLiteral("Installed version 1.1.0"));

    // The installed game is the new build, file for file; the removed file is gone.
    const QMap<QString, QString> installed = tree(games + QStringLiteral("/Quorbel!.app"));
    EXPECT_EQ(installed, published(QStringLiteral("1.1.0")));
    EXPECT_FALSE(installed.contains(QStringLiteral("Contents/Resources/") + dataName(7)));
    EXPECT_EQ(installFolderEntries(), QStringList{QStringLiteral("Quorbel!.app")});
    verifyInstalled();

    // nginx was asked only for ranges, each pinned to the build, and none of
    // them reached the header of an entry that did not change.
    const QMap<QString, qint64> offsets = entryOffsets(QStringLiteral("1.1.0"));
    ASSERT_FALSE(offsets.isEmpty());
    // The first names the build's validator, every later one is pinned to it.
    static const QRegularExpression ranged(QStringLiteral("^GET \\S+ 206 \"bytes=(\\d+)-(\\d+)\" \"([^\"]*)\" (\\d+)$"));
    qint64 sent = 0;
    const QStringList requests = archiveRequests(QStringLiteral("1.1.0"));
    ASSERT_FALSE(requests.isEmpty());
    QList<std::pair<qint64, qint64>> ranges;
    for (const QString &line : requests) {
        const auto request = ranged.match(line);
        ASSERT_TRUE(request.hasMatch()) << line.toStdString();
        EXPECT_EQ(request.captured(3) == QStringLiteral("-"), ranges.isEmpty()) << line.toStdString();
        ranges.append({request.captured(1).toLongLong(), request.captured(2).toLongLong()});
        sent += request.captured(4).toLongLong();
    }
    const auto fetched = [&](qint64 offset) {
        return std::any_of(ranges.begin(), ranges.end(),
                           [&](const auto &range) { return range.first <= offset && offset <= range.second; });
    };
    for (int i : {0, 1, 2, 4, 5, 6, 8, 9})
        EXPECT_FALSE(fetched(offsets.value(QStringLiteral("Quorbel!.app/Contents/Resources/") + dataName(i)))) << i;
    for (int i : {3, 10})
        EXPECT_TRUE(fetched(offsets.value(QStringLiteral("Quorbel!.app/Contents/Resources/") + dataName(i)))) << i;
    EXPECT_TRUE(fetched(offsets.value(QStringLiteral("Quorbel!.app/Contents/Info.plist"))));
    // The figure counts every byte fetched, the directory's reads included,
    // and no range is asked for twice.
    EXPECT_EQ(sent, planned);
    std::sort(ranges.begin(), ranges.end());
    for (qsizetype i = 1; i < ranges.size(); ++i)
        EXPECT_GT(ranges[i].first, ranges[i - 1].second) << "ranges overlap at " << ranges[i].first;
    EXPECT_LT(sent, archiveBytes / 2);
    std::cout << "[ measured ] archive " << archiveBytes << " bytes, patch fetched " << sent << " in " << requests.size()
              << " requests" << std::endl;
}

// An installed file edited behind the game's back, its size kept: the seals
// still agree on it, so it is taken into the staging folder, fails the
// signature check there, and the whole archive is fetched instead.
void PatchingProgram::expectEditedGameFallsBack(const std::function<QByteArray(const QByteArray &)> &edit)
{
    installOneZeroZero();
    const QString edited = games + QStringLiteral("/Quorbel!.app/Contents/Resources/") + dataName(1);
    QFile file(edited);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const QByteArray original = file.readAll();
    const QByteArray forged = edit(original);
    ASSERT_NE(forged, original);
    ASSERT_EQ(forged.size(), original.size());
    ASSERT_TRUE(file.seek(0));
    ASSERT_EQ(file.write(forged), forged.size());
    file.close();

    const LauncherRun update = launchUntil(kSettled);
    ASSERT_TRUE(update.reached) << joined(update.lines).toStdString();
    EXPECT_EQ(update.lines.last(), QStringLiteral("Phase: ready(\"Game is up to date!\")")) << joined(update.lines).toStdString();
    EXPECT_EQ(update.lines.filter(QRegularExpression(QStringLiteral("^Patch update not possible"))),
              QStringList{QStringLiteral("Patch update not possible (The downloaded game failed the signature check and was not "
                                         "installed.); downloading the whole archive")});
    EXPECT_TRUE(hasLineStarting(update.lines, QStringLiteral("Signature check failed: ")));
    EXPECT_EQ(installedVersion(), QStringLiteral("1.1.0"));
    EXPECT_EQ(tree(games + QStringLiteral("/Quorbel!.app")), published(QStringLiteral("1.1.0")));
    EXPECT_EQ(installFolderEntries(), QStringList{QStringLiteral("Quorbel!.app")});
    verifyInstalled();
    // The last request is the whole archive.
    const QStringList requests = archiveRequests(QStringLiteral("1.1.0"));
    ASSERT_FALSE(requests.isEmpty());
    EXPECT_TRUE(requests.last().contains(QStringLiteral(" 200 \"-\" "))) << requests.last().toStdString();
}

TEST_F(PatchingProgram, FallsBackToTheWholeArchiveWhenTheInstalledGameWasEdited)
{
    expectEditedGameFallsBack([](const QByteArray &original) { return QByteArray(original).replace(0, 4, "EDIT"); });
}

// Also when even the edited file's CRC-32 is the original's, which a
// comparison of installed bytes could not see either.
TEST_F(PatchingProgram, FallsBackWhenAnEditKeepsTheFilesSizeAndCrc)
{
    expectEditedGameFallsBack(sameCrcOtherBytes);
}

TEST_F(PatchingProgram, DownloadsTheWholeArchiveWhenPatchingIsOff)
{
    installOneZeroZero();
    setSetting(QStringLiteral("PatchUpdates"), QStringLiteral("false"));

    const LauncherRun update = launchUntil(kSettled);
    ASSERT_TRUE(update.reached) << joined(update.lines).toStdString();
    EXPECT_EQ(update.lines.last(), QStringLiteral("Phase: ready(\"Game is up to date!\")")) << joined(update.lines).toStdString();
    EXPECT_FALSE(hasLineStarting(update.lines, QStringLiteral("Patch")));
    EXPECT_EQ(tree(games + QStringLiteral("/Quorbel!.app")), published(QStringLiteral("1.1.0")));
    const QStringList requests = archiveRequests(QStringLiteral("1.1.0"));
    ASSERT_EQ(requests.size(), 1) << joined(requests).toStdString();
    EXPECT_TRUE(requests.front().contains(QStringLiteral(" 200 \"-\" \"-\" "))) << requests.front().toStdString();
}

TEST_F(PatchingProgram, DownloadsTheWholeArchiveFromAHostWithoutRanges)
{
    installOneZeroZero();
    // Python's file server answers every GET with the whole file.
    const int port = freePort();
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-m"), QStringLiteral("http.server"), QStringLiteral("--bind"), QStringLiteral("127.0.0.1"),
                  QStringLiteral("--directory"), site, QString::number(port)});
    ASSERT_TRUE(python.waitForStarted());
    const auto stop = qScopeGuard([&] {
        python.terminate();
        python.waitForFinished(5000);
    });
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, quint16(port));
        return probe.waitForConnected(100);
    }));
    const QString host = QStringLiteral("http://127.0.0.1:%1").arg(port);
    setSetting(QStringLiteral("VersionURL"), host + QStringLiteral("/api/version"));
    setSetting(QStringLiteral("DownloadURLTemplate"), host + QStringLiteral("/builds/{version}/Quorbel.zip"));

    const LauncherRun update = launchUntil(kSettled);
    ASSERT_TRUE(update.reached) << joined(update.lines).toStdString();
    EXPECT_EQ(update.lines.last(), QStringLiteral("Phase: ready(\"Game is up to date!\")")) << joined(update.lines).toStdString();
    EXPECT_EQ(update.lines.filter(QRegularExpression(QStringLiteral("^Patch"))),
              QStringList{QStringLiteral("Patch update not possible (the server does not answer range requests); downloading the "
                                         "whole archive")});
    EXPECT_EQ(update.lines.filter(QRegularExpression(QStringLiteral("^Downloading "))),
              QStringList{QStringLiteral("Downloading ") + host + QStringLiteral("/builds/1.1.0/Quorbel.zip")});
    EXPECT_EQ(installedVersion(), QStringLiteral("1.1.0"));
    EXPECT_EQ(tree(games + QStringLiteral("/Quorbel!.app")), published(QStringLiteral("1.1.0")));
}

TEST_F(PatchingProgram, HostileArchivesFallBackAndWriteNothingOutsideTheInstallFolder)
{
    installOneZeroZero();
    const QString archive = site + QStringLiteral("/builds/1.1.0/Quorbel.zip");
    const QString target = temp.path() + QStringLiteral("/target");
    QDir().mkpath(target);
    // The signed 1.1.0 with extra entries: a name climbing out of the
    // folder, or a symlink out of the game and a file beneath it. Both are
    // refused before anything is fetched, and the whole archive's unpacking
    // refuses them again.
    const QString rewrite = QStringLiteral("import sys, zipfile, shutil\n"
                                           "src, extra = sys.argv[1], sys.argv[2:]\n"
                                           "shutil.copy(src, src + '.orig')\n"
                                           "with zipfile.ZipFile(src + '.orig') as zin, zipfile.ZipFile(src, 'w') as zout:\n"
                                           "    for info in zin.infolist():\n"
                                           "        zout.writestr(info, zin.read(info))\n"
                                           "    for spec in extra:\n"
                                           "        name, kind, data = spec.split('|')\n"
                                           "        info = zipfile.ZipInfo(name)\n"
                                           "        info.external_attr = (0o120777 if kind == 'link' else 0o100644) << 16\n"
                                           "        zout.writestr(info, data)\n");
    struct Case {
        const char *name;
        QStringList extra;
        QString reason;
    };
    const Case cases[] = {
        {"a name with ..",
         {QStringLiteral("Quorbel!.app/../../escape.txt|file|escaped")},
         QStringLiteral("an entry's name leaves the folder it is unpacked to")},
        {"a write through a symlink",
         {QStringLiteral("Quorbel!.app/Contents/Resources/out|link|") + target,
          QStringLiteral("Quorbel!.app/Contents/Resources/out/escape.txt|file|escaped")},
         QStringLiteral("an entry lies behind a symlink")},
    };
    for (const Case &hostile : cases) {
        SCOPED_TRACE(hostile.name);
        publish(QStringLiteral("1.1.0"), bundle(QStringLiteral("hostile-%1").arg(&hostile - cases), 3, 7, 10));
        ASSERT_EQ(
            QProcess::execute(QStringLiteral("python3"), QStringList{QStringLiteral("-c"), rewrite, archive} + hostile.extra), 0);
        QFile::remove(archive + QStringLiteral(".orig"));

        const LauncherRun update = launchUntil(kSettled);
        ASSERT_TRUE(update.reached) << joined(update.lines).toStdString();
        EXPECT_EQ(update.lines.filter(QRegularExpression(QStringLiteral("^Patch update not possible"))),
                  QStringList{QStringLiteral("Patch update not possible (") + hostile.reason
                              + QStringLiteral("); downloading the whole archive")})
            << joined(update.lines).toStdString();
        EXPECT_EQ(update.lines.last(), QStringLiteral("Phase: failed(\"Unpacking the game failed. Please try again.\")"))
            << joined(update.lines).toStdString();
        EXPECT_EQ(installedVersion(), QStringLiteral("1.0.0"));
        EXPECT_EQ(installFolderEntries(), QStringList{QStringLiteral("Quorbel!.app")});
        EXPECT_TRUE(QDir(target).isEmpty());
        EXPECT_FALSE(QFileInfo::exists(temp.path() + QStringLiteral("/escape.txt")));
        EXPECT_FALSE(QFileInfo::exists(games + QStringLiteral("/escape.txt")));
    }
}

// A connection cut in the middle of a changed entry, then three seconds in
// which the host refuses every connection: the patch retries as a download
// does, goes on where the cut piece began, and never falls back.
TEST_F(PatchingProgram, RidesOutADroppedConnectionAndAnOutageWithoutFallingBack)
{
    installOneZeroZero();
    expectRidesOutADrop();
}

// Serves the announced archive from a host that cuts the first long range
// after 100 KiB and then refuses connections for three seconds: the patch
// goes on without falling back, asks for the cut range again from its start,
// and sends not much more than it planned.
void PatchingProgram::expectRidesOutADrop()
{
    QFile archiveFile(site + QStringLiteral("/builds/1.1.0/Quorbel.zip"));
    ASSERT_TRUE(archiveFile.open(QIODevice::ReadOnly));
    const QByteArray body = archiveFile.readAll();
    using Raw = NetTest::RawFileServer;
    Raw host(body.toStdString(), "\"build-1.1.0\"", Raw::Framing::length);
    Raw::Reply cut;
    cut.cutAfter = 100 * 1024;
    cut.outageAfter = Raw::Outage::refuse;
    // A changed data file's range, of which the cut leaves out more than half;
    // not the directory's read at the archive's end.
    cut.when = [size = qint64(body.size())](const NetTest::Seen &seen) {
        const auto bounds =
            QRegularExpression(QStringLiteral("^bytes=(\\d+)-(\\d+)$")).match(QString::fromStdString(seen.header("Range")));
        return bounds.hasMatch() && bounds.captured(2).toLongLong() != size - 1
               && bounds.captured(2).toLongLong() - bounds.captured(1).toLongLong() > 200 * 1024;
    };
    host.script({cut});
    std::atomic<bool> done{false};
    std::thread outage([&] {
        while (!done && host.outage() == Raw::Outage::none)
            QThread::msleep(10);
        for (int i = 0; i < 300 && !done; ++i)
            QThread::msleep(10);
        host.endOutage();
    });
    const auto stop = qScopeGuard([&] {
        done = true;
        outage.join();
    });
    setSetting(QStringLiteral("DownloadURLTemplate"),
               QStringLiteral("http://127.0.0.1:%1/builds/{version}/Quorbel.zip").arg(host.url(QStringLiteral("/")).port()));

    const LauncherRun update = launchUntil(kSettled);
    ASSERT_TRUE(update.reached) << joined(update.lines).toStdString();
    EXPECT_EQ(update.lines.last(), QStringLiteral("Phase: ready(\"Game is up to date!\")")) << joined(update.lines).toStdString();
    EXPECT_FALSE(hasLineStarting(update.lines, QStringLiteral("Patch update not possible")))
        << joined(update.lines).toStdString();
    EXPECT_TRUE(hasLineStarting(update.lines, QStringLiteral("Download interrupted (")));
    EXPECT_EQ(tree(games + QStringLiteral("/Quorbel!.app")), published(QStringLiteral("1.1.0")));
    EXPECT_EQ(installFolderEntries(), QStringList{QStringLiteral("Quorbel!.app")});
    // The cut part was asked for again, from its start.
    std::map<std::string, int> asked;
    for (const NetTest::Seen &seen : host.requests())
        ++asked[seen.header("Range")];
    std::string seenRanges;
    for (const auto &[range, times] : asked)
        seenRanges += range + " x" + std::to_string(times) + "\n";
    EXPECT_TRUE(std::any_of(asked.begin(), asked.end(), [&](const auto &range) {
        return range.second > 1 && cut.when(NetTest::Seen{"GET", "/", {{"Range", range.first}}, {}});
    })) << seenRanges;
    const qint64 planned = plannedPatchBytes(update.lines);
    ASSERT_GT(planned, 0) << joined(update.lines).toStdString();
    EXPECT_LE(double(host.bodyBytesSent()), 1.3 * double(planned)) << host.bodyBytesSent() << " sent, " << planned << " planned\n"
                                                                   << joined(update.lines).toStdString();
    std::cout << "[ measured ] patch of " << planned << " bytes, " << host.bodyBytesSent() << " sent with a cut and an outage ("
              << double(host.bodyBytesSent()) / double(planned) << "x)" << std::endl;
}

// A maker who publishes the game under another bundle name: the archive's one
// application is compared with the installed game, whatever its name.
TEST_F(PatchingProgram, PatchesABundlePublishedUnderAnotherName)
{
    installOneZeroZero();
    const QString renamed = temp.path() + QStringLiteral("/renamed");
    QDir().mkpath(renamed);
    ASSERT_TRUE(QDir().rename(bundle(QStringLiteral("renamed"), 3, 7, 10), renamed + QStringLiteral("/Game.app")));
    publish(QStringLiteral("1.1.0"), renamed + QStringLiteral("/Game.app"));

    const LauncherRun update = launchUntil(kSettled);
    ASSERT_TRUE(update.reached) << joined(update.lines).toStdString();
    EXPECT_EQ(update.lines.last(), QStringLiteral("Phase: ready(\"Game is up to date!\")")) << joined(update.lines).toStdString();
    EXPECT_FALSE(hasLineStarting(update.lines, QStringLiteral("Patch update not possible")))
        << joined(update.lines).toStdString();
    EXPECT_TRUE(hasLineStarting(update.lines, QStringLiteral("Patching 1.0.0 to 1.1.0: 6 of 16 files changed")))
        << joined(update.lines).toStdString();
    const QString folder = temp.path() + QStringLiteral("/published-renamed");
    QDir().mkpath(folder);
    ASSERT_EQ(QProcess::execute(QStringLiteral("/usr/bin/bsdtar"),
                                {QStringLiteral("-x"), QStringLiteral("-f"), site + QStringLiteral("/builds/1.1.0/Quorbel.zip"),
                                 QStringLiteral("-C"), folder}),
              0);
    EXPECT_EQ(tree(games + QStringLiteral("/Quorbel!.app")), tree(folder + QStringLiteral("/Game.app")));
    EXPECT_EQ(installFolderEntries(), QStringList{QStringLiteral("Quorbel!.app")});
}

// Real games keep most of their bytes in a few large asset files, and an
// update changes a little inside them: only the chunks around each change are
// fetched, the rest is taken from the installed file.
class ChunkPatchingProgram : public PatchingProgram
{
protected:
    static constexpr int kMiB = 1024 * 1024;
    static constexpr int kNoiseSize = 24 * kMiB;
    static constexpr int kTextSize = 12 * kMiB;
    static constexpr int kEditAt = 10 * kMiB;
    static constexpr int kInsertAt = 6 * kMiB;

    // Text that deflates to about a third: lines of numbers.
    static QByteArray text(int seed, int size)
    {
        uint32_t state = 2246822519u * uint32_t(seed + 11);
        QByteArray bytes;
        bytes.reserve(size + 64);
        char line[64];
        while (bytes.size() < size) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            bytes.append(
                line, std::snprintf(line, sizeof line, "entity %u at %u.%u\n", state % 100000, state % 977, (state >> 8) % 1000));
        }
        bytes.truncate(size);
        return bytes;
    }

    // The game with two asset archives: noise, which the tool stores as it
    // is, and text, which it deflates. `edited`: nine bytes of the noise
    // rewritten in place, a megabyte of text inserted into the middle of the
    // text.
    QString assetBundle(const QString &name, bool edited)
    {
        const QString path = bundle(name);
        QByteArray noisy = noise(40, kNoiseSize);
        QByteArray words = text(41, kTextSize);
        if (edited) {
            for (int i = 0; i < 9; ++i)
                noisy[kEditAt + i] = char(~noisy[kEditAt + i]);
            words.insert(kInsertAt, text(42, kMiB + 77));
        }
        for (const auto &[file, bytes] :
             {std::pair{QStringLiteral("assets-a.pak"), noisy}, std::pair{QStringLiteral("assets-b.pak"), words}}) {
            QFile out(path + QStringLiteral("/Contents/Resources/") + file);
            EXPECT_TRUE(out.open(QIODevice::WriteOnly));
            EXPECT_EQ(out.write(bytes), bytes.size());
        }
        return path;
    }

    QString archivePath(const QString &version) const
    {
        return site + QStringLiteral("/builds/") + version + QStringLiteral("/Quorbel.zip");
    }

    // Where the payload of the chunk table of `entry` lies in the archive of
    // `version`: walks the central directory (no ZIP64 in these archives).
    qint64 chunkTableAt(const QString &version, const QByteArray &entry) const
    {
        QFile file(archivePath(version));
        if (!file.open(QIODevice::ReadOnly))
            return -1;
        const QByteArray zip = file.readAll();
        const auto u16 = [&](qint64 at) { return qint64(uint8_t(zip[at])) | qint64(uint8_t(zip[at + 1])) << 8; };
        const auto u32 = [&](qint64 at) { return u16(at) | u16(at + 2) << 16; };
        const qint64 end = zip.lastIndexOf(QByteArray("PK\x05\x06", 4));
        if (end < 0)
            return -1;
        for (qint64 at = u32(end + 16); at < end && zip.mid(at, 4) == QByteArray("PK\x01\x02", 4);) {
            const qint64 nameLength = u16(at + 28);
            const qint64 extraLength = u16(at + 30);
            const qint64 extra = at + 46 + nameLength;
            if (zip.mid(at + 46, nameLength).endsWith(entry)) {
                for (qint64 field = extra; field + 4 <= extra + extraLength; field += 4 + u16(field + 2)) {
                    if (u16(field) == 0x4351)
                        return field + 4;
                }
                return -1;
            }
            at = extra + extraLength + u16(at + 32);
        }
        return -1;
    }

    // Overwrites bytes of the published archive of `version`.
    void patchArchive(const QString &version, qint64 at, const QByteArray &bytes)
    {
        QFile file(archivePath(version));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.seek(at));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // Body bytes nginx sent of the archive of `version`.
    qint64 sentOf(const QString &version) const
    {
        qint64 sent = 0;
        for (const QString &line : archiveRequests(version))
            sent += line.section(QLatin1Char(' '), -1).toLongLong();
        return sent;
    }

    void installAssetsOneZeroZero()
    {
        publish(QStringLiteral("1.0.0"), assetBundle(QStringLiteral("1.0.0"), false));
        ASSERT_TRUE(launchUntil(kSettled).reached);
        ASSERT_EQ(installedVersion(), QStringLiteral("1.0.0"));
        publish(QStringLiteral("1.1.0"), assetBundle(QStringLiteral("1.1.0"), true));
    }

    // The update to 1.1.0 ends with the published build installed, file for
    // file and under the launcher's own check; returns its log.
    LauncherRun expectUpdated()
    {
        LauncherRun update = launchUntil(kSettled);
        EXPECT_TRUE(update.reached) << joined(update.lines).toStdString();
        EXPECT_EQ(update.lines.value(update.lines.size() - 1), QStringLiteral("Phase: ready(\"Game is up to date!\")"))
            << joined(update.lines).toStdString();
        EXPECT_EQ(tree(games + QStringLiteral("/Quorbel!.app")), published(QStringLiteral("1.1.0")));
        EXPECT_EQ(installFolderEntries(), QStringList{QStringLiteral("Quorbel!.app")});
        verifyInstalled();
        return update;
    }
};

TEST_F(ChunkPatchingProgram, FetchesOnlyTheChangedChunksOfLargeFiles)
{
    installAssetsOneZeroZero();
    const qint64 archiveBytes = QFileInfo(archivePath(QStringLiteral("1.1.0"))).size();

    const LauncherRun update = expectUpdated();
    EXPECT_FALSE(hasLineStarting(update.lines, QStringLiteral("Patch update not possible")))
        << joined(update.lines).toStdString();
    // Info.plist, the three signature files and both asset archives changed;
    // the two archives were built from chunks.
    static const QRegularExpression patching(QStringLiteral(
        "^Patching 1\\.0\\.0 to 1\\.1\\.0: 6 of (\\d+) files changed \\(2 in chunks\\), fetching (\\d+) of (\\d+)$"));
    const auto line = std::find_if(update.lines.begin(), update.lines.end(),
                                   [](const QString &l) { return patching.match(l).hasMatch(); });
    ASSERT_NE(line, update.lines.end()) << joined(update.lines).toStdString();
    const auto match = patching.match(*line);
    EXPECT_EQ(match.captured(3).toLongLong(), archiveBytes);

    // What nginx sent is what the line planned: the chunks around the two
    // edits, neither asset archive whole (its local header was never asked
    // for), a small share of the archive.
    const qint64 sent = sentOf(QStringLiteral("1.1.0"));
    EXPECT_EQ(sent, match.captured(2).toLongLong());
    const QMap<QString, qint64> offsets = entryOffsets(QStringLiteral("1.1.0"));
    for (const QString &asset : {QStringLiteral("assets-a.pak"), QStringLiteral("assets-b.pak")}) {
        const qint64 header = offsets.value(QStringLiteral("Quorbel!.app/Contents/Resources/") + asset, -1);
        ASSERT_GE(header, 0) << asset.toStdString();
        for (const QString &request : archiveRequests(QStringLiteral("1.1.0"))) {
            const auto range = QRegularExpression(QStringLiteral("\"bytes=(\\d+)-(\\d+)\"")).match(request);
            EXPECT_FALSE(range.captured(1).toLongLong() <= header && header <= range.captured(2).toLongLong())
                << asset.toStdString() << ": " << request.toStdString();
        }
    }
    EXPECT_LT(sent, archiveBytes / 4);
    std::cout << "[ measured ] archive " << archiveBytes << " bytes, chunk patch fetched " << sent << " ("
              << 100.0 * double(sent) / double(archiveBytes) << " %)" << std::endl;
}

// The previous tool packed with bsdtar: no chunk tables, and the new launcher
// still patches such an archive entry by entry.
TEST_F(ChunkPatchingProgram, PatchesAnArchiveWithoutChunkTablesEntryByEntry)
{
    installAssetsOneZeroZero();
    const QString unpacked = temp.path() + QStringLiteral("/old-tool");
    QDir().mkpath(unpacked);
    ASSERT_EQ(QProcess::execute(QStringLiteral("/usr/bin/bsdtar"),
                                {QStringLiteral("-x"), QStringLiteral("-f"), archivePath(QStringLiteral("1.1.0")),
                                 QStringLiteral("-C"), unpacked}),
              0);
    QFile::remove(archivePath(QStringLiteral("1.1.0")));
    ASSERT_EQ(QProcess::execute(QStringLiteral("/usr/bin/bsdtar"),
                                {QStringLiteral("--format"), QStringLiteral("zip"), QStringLiteral("-c"), QStringLiteral("-f"),
                                 archivePath(QStringLiteral("1.1.0")), QStringLiteral("-C"), unpacked, QStringLiteral("--"),
                                 QStringLiteral("Quorbel!.app")}),
              0);

    const LauncherRun update = expectUpdated();
    EXPECT_FALSE(hasLineStarting(update.lines, QStringLiteral("Patch update not possible")))
        << joined(update.lines).toStdString();
    EXPECT_TRUE(hasLineStarting(update.lines, QStringLiteral("Patching 1.0.0 to 1.1.0: 6 of ")))
        << joined(update.lines).toStdString();
    EXPECT_TRUE(std::any_of(update.lines.begin(), update.lines.end(), [](const QString &l) {
        return l.contains(QStringLiteral("files changed (0 in chunks)"));
    })) << joined(update.lines).toStdString();
}

// A table that does not describe its entry is not used: that file is fetched
// whole, said once in the log, and the other is still built from chunks.
TEST_F(ChunkPatchingProgram, ATableThatDoesNotDescribeItsEntryLeavesTheFileToBeFetchedWhole)
{
    installAssetsOneZeroZero();
    const qint64 table = chunkTableAt(QStringLiteral("1.1.0"), "assets-a.pak");
    ASSERT_GT(table, 0);
    // The first chunk one byte longer, in its size and its stored size: the
    // sizes no longer add up to the entry's.
    QFile archive(archivePath(QStringLiteral("1.1.0")));
    ASSERT_TRUE(archive.open(QIODevice::ReadOnly));
    ASSERT_TRUE(archive.seek(table + 22));
    QByteArray sizes = archive.read(8);
    archive.close();
    ASSERT_EQ(sizes.left(4), sizes.mid(4)); // noise is stored as it is
    sizes[0] = sizes[4] = char(uint8_t(sizes[0]) + 1);
    patchArchive(QStringLiteral("1.1.0"), table + 22, sizes);

    const LauncherRun refused = expectUpdated();
    EXPECT_FALSE(hasLineStarting(refused.lines, QStringLiteral("Patch update not possible")))
        << joined(refused.lines).toStdString();
    EXPECT_EQ(std::count_if(refused.lines.begin(), refused.lines.end(),
                            [](const QString &l) { return l.contains(QStringLiteral("chunk table"), Qt::CaseInsensitive); }),
              1)
        << joined(refused.lines).toStdString();
    EXPECT_TRUE(hasLineStarting(refused.lines, QStringLiteral("Chunk table refused, fetching the file whole: the chunks do "
                                                              "not add up to the entry (Quorbel!.app/Contents/Resources/"
                                                              "assets-a.pak)")))
        << joined(refused.lines).toStdString();
    EXPECT_TRUE(std::any_of(refused.lines.begin(), refused.lines.end(), [](const QString &l) {
        return l.contains(QStringLiteral("files changed (1 in chunks)"));
    })) << joined(refused.lines).toStdString();
}

// A table that passes but names another digest for a chunk is caught when
// the chunk arrives: the patch is refused and the whole archive installs.
TEST_F(ChunkPatchingProgram, AChunkThatDoesNotHashAsItsTableSaysRefusesThePatch)
{
    installAssetsOneZeroZero();
    const qint64 table = chunkTableAt(QStringLiteral("1.1.0"), "assets-a.pak");
    ASSERT_GT(table, 0);
    // The digest of the chunk that holds the edit, which the installed file
    // lacks and the launcher fetches, changed in one bit.
    QFile archive(archivePath(QStringLiteral("1.1.0")));
    ASSERT_TRUE(archive.open(QIODevice::ReadOnly));
    ASSERT_TRUE(archive.seek(table));
    const QByteArray payload = archive.read(4096 * 40);
    archive.close();
    const auto u32 = [&](qint64 at) {
        return qint64(uint8_t(payload[at])) | qint64(uint8_t(payload[at + 1])) << 8 | qint64(uint8_t(payload[at + 2])) << 16
               | qint64(uint8_t(payload[at + 3])) << 24;
    };
    qint64 start = 0;
    qint64 record = 22;
    while (start + u32(record) <= kEditAt) {
        start += u32(record);
        record += 40;
    }
    patchArchive(QStringLiteral("1.1.0"), table + record + 8, QByteArray(1, char(payload[record + 8] ^ 1)));

    const LauncherRun update = expectUpdated();
    EXPECT_TRUE(hasLineStarting(update.lines,
                                QStringLiteral("Patch update not possible (a fetched chunk does not hash as its table says); "
                                               "downloading the whole archive")))
        << joined(update.lines).toStdString();
}

// A connection dropped inside a chunk's range and a host gone for a while:
// the range is asked for again, as for any part of a patch.
TEST_F(ChunkPatchingProgram, RidesOutADroppedConnectionInsideAChunk)
{
    installAssetsOneZeroZero();
    expectRidesOutADrop();
}

// A launcher built to require signed release statements: it follows an
// announcement only with a statement signed by the team, for exactly that
// version, not expired, not older than one it accepted, naming the archive
// it then gets. The statements here are signed with the openssl command
// line, so the launcher is judged against a signer other than our own tool.
class SignedReleaseProgram : public PatchingProgram
{
protected:
    void SetUp() override
    {
        PatchingProgram::SetUp();
        // The same launcher with the key its CMake option writes: a copy of
        // the program beside a copy of its resources, Info.plist amended.
        const QString root = temp.path() + QStringLiteral("/requiring");
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/bin")));
        ASSERT_EQ(QProcess::execute(QStringLiteral("/bin/cp"),
                                    {QStringLiteral("-a"), TestSupport::binaryDir() + QStringLiteral("/share"),
                                     root + QStringLiteral("/share")}),
                  0);
        ASSERT_TRUE(QFile::copy(launcherBinary, root + QStringLiteral("/bin/quorbel-launcher")));
        QFile info(root + QStringLiteral("/share/quorbel-launcher/Info.plist"));
        ASSERT_TRUE(info.open(QIODevice::ReadOnly));
        QByteArray plist = info.readAll();
        info.close();
        plist.replace("</dict>", "\t<key>QBRequireSignedReleases</key>\n\t<true/>\n</dict>");
        ASSERT_TRUE(info.open(QIODevice::WriteOnly | QIODevice::Truncate));
        info.write(plist);
        info.close();
        plainLauncher = launcherBinary;
        launcherBinary = root + QStringLiteral("/bin/quorbel-launcher");
    }

    struct Stated {
        QString version; // what the statement names; the announced one when empty
        qint64 sequence = 100;
        qint64 expiresIn = 7 * 24 * 3600; // seconds from now; negative: expired
        qint64 sizeChange = 0;
        bool otherDigest = false;
        bool editedAfterSigning = false;
        QString signer = QStringLiteral("leaf"); // of the PKI
    };

    // api/version announcing `version` with a statement made as `stated`
    // says, about the site's archive of `version`.
    void announce(const QString &version, const Stated &stated)
    {
        QFile archive(site + QStringLiteral("/builds/") + version + QStringLiteral("/Quorbel.zip"));
        ASSERT_TRUE(archive.open(QIODevice::ReadOnly));
        const QByteArray bytes = archive.readAll();
        QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
        if (stated.otherDigest)
            digest[0] = char(digest[0] ^ 1);
        const QString named = stated.version.isEmpty() ? version : stated.version;
        QByteArray text = "quorbel-release 1\nversion " + named.toUtf8() + "\narchive-size "
                          + QByteArray::number(bytes.size() + stated.sizeChange) + "\narchive-sha256 " + digest.toHex()
                          + "\nsequence " + QByteArray::number(stated.sequence) + "\nexpires "
                          + QDateTime::currentDateTimeUtc()
                                .addSecs(stated.expiresIn)
                                .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"))
                                .toLatin1()
                          + '\n';
        const QString work = temp.path() + QStringLiteral("/statement");
        QDir().mkpath(work);
        QFile textFile(work + QStringLiteral("/text"));
        ASSERT_TRUE(textFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
        textFile.write(text);
        textFile.close();
        const QString pki = TestSupport::binaryDir() + QStringLiteral("/pki/");
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("cms"), QStringLiteral("-sign"), QStringLiteral("-binary"), QStringLiteral("-md"),
                       QStringLiteral("sha256"), QStringLiteral("-in"), textFile.fileName(), QStringLiteral("-signer"),
                       pki + stated.signer + QStringLiteral(".pem"), QStringLiteral("-inkey"),
                       pki + stated.signer + QStringLiteral(".key"), QStringLiteral("-certfile"), pki + QStringLiteral("ca.pem"),
                       QStringLiteral("-outform"), QStringLiteral("DER"), QStringLiteral("-out"),
                       work + QStringLiteral("/signature")});
        ASSERT_TRUE(openssl.waitForFinished(30000));
        ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
        QFile signature(work + QStringLiteral("/signature"));
        ASSERT_TRUE(signature.open(QIODevice::ReadOnly));
        if (stated.editedAfterSigning)
            text.replace("sequence ", "sequence 9");
        QJsonObject statement{{QStringLiteral("text"), QString::fromUtf8(text)},
                              {QStringLiteral("signature"), QString::fromLatin1(signature.readAll().toBase64())}};
        writeBody(QJsonObject{{QStringLiteral("version"), version}, {QStringLiteral("statement"), statement}});
    }

    void writeBody(const QJsonObject &body)
    {
        QFile file(site + QStringLiteral("/api/version"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(body).toJson(QJsonDocument::Compact));
    }

    QByteArray body() const
    {
        QFile file(site + QStringLiteral("/api/version"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    void restoreBody(const QByteArray &bytes)
    {
        QFile file(site + QStringLiteral("/api/version"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    // 1.0.0 installed under a statement of sequence 100 (kept in
    // `oneZeroZero`, and announced again), 1.1.0 published.
    void installStatedOneZeroZero()
    {
        publish(QStringLiteral("1.0.0"), bundle(QStringLiteral("1.0.0")));
        announce(QStringLiteral("1.0.0"), {});
        oneZeroZero = body();
        const LauncherRun first = launchUntil(kSettled);
        ASSERT_EQ(installedVersion(), QStringLiteral("1.0.0")) << joined(first.lines).toStdString();
        ASSERT_TRUE(hasLineStarting(first.lines, QStringLiteral("Release statement accepted: sequence 100")))
            << joined(first.lines).toStdString();
        publish(QStringLiteral("1.1.0"), bundle(QStringLiteral("1.1.0"), 3, 7, 10));
        restoreBody(oneZeroZero);
    }

    // The update check counts as failed: the game stays as it was and
    // playable, one line names the reason, nothing of the archive is asked
    // for.
    void expectRefused(const QString &reason, const QString &installed = QStringLiteral("1.0.0"))
    {
        const int gets = int(archiveRequests(QStringLiteral("1.1.0")).size());
        const LauncherRun run = launchUntil(kSettled);
        ASSERT_TRUE(run.reached) << joined(run.lines).toStdString();
        EXPECT_EQ(run.lines.last(), QStringLiteral("Phase: ready(\"Couldn\\'t check for updates.\")"))
            << joined(run.lines).toStdString();
        EXPECT_EQ(std::count_if(run.lines.begin(), run.lines.end(),
                                [](const QString &l) { return l.startsWith(QStringLiteral("Release statement refused: ")); }),
                  1)
            << joined(run.lines).toStdString();
        EXPECT_TRUE(hasLineStarting(run.lines, QStringLiteral("Release statement refused: ") + reason))
            << joined(run.lines).toStdString();
        EXPECT_EQ(installedVersion(), installed);
        EXPECT_EQ(int(archiveRequests(QStringLiteral("1.1.0")).size()), gets);
        EXPECT_EQ(installFolderEntries(), QStringList{QStringLiteral("Quorbel!.app")});
    }

    QString plainLauncher;
    QByteArray oneZeroZero;
};

TEST_F(SignedReleaseProgram, RefusesAnnouncementsWithoutAValidStatementForThem)
{
    installStatedOneZeroZero();
    const struct {
        const char *what;
        std::function<void()> announceIt;
        QString reason;
    } cases[] = {
        {"no statement",
         [&] {
             writeBody({{QStringLiteral("version"), QStringLiteral("1.1.0")}});
         },
         QStringLiteral("missing")},
        {"a statement of another shape",
         [&] {
             writeBody(
                 {{QStringLiteral("version"), QStringLiteral("1.1.0")}, {QStringLiteral("statement"), QStringLiteral("yes")}});
         },
         QStringLiteral("malformed")},
        {"expired an hour ago", [&] { announce(QStringLiteral("1.1.0"), {.sequence = 101, .expiresIn = -3600}); },
         QStringLiteral("expired at ")},
        {"for another version", [&] { announce(QStringLiteral("1.1.0"), {.version = QStringLiteral("1.2.0"), .sequence = 101}); },
         QStringLiteral("for version 1.2.0, not 1.1.0")},
        {"changed after signing", [&] { announce(QStringLiteral("1.1.0"), {.sequence = 101, .editedAfterSigning = true}); },
         QStringLiteral("bad signature: ")},
        {"signed by the notary, not the team",
         [&] { announce(QStringLiteral("1.1.0"), {.sequence = 101, .signer = QStringLiteral("notary")}); },
         QStringLiteral("bad signature: ")},
        {"older than the one accepted", [&] { announce(QStringLiteral("1.1.0"), {.sequence = 99}); },
         QStringLiteral("older sequence 99 (100 accepted before)")},
        {"naming an archive of another size", [&] { announce(QStringLiteral("1.1.0"), {.sequence = 101, .sizeChange = 1}); },
         QStringLiteral("the server's archive has ")},
    };
    for (const auto &refused : cases) {
        SCOPED_TRACE(refused.what);
        refused.announceIt();
        expectRefused(refused.reason);
    }
}

// A genuine statement of an older release replayed by a host (rollback, or
// a freeze on last month's version) is refused once a newer one was
// accepted; the maker's own roll-back, signed with a higher sequence, is not.
TEST_F(SignedReleaseProgram, RefusesAReplayedOlderReleaseButFollowsTheMakersRollBack)
{
    installStatedOneZeroZero();
    announce(QStringLiteral("1.1.0"), {.sequence = 200});
    const LauncherRun update = launchUntil(kSettled);
    ASSERT_EQ(installedVersion(), QStringLiteral("1.1.0")) << joined(update.lines).toStdString();
    EXPECT_TRUE(hasLineStarting(update.lines, QStringLiteral("Release statement accepted: sequence 200")))
        << joined(update.lines).toStdString();

    restoreBody(oneZeroZero);
    expectRefused(QStringLiteral("older sequence 100 (200 accepted before)"), QStringLiteral("1.1.0"));

    announce(QStringLiteral("1.0.0"), {.sequence = 300});
    const LauncherRun rollBack = launchUntil(kSettled);
    EXPECT_EQ(rollBack.lines.last(), QStringLiteral("Phase: ready(\"Game is up to date!\")"))
        << joined(rollBack.lines).toStdString();
    EXPECT_EQ(installedVersion(), QStringLiteral("1.0.0"));
    EXPECT_EQ(tree(games + QStringLiteral("/Quorbel!.app")), published(QStringLiteral("1.0.0")));
}

// The archive the host serves must be the one stated, byte for byte, before
// anything of it is unpacked.
TEST_F(SignedReleaseProgram, UnpacksNothingOfAnArchiveOtherThanTheStatedOne)
{
    installStatedOneZeroZero();
    setSetting(QStringLiteral("PatchUpdates"), QStringLiteral("false"));
    announce(QStringLiteral("1.1.0"), {.sequence = 101, .otherDigest = true});
    const LauncherRun run = launchUntil(kSettled);
    ASSERT_TRUE(run.reached) << joined(run.lines).toStdString();
    EXPECT_TRUE(
        hasLineStarting(run.lines, QStringLiteral("Release statement refused: the downloaded archive is not the one it names")))
        << joined(run.lines).toStdString();
    EXPECT_EQ(run.lines.last(),
              QStringLiteral("Phase: failed(\"The download is not the release the game\\'s makers announced.\")"))
        << joined(run.lines).toStdString();
    EXPECT_FALSE(std::any_of(run.lines.begin(), run.lines.end(), [](const QString &l) {
        return l.contains(QStringLiteral("Unpacking"));
    })) << joined(run.lines).toStdString();
    EXPECT_EQ(installedVersion(), QStringLiteral("1.0.0"));
    EXPECT_EQ(installFolderEntries(), QStringList{QStringLiteral("Quorbel!.app")});

    // The same archive under its true digest installs.
    announce(QStringLiteral("1.1.0"), {.sequence = 102});
    const LauncherRun stated = launchUntil(kSettled);
    EXPECT_EQ(stated.lines.last(), QStringLiteral("Phase: ready(\"Game is up to date!\")")) << joined(stated.lines).toStdString();
    EXPECT_EQ(tree(games + QStringLiteral("/Quorbel!.app")), published(QStringLiteral("1.1.0")));
}

// The maker's tool and the launcher agree: every announcement `publish` and
// `announce --pki` make is followed, a deliberate roll-back included.
TEST_F(SignedReleaseProgram, FollowsTheStatementsTheMakersToolSigns)
{
    publish(QStringLiteral("1.0.0"), bundle(QStringLiteral("1.0.0")));
    const LauncherRun first = launchUntil(kSettled);
    EXPECT_EQ(installedVersion(), QStringLiteral("1.0.0")) << joined(first.lines).toStdString();
    publish(QStringLiteral("1.1.0"), bundle(QStringLiteral("1.1.0"), 3, 7, 10));
    const LauncherRun update = launchUntil(kSettled);
    EXPECT_EQ(update.lines.last(), QStringLiteral("Phase: ready(\"Game is up to date!\")")) << joined(update.lines).toStdString();
    EXPECT_EQ(tree(games + QStringLiteral("/Quorbel!.app")), published(QStringLiteral("1.1.0")));

    QProcess tool;
    tool.start(signTool, {QStringLiteral("announce"), site, QStringLiteral("1.0.0"), QStringLiteral("--pki"),
                          TestSupport::binaryDir() + QStringLiteral("/pki")});
    ASSERT_TRUE(tool.waitForFinished(120000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    const LauncherRun rollBack = launchUntil(kSettled);
    EXPECT_EQ(rollBack.lines.last(), QStringLiteral("Phase: ready(\"Game is up to date!\")"))
        << joined(rollBack.lines).toStdString();
    EXPECT_EQ(installedVersion(), QStringLiteral("1.0.0"));
    for (const LauncherRun *run : {&first, &update, &rollBack})
        EXPECT_TRUE(hasLineStarting(run->lines, QStringLiteral("Release statement accepted: sequence ")))
            << joined(run->lines).toStdString();
}

// A launcher built without the requirement reads "version" as it always has,
// whatever the answer carries beside it.
TEST_F(SignedReleaseProgram, ALauncherWithoutTheRequirementIgnoresStatements)
{
    launcherBinary = plainLauncher;
    publish(QStringLiteral("1.0.0"), bundle(QStringLiteral("1.0.0")));
    writeBody({{QStringLiteral("version"), QStringLiteral("1.0.0")}, {QStringLiteral("statement"), QStringLiteral("not one")}});
    const LauncherRun run = launchUntil(kSettled);
    EXPECT_EQ(run.lines.last(), QStringLiteral("Phase: ready(\"Game is up to date!\")")) << joined(run.lines).toStdString();
    EXPECT_EQ(installedVersion(), QStringLiteral("1.0.0"));
    EXPECT_FALSE(std::any_of(run.lines.begin(), run.lines.end(),
                             [](const QString &l) { return l.contains(QStringLiteral("Release statement")); }));
}

// A damaged game whose version the server still announces: found by the check at start (or,
// for what only hashing sees, with --verify), repaired by fetching only its damaged entries,
// checked and swapped in as any update.
class RepairingProgram : public PatchingProgram
{
protected:
    static constexpr const char *kExecutable = "Contents/Linux/Quorbel";

    QString game(const QString &relative) const { return games + QStringLiteral("/Quorbel!.app/") + relative; }

    void installOnly()
    {
        publish(QStringLiteral("1.0.0"), bundle(QStringLiteral("1.0.0")));
        const LauncherRun first = launchUntil(kSettled);
        ASSERT_TRUE(first.reached) << joined(first.lines).toStdString();
        ASSERT_EQ(installedVersion(), QStringLiteral("1.0.0"));
    }

    struct Run {
        QStringList lines;
        QStringList requests; // of the version's archive, this run's only
        qint64 sent = 0;
    };

    Run run(const QString &version, const QStringList &arguments = {})
    {
        const qsizetype before = archiveRequests(version).size();
        const LauncherRun launched = launchUntil(kSettled, arguments);
        EXPECT_TRUE(launched.reached) << joined(launched.lines).toStdString();
        Run out{launched.lines, archiveRequests(version).mid(before), 0};
        for (const QString &line : out.requests)
            out.sent += line.section(QLatin1Char(' '), -1).toLongLong();
        return out;
    }

    // The maker's tool with no option checks what the launcher of this build checks: its roots,
    // the team, the identifier in the seal and in Info.plist, notarization.
    void verifyAsTheLauncherDoes()
    {
        QProcess verify;
        verify.start(binary("quorbel-sign"), {QStringLiteral("verify"), games + QStringLiteral("/Quorbel!.app")});
        ASSERT_TRUE(verify.waitForFinished(60000));
        EXPECT_EQ(verify.exitCode(), 0) << verify.readAllStandardError().toStdString();
        EXPECT_TRUE(verify.readAllStandardOutput().contains("valid, as the launcher of this build checks it"));
    }

    // The run repaired 1.0.0: said what it found and what it fetched, fetched by range every
    // damaged entry and no other file's bytes, and left the published build, whole and signed.
    void expectRepaired(const Run &repair, const QStringList &damaged, const QString &damagedLine)
    {
        const std::string log = joined(repair.lines).toStdString();
        EXPECT_TRUE(repair.lines.contains(damagedLine)) << log;
        const qint64 archiveBytes = QFileInfo(site + QStringLiteral("/builds/1.0.0/Quorbel.zip")).size();
        EXPECT_TRUE(
            repair.lines.contains(QStringLiteral("Repairing 1.0.0: fetching %1 of %2").arg(repair.sent).arg(archiveBytes)))
            << log;
        EXPECT_FALSE(hasLineStarting(repair.lines, QStringLiteral("Patch update not possible"))) << log;
        EXPECT_EQ(
            phases(repair.lines),
            (QStringList{QStringLiteral("checking"), QStringLiteral("downloading"), QStringLiteral("installing(\"Installing…\")"),
                         QStringLiteral("installing(\"Unpacking…\")"), QStringLiteral("installing(\"Checking signature…\")"),
                         QStringLiteral("installing(\"Installing…\")"), QStringLiteral("ready(\"Game is up to date!\")")}))
            << log;

        static const QRegularExpression ranged(QStringLiteral("^GET \\S+ 206 \"bytes=(\\d+)-(\\d+)\" \"[^\"]*\" \\d+$"));
        QList<std::pair<qint64, qint64>> ranges;
        for (const QString &line : repair.requests) {
            const auto request = ranged.match(line);
            ASSERT_TRUE(request.hasMatch()) << line.toStdString();
            ranges.append({request.captured(1).toLongLong(), request.captured(2).toLongLong()});
        }
        const QMap<QString, qint64> offsets = entryOffsets(QStringLiteral("1.0.0"));
        ASSERT_FALSE(offsets.isEmpty());
        QStringList files{QString::fromLatin1(kExecutable)};
        for (int i = 0; i < 10; ++i)
            files.append(QStringLiteral("Contents/Resources/") + dataName(i));
        for (const QString &file : files) {
            const qint64 offset = offsets.value(QStringLiteral("Quorbel!.app/") + file, -1);
            ASSERT_GE(offset, 0) << file.toStdString();
            const bool fetched = std::any_of(ranges.begin(), ranges.end(),
                                             [&](const auto &range) { return range.first <= offset && offset <= range.second; });
            EXPECT_EQ(fetched, damaged.contains(file)) << file.toStdString();
        }
        EXPECT_EQ(installedVersion(), QStringLiteral("1.0.0"));
        EXPECT_EQ(tree(games + QStringLiteral("/Quorbel!.app")), published(QStringLiteral("1.0.0")));
        EXPECT_EQ(installFolderEntries(), QStringList{QStringLiteral("Quorbel!.app")});
        verifyAsTheLauncherDoes();
    }
};

TEST_F(RepairingProgram, FetchesOnlyTheDamagedEntriesOfTheInstalledVersion)
{
    installOnly();
    const auto data = [](int i) { return QStringLiteral("Contents/Resources/") + dataName(i); };
    struct Case {
        const char *name;
        std::function<void()> damage;
        QStringList damaged;
        QString line;
    };
    const Case cases[] = {
        {"a deleted executable",
         [&] { ASSERT_TRUE(QFile::remove(game(QString::fromLatin1(kExecutable)))); },
         {QString::fromLatin1(kExecutable)},
         QStringLiteral("Installed game damaged: 1 files (Contents/Linux/Quorbel)")},
        {"a truncated file",
         [&] { ASSERT_TRUE(QFile::resize(game(data(4)), 1000)); },
         {data(4)},
         QStringLiteral("Installed game damaged: 1 files (Contents/Resources/data-04.bin)")},
        {"a file replaced by a folder",
         [&] {
             ASSERT_TRUE(QFile::remove(game(data(5))));
             ASSERT_TRUE(QDir().mkpath(game(data(5)) + QStringLiteral("/inside")));
         },
         {data(5)},
         QStringLiteral("Installed game damaged: 1 files (Contents/Resources/data-05.bin)")},
        {"a deleted folder",
         [&] { ASSERT_TRUE(QDir(game(QStringLiteral("Contents/Resources"))).removeRecursively()); },
         {data(0), data(1), data(2), data(3), data(4), data(5), data(6), data(7), data(8), data(9)},
         QStringLiteral("Installed game damaged: 11 files (Contents/Resources/current, …)")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.damage();
        expectRepaired(run(QStringLiteral("1.0.0")), c.damaged, c.line);
    }

    // Bytes edited in place, the size kept: the check at start cannot see it, the full one can.
    QFile edited(game(data(6)));
    ASSERT_TRUE(edited.open(QIODevice::ReadWrite));
    ASSERT_EQ(edited.write("EDIT"), 4);
    edited.close();
    const Run plain = run(QStringLiteral("1.0.0"));
    EXPECT_EQ(plain.lines.last(), QStringLiteral("Phase: ready(\"Game is up to date!\")"));
    EXPECT_FALSE(hasLineStarting(plain.lines, QStringLiteral("Installed game damaged"))) << joined(plain.lines).toStdString();
    EXPECT_TRUE(plain.requests.isEmpty());
    expectRepaired(run(QStringLiteral("1.0.0"), {QStringLiteral("--verify")}), {data(6)},
                   QStringLiteral("Installed game damaged: 1 files (Contents/Resources/data-06.bin)"));

    // Healthy, a start asks for nothing but the version.
    const Run healthy = run(QStringLiteral("1.0.0"));
    EXPECT_EQ(healthy.lines.last(), QStringLiteral("Phase: ready(\"Game is up to date!\")"));
    EXPECT_TRUE(healthy.requests.isEmpty());
    EXPECT_FALSE(hasLineStarting(healthy.lines, QStringLiteral("Installed game damaged")));
}

// A newer version announced: the update mends the damage, taking the damaged file from the new
// archive even where both seals agree on it, instead of failing its check and falling back.
TEST_F(RepairingProgram, AnUpdateDoesNotTrustTheSealForADamagedFile)
{
    installOneZeroZero();
    QFile edited(game(QStringLiteral("Contents/Resources/") + dataName(1)));
    ASSERT_TRUE(edited.open(QIODevice::ReadWrite));
    ASSERT_EQ(edited.write("EDIT"), 4);
    edited.close();

    const Run update = run(QStringLiteral("1.1.0"), {QStringLiteral("--verify")});
    const std::string log = joined(update.lines).toStdString();
    EXPECT_EQ(update.lines.last(), QStringLiteral("Phase: ready(\"Game is up to date!\")")) << log;
    EXPECT_TRUE(update.lines.contains(QStringLiteral("Installed game damaged: 1 files (Contents/Resources/data-01.bin)"))) << log;
    EXPECT_FALSE(hasLineStarting(update.lines, QStringLiteral("Patch update not possible"))) << log;
    // The six files 1.1.0 changes, and the damaged one.
    EXPECT_TRUE(hasLineStarting(update.lines, QStringLiteral("Patching 1.0.0 to 1.1.0: 7 of 16 files changed"))) << log;
    EXPECT_EQ(installedVersion(), QStringLiteral("1.1.0"));
    EXPECT_EQ(tree(games + QStringLiteral("/Quorbel!.app")), published(QStringLiteral("1.1.0")));
    verifyAsTheLauncherDoes();
}

// A player (not root) whose game folder was replaced by a symlink to a folder elsewhere, and whose
// executable is a hard link to a file elsewhere: the repair reads nothing through the symlink,
// writes nothing through either, and leaves both outside things as they were.
TEST_F(RepairingProgram, WritesNothingThroughAPlantedSymlinkOrHardLink)
{
    installOnly();
    const QString outside = temp.path() + QStringLiteral("/outside");
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(QDir().rename(game(QStringLiteral("Contents/Resources")), outside + QStringLiteral("/Resources")));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/Resources"), game(QStringLiteral("Contents/Resources"))));
    const QString precious = outside + QStringLiteral("/precious.bin");
    {
        QFile file(precious);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("precious, and not the game's executable");
    }
    ASSERT_TRUE(QFile::remove(game(QString::fromLatin1(kExecutable))));
    ASSERT_EQ(
        ::link(QFile::encodeName(precious).constData(), QFile::encodeName(game(QString::fromLatin1(kExecutable))).constData()),
        0);
    const QMap<QString, QString> before = tree(outside);
    // The launcher from a copy the user can reach, wherever the build tree lies.
    const QString copy = temp.path() + QStringLiteral("/quorbel-launcher");
    ASSERT_TRUE(QFile::copy(launcherBinary, copy));
    launcherBinary = copy;
    TestSupport::giveToUser(temp.path(), "nobody");
    TestSupport::giveToUser(runtime.path(), "nobody");
    asUser = "65534";
    if (::geteuid() == 0)
        std::cout << "[ as user  ] the launcher runs as nobody (uid 65534)" << std::endl;

    QStringList damaged{QString::fromLatin1(kExecutable)};
    for (int i = 0; i < 10; ++i)
        damaged.append(QStringLiteral("Contents/Resources/") + dataName(i));
    expectRepaired(run(QStringLiteral("1.0.0")), damaged,
                   QStringLiteral("Installed game damaged: 12 files (Contents/Linux/Quorbel, …)"));
    EXPECT_EQ(tree(outside), before);
    EXPECT_EQ(QFileInfo(precious).size(), qint64(sizeof "precious, and not the game's executable" - 1));
    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(precious).constData(), &info), 0);
    EXPECT_EQ(info.st_nlink, 1u);
    EXPECT_FALSE(QFileInfo(game(QStringLiteral("Contents/Resources"))).isSymLink());
}

} // namespace
