#include "QuorbelLauncher/Model/LauncherModel.h"

#include "Platform/CodeSigning/CodeSigning.h"
#include "Platform/Errors/PlatformError.h"
#include "Platform/FileSystem/DirectoryLock.h"
#include "Platform/FileSystem/FileSystem.h"
#include "QuorbelLauncher/Core/ByteCount.h"
#include "QuorbelLauncher/Update/Downloader.h"
#include "QuorbelLauncher/Core/GameVersion.h"
#include "QuorbelLauncher/Core/LauncherConfig.h"
#include "QuorbelLauncher/Core/LauncherError.h"
#include "QuorbelLauncher/Core/Log.h"
#include "QuorbelLauncher/Update/ReleaseClient.h"
#include "QuorbelLauncher/Update/PatchUpdate.h"
#include "QuorbelLauncher/Update/RangePlan.h"
#include "QuorbelLauncher/Update/RemoteDirectory.h"
#include "QuorbelLauncher/Update/ResumeStore.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPointer>
#include <QThread>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>

#include <chrono>
#include <coroutine>
#include <exception>
#include <filesystem>
#include <limits>
#include <system_error>

using namespace std::chrono_literals;

namespace {

// Resumes the awaiting coroutine as a new piece of work posted to the main
// thread's queue. Work is run in posting order, so everything posted before
// this (progress and status reports of a download or an installation that has
// just ended) is applied before the coroutine goes on.
//
// Posted to the application object rather than to the model's state, because
// the coroutine it resumes may release the last hold on that state.
struct NextTurn {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) const
    {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [waiting] { waiting.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

// How a caught error reads in the log and to the player.
struct Caught {
    QString text;
    QString description;
    bool isLauncherError = false;
};

Caught describe(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const LauncherError &launcherError) {
        return {launcherError.text(), launcherError.errorDescription(), true};
    } catch (const std::exception &other) {
        return {errorText(other), errorDescription(other), false};
    } catch (...) {
        return {QStringLiteral("UnknownError(\"an error of unknown type\")"), QStringLiteral("An unknown error occurred."),
                false};
    }
}

std::filesystem::path fsPath(const QString &path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

// A URL as the log shows it. A password in a configured URL is the server's
// secret, not the log's.
QString logForm(const QUrl &url)
{
    return url.toString(QUrl::FullyEncoded | QUrl::RemovePassword);
}

constexpr auto kLockRetryInterval = 250ms;
constexpr auto kQuitDelay = 500ms;

} // namespace

// The model's state and its jobs. A separate object so that a job that has
// begun can hold the state for as long as it runs, even should the QObject
// facade be destroyed meanwhile; it is also the context that reports from the
// download and installation threads are posted to, so reports still queued
// when it goes away are dropped with it.
class LauncherModel::Core : public QObject, public std::enable_shared_from_this<LauncherModel::Core>
{
public:
    explicit Core(LauncherModel *owner) : m_owner(owner), m_installer(LauncherConfig::installDirectory()) {}

    const LauncherPhase &phase() const { return m_phase; }
    const std::optional<QString> &installedVersion() const { return m_installedVersion; }
    const GameInstaller &installer() const { return m_installer; }
    bool hasWork() const { return m_work; }

    void start();
    void play();
    Downloader::Progress progressReporter();

private:
    static QCoro::Task<> updateJob(QPointer<LauncherModel> model);
    static QCoro::Task<> gameStart(std::shared_ptr<Core> core);

    QCoro::Task<> checkForUpdates();
    QCoro::Task<> waitForLock(DirectoryLock &lock);
    bool isInstalled(const QString &serverVersion) const;
    QCoro::Task<> install(QString version);
    std::optional<int64_t> spaceNeededIfShort(const GameRelease &release, int64_t onDisk) const;
    QCoro::Task<> download(GameRelease release, QString version, QString archive, std::optional<Http::ResumeData> saved);
    QCoro::Task<> runInstallation(QString archive, QString version);
    QCoro::Task<std::optional<QString>> patch(GameRelease release, QString version, QString archive);
    QCoro::Task<> launchGame();

