// The whole program against a release site served by nginx: the real quorbel-launcher binary on
// the offscreen platform, from no game to an update and a refused tampered build, read through its
// log on standard error.
#include "Support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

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
    explicit StaticSite(const QString &root, const QString &work)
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
                                  "http {\n access_log off;\n client_body_temp_path %1/tmp;\n proxy_temp_path %1/tmp;\n"
                                  " fastcgi_temp_path %1/tmp;\n uwsgi_temp_path %1/tmp;\n scgi_temp_path %1/tmp;\n"
                                  " default_type application/octet-stream;\n"
                                  " server {\n  listen 127.0.0.1:%2;\n  root %3;\n"
                                  "  location = /api/version { default_type application/json; }\n }\n}\n")
                       .arg(work, QString::number(port), root)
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
    int port = 0;

private:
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
        nginx = std::make_unique<StaticSite>(site, temp.path() + QStringLiteral("/nginx"));
        ASSERT_GT(nginx->port, 0);
        QSettings settings(temp.path() + QStringLiteral("/config/com.quorbel.launcher/defaults.ini"), QSettings::IniFormat);
        settings.setValue(QStringLiteral("VersionURL"), nginx->url(QStringLiteral("/api/version")));
        settings.setValue(QStringLiteral("DownloadURLTemplate"), nginx->url(QStringLiteral("/builds/{version}/Quorbel.zip")));
        settings.setValue(QStringLiteral("InstallDirectory"), games);
        settings.sync();
        ASSERT_EQ(settings.status(), QSettings::NoError);
    }

    void publish(const QString &version)
    {
        QProcess tool;
        tool.start(signTool,
                   {QStringLiteral("publish"), QStringLiteral("--pki"), TestSupport::binaryDir() + QStringLiteral("/pki"),
                    TestSupport::binaryDir() + QStringLiteral("/demo/Quorbel!.app"), site, QStringLiteral("--version"), version});
        ASSERT_TRUE(tool.waitForFinished(120000));
        ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    }

    // Starts the launcher's window on the offscreen platform, reads its log until a line matches
    // `last`, then closes it. Nothing is clicked: the update check starts when the window shows.
    LauncherRun launchUntil(const QRegularExpression &last)
    {
        QProcess launcher;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), temp.path() + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), temp.path() + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), temp.path() + QStringLiteral("/state"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        launcher.setProcessEnvironment(env);
        launcher.start(launcherBinary, {});
        EXPECT_TRUE(launcher.waitForStarted());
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

    QString logFile() const { return temp.path() + QStringLiteral("/state/com.quorbel.launcher/launcher.log"); }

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
        QStringLiteral("usr/share/quorbel-launcher/Fonts/tomorrow-latin-300-normal.ttf"),
        QStringLiteral("usr/share/quorbel-launcher/Fonts/tomorrow-latin-800-italic.ttf"),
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
    // Dependencies: the libraries dpkg-shlibdeps found, and the tool run at run time.
    for (const char *package : {"quorbel-launcher", "quorbel-sign"}) {
        QProcess field;
        field.start(QStringLiteral("dpkg-deb"), {QStringLiteral("--field"), debianPackage(package), QStringLiteral("Depends")});
        ASSERT_TRUE(field.waitForFinished(60000));
        const QStringList depends = QString::fromUtf8(field.readAllStandardOutput()).trimmed().split(QStringLiteral(", "));
        EXPECT_TRUE(depends.contains(QStringLiteral("libarchive-tools"))) << package << ": " << depends.join(',').toStdString();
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

} // namespace
