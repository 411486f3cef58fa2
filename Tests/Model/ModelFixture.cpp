#include "Model/ModelFixture.h"

#include "BuildConfig.h"
#include "Install/InstallFixtures.h"
#include "Platform/FileSystem/BackgroundRemoval.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

namespace ModelFixture {

void writeSettings(const QMap<QString, QString> &values)
{
    const QString folder = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + QLatin1Char('/')
                           + QString::fromUtf8(Build::launcherBundleIdentifier);
    const QString path = folder + QStringLiteral("/defaults.ini");
    QDir().mkpath(folder);
    QFile::remove(path);
    QSettings settings(path, QSettings::IniFormat);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        settings.setValue(it.key(), it.value());
    settings.sync();
    ASSERT_EQ(settings.status(), QSettings::NoError);
}

void makeInstalledGame(const QString &bundlePath, const std::optional<QString> &version, bool runnable)
{
    InstallFixtures::BundleSpec spec;
    spec.version = version;
    InstallFixtures::makeBundle(bundlePath, spec);
    if (runnable) {
        // cat waits on its open standard input for as long as the test wants.
        const QString executable = bundlePath + QStringLiteral("/Contents/Linux/") + spec.executable;
        QFile::remove(executable);
        ASSERT_TRUE(QFile::copy(QStringLiteral("/usr/bin/cat"), executable));
    }
}

QByteArray signedGameArchive(const QString &version)
{
    // Signing takes a moment; each version's archive is made once per run.
    static QMap<QString, QByteArray> made;
    if (made.contains(version))
        return made.value(version);
    QTemporaryDir work;
    const QString bundle = work.filePath(QStringLiteral("Quorbel!.app"));
    InstallFixtures::BundleSpec spec;
    spec.version = version;
    spec.payload = "game data of version " + version.toUtf8();
    InstallFixtures::makeBundle(bundle, spec);
    InstallFixtures::signAndNotarize(bundle);
    const QString zip = work.filePath(QStringLiteral("game.zip"));
    InstallFixtures::packBundle(bundle, zip);
    made.insert(version, InstallFixtures::readFile(zip));
    return made.value(version);
}

std::vector<pid_t> processesIn(const QString &bundlePath)
{
    std::vector<pid_t> found;
    const QString prefix = QFileInfo(bundlePath).canonicalFilePath() + QLatin1Char('/');
    if (prefix.size() < 2)
        return found;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code linkError;
        const auto target = std::filesystem::read_symlink(entry.path() / "exe", linkError);
        if (!linkError && QFile::decodeName(target.c_str()).startsWith(prefix))
            found.push_back(pid_t(std::stol(name)));
    }
    return found;
}

PhaseRecorder::PhaseRecorder(LauncherModel &model)
{
    m_phases.push_back(model.phase());
    QObject::connect(&model, &LauncherModel::changed, &model, [this, &model] {
        if (m_phases.empty() || !(m_phases.back() == model.phase()))
            m_phases.push_back(model.phase());
    });
}

std::vector<QString> PhaseRecorder::texts() const
{
    std::vector<QString> result;
    for (const LauncherPhase &phase : m_phases)
        result.push_back(phase.text());
    return result;
}

void ModelTest::SetUp()
{
    ASSERT_TRUE(m_root.isValid());
    m_log = std::make_unique<StderrCapture>();
}

void ModelTest::TearDown()
{
    m_log.reset();
}

void ModelTest::configure(bool withTemplate)
{
    // These tests follow the whole-archive path step by step; patch updates
    // are exercised against nginx by the end-to-end tests.
    QMap<QString, QString> values{{QStringLiteral("InstallDirectory"), installDir()},
                                  {QStringLiteral("VersionURL"), m_server.versionUrl()},
                                  {QStringLiteral("PatchUpdates"), QStringLiteral("false")}};
    if (withTemplate)
        values.insert(QStringLiteral("DownloadURLTemplate"), m_server.downloadTemplate());
    writeSettings(values);
}

QStringList ModelTest::installEntries() const
{
    // The folder as the launcher leaves it: a previous build still being
    // removed after an update is gone at its exit.
    BackgroundRemoval::waitForAll();
    return InstallFixtures::entries(installDir());
}

void ModelTest::runCheck(LauncherModel &model, std::chrono::milliseconds limit)
{
    model.start();
    ASSERT_TRUE(model.hasWork());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !model.hasWork(); }, limit)) << "update job did not end";
    // The previous build goes after the job has ended; what the tests look at
    // is the folder once it is gone, as the launcher leaves it at its exit.
    BackgroundRemoval::waitForAll();
}

} // namespace ModelFixture