    void setPhase(LauncherPhase next);
    void setInstalledVersion(std::optional<QString> version);

    QPointer<LauncherModel> m_owner;
    LauncherPhase m_phase;
    std::optional<QString> m_installedVersion;
    const GameInstaller m_installer;
    bool m_work = false;
};

void LauncherModel::Core::setPhase(LauncherPhase next)
{
    // Progress within one download is not worth a line; its start is.
    const bool progressOnly = m_phase.is<LauncherPhase::Downloading>() && next.is<LauncherPhase::Downloading>();
    m_phase = std::move(next);
    if (!progressOnly)
        Log::info(QStringLiteral("Phase: ") + m_phase.text());
    if (m_owner)
        emit m_owner->changed();
}

void LauncherModel::Core::setInstalledVersion(std::optional<QString> version)
{
    m_installedVersion = std::move(version);
    if (m_owner)
        emit m_owner->changed();
}

void LauncherModel::Core::start()
{
    if (m_work)
        return;
    m_work = true;
    // Detached: the job owns its own frame and clears m_work when it ends.
    updateJob(m_owner);
}

QCoro::Task<> LauncherModel::Core::updateJob(QPointer<LauncherModel> model)
{
    // The job begins after the event that started it has been handled, and
    // holds the model only weakly until then.
    co_await NextTurn{};
    if (!model)
        co_return;
    const std::shared_ptr<Core> core = model->m_core;
    std::exception_ptr unexpected;
    try {
        co_await core->checkForUpdates();
    } catch (...) {
        // The check reports its failures in the phase; this is only a guard
        // so that an error nobody foresaw cannot leave RETRY dead.
        unexpected = std::current_exception();
    }
    if (unexpected) {
        const Caught caught = describe(unexpected);
        Log::info(QStringLiteral("Update failed: ") + caught.text);
        core->setPhase(LauncherPhase::failed(
            caught.isLauncherError ? caught.description : QStringLiteral("The download failed: ") + caught.description));
    }
    core->m_work = false;
}

QCoro::Task<> LauncherModel::Core::checkForUpdates()
{
    setPhase(LauncherPhase::checking());

    // Two launchers on one install directory must never install at once: the
    // leftover sweep of one would delete the other's archive and staging
    // folder. The second one waits here, in checking, until the first is done,
    // and then finds the game as the first left it. Locking the directory
    // itself needs the directory; creating it early changes nothing a player
    // can see. A folder that cannot be created or locked is used unlocked, and
    // the steps below fail on it as they would anyway.
    {
        std::error_code ignored;
        std::filesystem::create_directories(fsPath(m_installer.installDirectory()), ignored);
    }
    DirectoryLock lock(m_installer.installDirectory());
    co_await waitForLock(lock);

    m_installer.removeLeftovers();
    setInstalledVersion(m_installer.installedVersion());
    Log::info(QStringLiteral("Installed version: ") + m_installedVersion.value_or(QStringLiteral("none")) + QStringLiteral(" at ")
              + m_installer.gameBundlePath());

    const QString urlText = LauncherConfig::versionURL();
    const QUrl url(urlText, QUrl::StrictMode);
    if (!url.isValid()) {
        setPhase(LauncherPhase::failed(QStringLiteral("The game server address is invalid.")));
        co_return;
    }

    QString serverVersion;
    std::exception_ptr failure;
    try {
        serverVersion = co_await ReleaseClient::fetchServerVersion(url);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        Log::info(QStringLiteral("Version request to ") + logForm(url) + QStringLiteral(" failed: ") + describe(failure).text);
        if (m_installedVersion)
            setPhase(LauncherPhase::ready(QStringLiteral("Couldn't check for updates.")));
        else
            setPhase(
                LauncherPhase::failed(QStringLiteral("Couldn't reach the game server. Check your connection and try again.")));
        co_return;
    }
    Log::info(QStringLiteral("Server version: ") + serverVersion);
    // A download of another version will never be continued.
    ResumeStore(m_installer.installDirectory()).removeStale(serverVersion);

    if (isInstalled(serverVersion)) {
        setPhase(LauncherPhase::ready(QStringLiteral("Game is up to date!")));
        co_return;
    }
    co_await install(serverVersion);
}

QCoro::Task<> LauncherModel::Core::waitForLock(DirectoryLock &lock)
{
    bool toldWaiting = false;
    while (lock.tryLock() == DirectoryLock::Outcome::busy) {
        if (!toldWaiting) {
            Log::info(QStringLiteral("Waiting for another launcher to finish with ") + m_installer.installDirectory());
            toldWaiting = true;
        }
        co_await QCoro::sleepFor(kLockRetryInterval);
    }
}

// The launcher follows the server in either direction; only sameness counts.
bool LauncherModel::Core::isInstalled(const QString &serverVersion) const
{
    if (!m_installedVersion)
        return false;
    const std::optional<GameVersion> installed = GameVersion::parse(*m_installedVersion);
    const std::optional<GameVersion> current = GameVersion::parse(serverVersion);
    return installed && current && *installed == *current;
}

QCoro::Task<> LauncherModel::Core::install(QString version)
{
    const std::optional<QString> urlTemplate = LauncherConfig::downloadURLTemplate();
    if (!urlTemplate) {
        Log::info(QStringLiteral("No download URL template configured"));
        setPhase(LauncherPhase::failed(QStringLiteral("Downloads are not configured in this launcher build.")));
        co_return;
    }
    if (m_installer.isGameRunning()) {
        setPhase(LauncherPhase::failed(QStringLiteral("Close Quorbel! to install version ") + version + QLatin1Char('.')));
        co_return;
    }

    // The server's version passed GameVersion's check, so it holds no path
    // separator: the archive stays inside the install directory.
    const QString archive = m_installer.installDirectory() + QStringLiteral("/.download-") + version + QStringLiteral(".zip");

    std::exception_ptr failure;
    try {
        const GameRelease release = co_await ReleaseClient::release(version, *urlTemplate);
        // What an earlier run of this same build left on disk, if it is
        // still good.
        const ResumeStore store(m_installer.installDirectory());
        std::optional<Http::ResumeData> saved = store.load(version, release.downloadURL, release.size);
        const int64_t onDisk = saved ? saved->bytes : 0;

        if (const std::optional<int64_t> required = spaceNeededIfShort(release, onDisk)) {
            setPhase(LauncherPhase::failed(QStringLiteral("Not enough disk space. The update needs about ")
                                           + formatByteCount(*required) + QStringLiteral(" free.")));
            co_return;
        }

        FileSystem::createDirectory(m_installer.installDirectory());
        // A download of this build that an earlier run began is continued
        // rather than patched over.
        if (m_installedVersion && !saved && LauncherConfig::patchUpdates()) {
            const std::optional<QString> refused = co_await patch(release, version, archive);
            if (!refused)
                co_return;
            Log::info(QStringLiteral("Patch update not possible (") + *refused
                      + QStringLiteral("); downloading the whole archive"));
        }
        Log::info(QStringLiteral("Downloading ") + logForm(release.downloadURL));
        if (saved)
            Log::info(QStringLiteral("Resuming the download of ") + version + QStringLiteral(" at ")
                      + QString::number(saved->bytes) + QStringLiteral(" of ") + QString::number(saved->total));
        setPhase(LauncherPhase::downloading(onDisk, release.size.value_or(saved ? saved->total : 0)));
        co_await download(release, version, archive, std::move(saved));
        // The finished archive has left the store; the record names nothing.
        store.removeAll();

        setPhase(LauncherPhase::installing(QStringLiteral("Installing…")));
        co_await runInstallation(archive, version);

        setInstalledVersion(m_installer.installedVersion());
        Log::info(QStringLiteral("Installed version ") + m_installedVersion.value_or(QStringLiteral("?")));
        setPhase(LauncherPhase::ready(QStringLiteral("Game is up to date!")));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;

    std::error_code ignored;
    std::filesystem::remove(fsPath(archive), ignored);
    const Caught caught = describe(failure);
    Log::info(QStringLiteral("Update failed: ") + caught.text);
    setPhase(LauncherPhase::failed(caught.isLauncherError ? caught.description
                                                          : QStringLiteral("The download failed: ") + caught.description));
}

// The space the update still needs, when the disk has less free; nothing
// when it fits or the size of either is unknown. The `onDisk` bytes of this
// build that an earlier run downloaded take no more space.
std::optional<int64_t> LauncherModel::Core::spaceNeededIfShort(const GameRelease &release, int64_t onDisk) const
{
    if (!release.size)
        return std::nullopt;
    const std::optional<int64_t> available = m_installer.availableDiskSpace();
    if (!available)
        return std::nullopt;
    // A size whose four-fold does not fit in 64 bits fits on no disk.
    int64_t required = 0;
    const bool representable = !__builtin_mul_overflow(*release.size, int64_t(4), &required);
    if (!representable)
        required = std::numeric_limits<int64_t>::max();
    else
        required -= onDisk;
    if (!representable || *available < required)
        return required;
    return std::nullopt;
}

QCoro::Task<> LauncherModel::Core::download(GameRelease release, QString version, QString archive,
                                            std::optional<Http::ResumeData> saved)
{
    std::exception_ptr downloadError;
    {
        Downloader downloader;
        // The download is kept across restarts of the launcher as long as
        // the server announces this same build.
        const ResumeStore store(m_installer.installDirectory());
        const QUrl source = release.downloadURL;
        downloader.keepAcrossRestarts(Downloader::Keeping{
            ResumeStore::partialPrefix(version), std::move(saved),
            [store, version, source](const Http::ResumeData &data) { return store.save(version, source, data); },
            [store] { store.forgetRecord(); }});
        try {
            co_await downloader.download(release.downloadURL, archive, release.size, progressReporter());
        } catch (...) {
            downloadError = std::current_exception();
        }
        // We are resumed from inside the downloader's own completion
        // callback; it is let go only after that has unwound.
        co_await NextTurn{};
    }
    if (downloadError)
        std::rethrow_exception(downloadError);
}

Downloader::Progress LauncherModel::Core::progressReporter()
{
    // Called on the download's own thread. Each report becomes one piece of
    // main-thread work, which drops it if the flow has moved on meanwhile.
    return [this](int64_t received, int64_t total) {
        QMetaObject::invokeMethod(
            this,
            [this, received, total] {
                if (m_phase.is<LauncherPhase::Downloading>())
                    setPhase(LauncherPhase::downloading(received, total));
            },
            Qt::QueuedConnection);
    };
}

// Fetches only what changed since the installed build and installs the
// result. Nothing when the new build is in place; the reason when the patch
// stopped before the swap, which leaves the installed game as it was. A
// failure of the swap itself is thrown, as for a whole download.
QCoro::Task<std::optional<QString>> LauncherModel::Core::patch(GameRelease release, QString version, QString archive)
{
    const QUrl source = release.downloadURL;
    const int64_t archiveSize = release.size.value_or(0);
    auto read = co_await RemoteDirectory::read(source, archiveSize);
    if (auto *why = std::get_if<QString>(&read))
        co_return *why;
    const auto directory = std::make_shared<const RemoteDirectory::Directory>(
        std::move(std::get<RemoteDirectory::Directory>(read)));

    const auto removeArchive = [archive] {
        std::error_code ignored;
        std::filesystem::remove(fsPath(archive), ignored);
    };
    std::exception_ptr failure;
    bool swapBegun = false;
    try {
        const QString installDirectory = m_installer.installDirectory();
        const QString bundleName = QFileInfo(m_installer.gameBundlePath()).fileName();
        // The new build's seal first: with it, the comparison needs the
        // installed seal and no installed file's bytes. Without it, each
        // installed file is read for its CRC-32.
        std::optional<RangePlan::Range> sealRange;
        QByteArray sealBytes;
        std::optional<QByteArray> newSeal;
        if (const std::optional<size_t> seal = PatchUpdate::sealEntry(directory->entries, bundleName)) {
            sealRange = RangePlan::plan(directory->entries, directory->location, {*seal}).ranges.at(0);
            auto part = co_await RemoteDirectory::fetchPart(source, archiveSize, sealRange->first, sealRange->size(),
                                                            directory->validator);
            if (auto *why = std::get_if<QString>(&part))
                throw PatchUpdate::Refused(*why);
            sealBytes = std::get<QByteArray>(std::move(part));
            auto contents = ZipDirectory::entryContents(sealBytes, sealRange->first, directory->entries[*seal],
                                                        CodeSigning::maxSealSize);
            if (auto *text = std::get_if<QByteArray>(&contents))
                newSeal = std::move(*text);
        }
        QFuture<PatchUpdate::Changes> compared = QtConcurrent::run([installDirectory, bundleName, directory, newSeal] {
            return PatchUpdate::compare(installDirectory, bundleName, directory->entries, newSeal);
        });
        const PatchUpdate::Changes changes = co_await compared;
        co_await NextTurn{};
        RangePlan::Plan plan = RangePlan::plan(directory->entries, directory->location, changes.changed);
        std::vector<RangePlan::Range> fetched = plan.ranges;
        int64_t received = 0;
        if (sealRange) {
            plan = RangePlan::without(plan, *sealRange);
            fetched.push_back(*sealRange);
            received = sealRange->size();
        }
        const int64_t toFetch = received + plan.bytes;

        Log::info(QStringLiteral("Downloading ") + logForm(source));
        Log::info(QStringLiteral("Patching ") + m_installedVersion.value_or(QStringLiteral("?")) + QStringLiteral(" to ")
                  + version + QStringLiteral(": ") + QString::number(changes.changed.size()) + QStringLiteral(" of ")
                  + QString::number(changes.files) + QStringLiteral(" files changed, fetching ") + QString::number(toFetch)
                  + QStringLiteral(" of ") + QString::number(archiveSize));
        setPhase(LauncherPhase::downloading(received, toFetch));
        PatchUpdate::writeSkeleton(archive, *directory, archiveSize, fetched);
        if (sealRange)
            PatchUpdate::writePart(archive, sealRange->first, sealBytes);
        // Pieces of a few MiB: a bounded amount in memory, and progress the
        // player can see.
        constexpr int64_t kPiece = 4 * 1024 * 1024;
        for (const RangePlan::Range &range : plan.ranges) {
            for (int64_t first = range.first; first < range.end; first += kPiece) {
                const int64_t count = std::min(kPiece, range.end - first);
                auto part = co_await RemoteDirectory::fetchPart(source, archiveSize, first, count, directory->validator);
                if (auto *why = std::get_if<QString>(&part))
                    throw PatchUpdate::Refused(*why);
                PatchUpdate::writePart(archive, first, std::get<QByteArray>(part));
                received += count;
                setPhase(LauncherPhase::downloading(received, toFetch));
            }
        }

        setPhase(LauncherPhase::installing(QStringLiteral("Installing…")));
        auto report = [this](const QString &text) {
            QMetaObject::invokeMethod(
                this, [this, text] { setPhase(LauncherPhase::installing(text)); }, Qt::QueuedConnection);
        };
        const std::vector<size_t> changed = changes.changed;
        QFuture<std::exception_ptr> done = QtConcurrent::run(
            [installer = m_installer, directory, archive, version, report, changed, &swapBegun]() -> std::exception_ptr {
                try {
                    installer.installStaged(
                        version, report,
                        [&](const QString &staging) {
                            PatchUpdate::fillStaging(staging, installer.installDirectory(), archive, directory->entries, changed);
                        },
                        &swapBegun);
                } catch (...) {
                    return std::current_exception();
                }
                return {};
            });
        const std::exception_ptr error = co_await done;
        co_await NextTurn{};
        if (error)
            std::rethrow_exception(error);
    } catch (...) {
        failure = std::current_exception();
    }
    removeArchive();
    if (failure && swapBegun)
        std::rethrow_exception(failure);
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const PatchUpdate::Refused &refused) {
            co_return refused.reason();
        } catch (...) {
            co_return describe(std::current_exception()).description;
        }
    }
    setInstalledVersion(m_installer.installedVersion());
    Log::info(QStringLiteral("Installed version ") + m_installedVersion.value_or(QStringLiteral("?")));
    setPhase(LauncherPhase::ready(QStringLiteral("Game is up to date!")));
    co_return std::nullopt;
}

QCoro::Task<> LauncherModel::Core::runInstallation(QString archive, QString version)
{
    // The installation blocks on the unpacking tool and the signature check,
    // so it runs on a pool thread; its status texts come back to the main
    // thread in the order they were sent, whatever the phase by then. The pool
    // is the global one, which the application waits for when it ends, so
    // quitting mid-install still leaves a whole game behind.
    auto report = [this](const QString &text) {
        QMetaObject::invokeMethod(
            this, [this, text] { setPhase(LauncherPhase::installing(text)); }, Qt::QueuedConnection);
    };
    QFuture<std::exception_ptr> done = QtConcurrent::run(
        [installer = m_installer, archive, version, report]() -> std::exception_ptr {
            QThread *thread = QThread::currentThread();
            const QThread::Priority previous = thread->priority();
            thread->setPriority(QThread::HighPriority);
            std::exception_ptr error;
            try {
                installer.install(archive, version, report);
            } catch (...) {
                error = std::current_exception();
            }
            // Pool threads are reused; give the next task the usual priority.
            thread->setPriority(previous == QThread::InheritPriority ? QThread::NormalPriority : previous);
            return error;
        });
    const std::exception_ptr error = co_await done;
    co_await NextTurn{};
    if (error)
        std::rethrow_exception(error);
}

void LauncherModel::Core::play()
{
    if (!m_phase.is<LauncherPhase::Ready>())
        return;
    setPhase(LauncherPhase::launching());
    gameStart(shared_from_this());
}

QCoro::Task<> LauncherModel::Core::gameStart(std::shared_ptr<Core> core)
{
    // Not an update job: it holds the model's state until it ends but does not
    // keep start() from running.
    co_await NextTurn{};
    co_await core->launchGame();
}

QCoro::Task<> LauncherModel::Core::launchGame()
{
    std::exception_ptr failure;
    try {
        co_await m_installer.launch();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const Caught caught = describe(failure);
        Log::info(QStringLiteral("Launch failed: ") + caught.text);
        setPhase(LauncherPhase::failed(QStringLiteral("The game could not be started: ") + caught.description));
        co_return;
    }
    Log::info(QStringLiteral("Launched ") + m_installer.gameBundlePath());
    co_await QCoro::sleepFor(kQuitDelay);
    if (m_owner)
        emit m_owner->terminationRequested();
}

// ---- LauncherModel

LauncherModel::LauncherModel(QObject *parent) : QObject(parent), m_core(std::make_shared<Core>(this)) {}

LauncherModel::~LauncherModel() = default;

const LauncherPhase &LauncherModel::phase() const
{
    return m_core->phase();
}

const std::optional<QString> &LauncherModel::installedVersion() const
{
    return m_core->installedVersion();
}

const GameInstaller &LauncherModel::installer() const
{
    return m_core->installer();
}

bool LauncherModel::hasWork() const
{
    return m_core->hasWork();
}

void LauncherModel::start()
{
    m_core->start();
}

void LauncherModel::play()
{
    m_core->play();
}

std::function<void(int64_t, int64_t)> LauncherModel::progressReporter() const
{
    return m_core->progressReporter();
}
