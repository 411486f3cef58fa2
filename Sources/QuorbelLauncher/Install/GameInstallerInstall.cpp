// Installing a downloaded archive, the signature check, the tool runner and
// the game's start: everything that changes the install directory or hands
// work to another program.
#include "QuorbelLauncher/Install/GameInstaller.h"

#include "BuildConfig.h"
#include "Platform/Archive/ZipUnpacker.h"
#include "Platform/CodeSigning/CodeSigning.h"
#include "Platform/FileSystem/BackgroundRemoval.h"
#include "Platform/Errors/PlatformError.h"
#include "Platform/FileSystem/FileSystem.h"
#include "Platform/FileSystem/FileSystemFlusher.h"
#include "Platform/Process/Process.h"
#include "Platform/Workspace/OpenApplication.h"
#include "QuorbelLauncher/Install/InstallSteps.h"
#include "QuorbelLauncher/Core/PlayerText.h"
#include "QuorbelLauncher/Core/GameVersion.h"
#include "QuorbelLauncher/Core/InstallLayout.h"
#include "QuorbelLauncher/Core/LauncherError.h"
#include "QuorbelLauncher/Core/Log.h"
#include "QuorbelLauncher/Install/TrustAnchors.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QUuid>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

void (*InstallSteps::testing::stepHook)(Step) = nullptr;
bool InstallSteps::testing::forceTwoRenames = false;

namespace {

const QString kUnpackingFailed = PlayerText::english(PlayerText::unpackingFailed);
const QString kNotOneApplication = PlayerText::english(PlayerText::notOneApplication);
const QString kNotTheGame = PlayerText::english(PlayerText::notTheGame);
const QString kCannotRead = PlayerText::english(PlayerText::cannotRead);
const QString kBadRequirement = PlayerText::english(PlayerText::badRequirement);
const QString kSignatureRejected = PlayerText::english(PlayerText::signatureRejected);

// Nested code, strict validation, every executable.
constexpr unsigned kCheckFlags = CodeSigning::launcherFlags;
static_assert(kCheckFlags == 25);

void passed(InstallSteps::Step step)
{
    if (InstallSteps::testing::stepHook)
        InstallSteps::testing::stepHook(step);
}

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

// Archive contents decide the modes of what staging holds, and of the game
// that later becomes ".old-": the shared removal makes folders writable first.
void removeTree(const QString &path)
{
    FileSystem::removeItem(path); // a failure is ignored: the next check sweeps it
}

void moveItem(const QString &from, const QString &to)
{
    if (::rename(encoded(from).constData(), encoded(to).constData()) != 0)
        throw FileSystemError(errno, QStringLiteral("move"), from);
}

bool existsWithoutFollowing(const QString &path)
{
    struct stat info;
    return ::lstat(encoded(path).constData(), &info) == 0;
}

// Makes renames within a folder durable: without this a power cut can bring
// back the folder's previous entries even though the rename returned.
void syncDirectory(const QString &path)
{
    const FileDescriptor folder(::open(encoded(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid())
        ::fsync(folder.get());
}

// The entries of the staging folder whose name has the extension "app".
QStringList applicationEntries(const QString &staging)
{
    std::error_code error;
    fs::directory_iterator iterator(fs::path(encoded(staging).toStdString()), error);
    if (error)
        throw FileSystemError(error.value(), QStringLiteral("list the contents of"), staging);
    QStringList found;
    for (const fs::directory_iterator end; iterator != end; iterator.increment(error)) {
        const fs::path name = iterator->path().filename();
        if (name.extension() == ".app")
            found.append(staging + QLatin1Char('/') + QFile::decodeName(name.c_str()));
    }
    if (error)
        throw FileSystemError(error.value(), QStringLiteral("list the contents of"), staging);
    return found;
}

// A bundle is a folder. A symlink named like one could point anywhere, even
// into the installed game, and a swap would then move that instead.
bool isRealDirectory(const QString &path)
{
    struct stat info;
    return ::lstat(encoded(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

void checkIdentifierAndVersion(const QString &bundle, const QString &expectedVersion)
{
    const QHash<QString, QString> info = Workspace::infoStrings(bundle);
    const auto identifier = info.constFind(QStringLiteral("CFBundleIdentifier"));
    if (identifier == info.cend() || *identifier != QLatin1String(Build::gameBundleIdentifier))
        throw LauncherError::install(kNotTheGame);

    const QString found = info.value(QStringLiteral("CFBundleShortVersionString"), QStringLiteral("?"));
    const auto foundVersion = GameVersion::parse(found);
    const auto wantedVersion = GameVersion::parse(expectedVersion);
    if (!foundVersion || !wantedVersion || !(*foundVersion == *wantedVersion))
        throw LauncherError::install(PlayerText::english(PlayerText::wrongVersion, {found, expectedVersion}));
}

// The game is playable as soon as the new build is in: the old one, under a
// name the next start sweeps, goes while the player already sees the result.
void removeAside(const QString &aside)
{
    BackgroundRemoval::remove(aside, [] { passed(InstallSteps::Step::oldRemoved); });
}

// Puts the checked bundle at `destination`, keeping the installed one until
// the new one is in.
void swapIntoPlace(const QString &installDirectory, const QString &found, const QString &destination)
{
    if (!existsWithoutFollowing(destination)) {
        moveItem(found, destination);
        syncDirectory(installDirectory);
        return;
    }

    const QString aside = InstallLayout(installDirectory).newAsideFolder();
    // One atomic exchange: at every instant one complete game sits under the
    // game's name, so a crash or power cut mid-swap cannot lose it. The old
    // bundle lands inside staging, which is a leftover the next check sweeps.
    if (!InstallSteps::testing::forceTwoRenames
        && ::renameat2(AT_FDCWD, encoded(found).constData(), AT_FDCWD, encoded(destination).constData(), RENAME_EXCHANGE) == 0) {
        syncDirectory(installDirectory);
        passed(InstallSteps::Step::swapped);
        if (::rename(encoded(found).constData(), encoded(aside).constData()) == 0) {
            passed(InstallSteps::Step::oldSetAside);
            removeAside(aside);
        }
        return;
    }
    const int exchangeError = errno;
    // Only a file system without the exchange takes the two-rename road; any
    // other refusal (permissions, I/O) left everything as it was.
    if (!InstallSteps::testing::forceTwoRenames && exchangeError != EINVAL && exchangeError != ENOSYS
        && exchangeError != EOPNOTSUPP)
        throw FileSystemError(exchangeError, QStringLiteral("move"), found);

    moveItem(destination, aside);
    passed(InstallSteps::Step::oldSetAside);
    if (::rename(encoded(found).constData(), encoded(destination).constData()) != 0) {
        const int moveInError = errno;
        ::rename(encoded(aside).constData(), encoded(destination).constData());
        throw FileSystemError(moveInError, QStringLiteral("move"), found);
    }
    syncDirectory(installDirectory);
    passed(InstallSteps::Step::swapped);
    removeAside(aside);
}

} // namespace

const char *InstallSteps::stepName(Step step)
{
    switch (step) {
    case Step::stagingCreated: return "stagingCreated";
    case Step::unpacked: return "unpacked";
    case Step::checked: return "checked";
    case Step::swapped: return "swapped";
    case Step::oldSetAside: return "oldSetAside";
    case Step::oldRemoved: return "oldRemoved";
    case Step::stagingRemoved: return "stagingRemoved";
    }
    return "?";
}

QString InstallSteps::codeRequirement(const QString &identifier, const QString &team)
{
    return CodeSigning::notarizedTeamRequirement(identifier, team);
}

CodeSigning::CheckResult InstallSteps::checkSignature(const QString &bundlePath, const QString &identifier, const QString &team,
                                                      unsigned moreFlags, const CodeSigning::KnownDigests *known)
{
    const auto code = CodeSigning::openStaticCode(bundlePath);
    if (!code)
        throw LauncherError::install(kCannotRead);
    const QString text = CodeSigning::notarizedTeamRequirement(identifier, team);
    const auto requirement = text.isEmpty() ? nullptr : CodeSigning::compileRequirement(text);
    if (!requirement)
        throw LauncherError::install(kBadRequirement);
    return CodeSigning::checkValidity(*code, kCheckFlags | moreFlags, *requirement,
                                      {TrustAnchors::pem(), TrustAnchors::revokedPem()}, known);
}

void InstallSteps::verifySignature(const QString &bundlePath, const QString &identifier, const QString &team,
                                   const CodeSigning::KnownDigests *known)
{
    const CodeSigning::CheckResult result = checkSignature(bundlePath, identifier, team, 0, known);
    if (result.status == 0)
        return;
    const QString detail = result.detail ? *result.detail : QStringLiteral("status ") + QString::number(result.status);
    Log::info(QStringLiteral("Signature check failed: ") + detail);
    throw LauncherError::install(kSignatureRejected);
}

void GameInstaller::verifySignature(const QString &bundlePath)
{
    InstallSteps::verifySignature(bundlePath, QString::fromUtf8(Build::gameBundleIdentifier),
                                  QString::fromUtf8(Build::signingTeamIdentifier));
}

void GameInstaller::run(const QString &tool, const QStringList &arguments)
{
    const Process::Outcome outcome = Process::run(tool, arguments);
    if (outcome.status == 0)
        return;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(outcome.standardError);
    if (decoder.hasError())
        text.clear();
    // The tool's words may name archive entries, which the archive's author
    // chose: keep them on one line so they cannot pass for lines of our own.
    Log::info(tool + QStringLiteral(" failed (") + QString::number(outcome.status) + QStringLiteral("): ")
              + singleLine(text.trimmed()));
    throw LauncherError::install(kUnpackingFailed);
}

struct StagedBuild::State {
    QString folder;
    QString bundle; // the checked application inside, once verified
    // SHA-256 of the files the unpacking wrote, by their names in the folder,
    // when it hashed them as it wrote them.
    CodeSigning::KnownDigests written;
    std::unique_ptr<FileSystemFlusher> flusher;
    std::thread removal; // of the archive it was unpacked from

    ~State()
    {
        if (removal.joinable())
            removal.join();
        flusher.reset();
        removeTree(folder);
        passed(InstallSteps::Step::stagingRemoved);
    }
};

StagedBuild::StagedBuild(std::unique_ptr<State> state) : m_state(std::move(state)) {}
StagedBuild::StagedBuild(StagedBuild &&) noexcept = default;
StagedBuild &StagedBuild::operator=(StagedBuild &&) noexcept = default;
StagedBuild::~StagedBuild() = default;

const QString &StagedBuild::folder() const
{
    return m_state->folder;
}

void GameInstaller::install(const QString &archive, const QString &expectedVersion, const Status &status) const
{
    StagedBuild build = stageArchive(archive, status);
    verify(build, expectedVersion, status);
    swap(build, status);
    BackgroundRemoval::waitForAll();
}

StagedBuild GameInstaller::stageArchive(const QString &archive, const Status &status) const
{
    // An install folder that cannot be made keeps the archive: nothing was
    // tried on it.
    FileSystem::createDirectory(m_installDirectory);
    bool unpacked = false;
    const auto removeArchive = qScopeGuard([&] {
        if (!unpacked)
            ::unlink(encoded(archive).constData());
    });
    StagedBuild build = stage(
        [&](const QString &staging) {
            // In process, on this thread: the unpacking ends with the
            // launcher, even a killed one, and its reader knows no format
            // but PKZip.
            try {
                ZipUnpacker::unpack(archive, staging);
            } catch (const UnpackError &error) {
                Log::info(QStringLiteral("Unpacking failed: ") + error.text());
                throw LauncherError::install(kUnpackingFailed);
            }
        },
        status);
    unpacked = true;
    removeArchiveLater(build, archive);
    return build;
}

// The archive goes on every road. Once unpacked it is no longer read, and
// freeing a large file's blocks keeps the kernel busy for a while (half a
// second for a gigabyte on ext4): a thread of its own does that while the
// signature is checked, joined when the build goes.
void GameInstaller::removeArchiveLater(StagedBuild &build, const QString &archive)
{
    try {
        build.m_state->removal = std::thread([path = encoded(archive)] { ::unlink(path.constData()); });
    } catch (const std::system_error &) {
        // No thread to spare: the archive goes now instead.
        ::unlink(encoded(archive).constData());
    }
}

StagedBuild GameInstaller::openStaging() const
{
    // Filled as fast as a download goes, which may take long: a pass a second
    // keeps the disk writing along without flushing the whole file system
    // many times a second for minutes.
    return openStaging(std::chrono::seconds(1));
}

StagedBuild GameInstaller::openStaging(std::chrono::milliseconds rest) const
{
    FileSystem::createDirectory(m_installDirectory);
    auto state = std::make_unique<StagedBuild::State>();
    state->folder = InstallLayout(m_installDirectory).newStagingFolder();
    // Private: the signature check takes the digests the unpacking computed
    // as it wrote, so nothing but this process may write in here.
    if (::mkdir(encoded(state->folder).constData(), 0700) != 0)
        throw FileSystemError(errno, QStringLiteral("create the folder"), state->folder);
    StagedBuild build(std::move(state));
    passed(InstallSteps::Step::stagingCreated);
    // The unpacked bundle's contents reach the disk before it takes the game's
    // name: without that, a power cut shortly after the swap can leave the new
    // bundle's files empty (their blocks not yet written) while the old bundle
    // is already gone. Syncing the file system covers every file the unpacking
    // wrote, far cheaper than an fsync per file, and doing it while the
    // unpacking and the check run keeps the disk busy while they use the CPU.
    build.m_state->flusher = std::make_unique<FileSystemFlusher>(build.folder(), rest);
    return build;
}

StagedBuild GameInstaller::stageFollowed(StagedBuild build, const QString &archive, const Settle &settle,
                                         const Status &status) const
{
    status(PlayerText::english(PlayerText::unpacking));
    std::optional<CodeSigning::KnownDigests> settled;
    try {
        settled = settle();
    } catch (...) {
        ::unlink(encoded(archive).constData());
        throw;
    }
    if (settled) {
        build.m_state->written = std::move(*settled);
        build.m_state->flusher->lastPass();
        passed(InstallSteps::Step::unpacked);
        removeArchiveLater(build, archive);
        return build;
    }
    {
        const StagedBuild discarded = std::move(build);
    }
    return stageArchive(archive, [](const QString &) {});
}

StagedBuild GameInstaller::stage(const std::function<void(const QString &staging)> &fill, const Status &status) const
{
    FileSystem::createDirectory(m_installDirectory);
    status(PlayerText::english(PlayerText::unpacking));
    StagedBuild build = openStaging(FileSystemFlusher::kRest);
    fill(build.folder());
    build.m_state->flusher->lastPass();
    passed(InstallSteps::Step::unpacked);
    return build;
}

void GameInstaller::verify(StagedBuild &build, const QString &expectedVersion, const Status &status) const
{
    const QStringList found = applicationEntries(build.folder());
    if (found.size() != 1 || !isRealDirectory(found.front()))
        throw LauncherError::install(kNotOneApplication);
    status(PlayerText::english(PlayerText::checkingSignature));
    checkIdentifierAndVersion(found.front(), expectedVersion);
    // Files the unpacking hashed as it wrote them, by their names in the bundle.
    const QByteArray prefix = QFile::encodeName(QFileInfo(found.front()).fileName()) + '/';
    CodeSigning::KnownDigests known;
    for (auto it = build.m_state->written.cbegin(); it != build.m_state->written.cend(); ++it) {
        if (it.key().startsWith(prefix))
            known.insert(it.key().mid(prefix.size()), it.value());
    }
    InstallSteps::verifySignature(found.front(), QString::fromUtf8(Build::gameBundleIdentifier),
                                  QString::fromUtf8(Build::signingTeamIdentifier), &known);
    build.m_state->bundle = found.front();
    passed(InstallSteps::Step::checked);
}

void GameInstaller::swap(StagedBuild &build, const Status &status) const
{
    if (build.m_state->bundle.isEmpty())
        throw LauncherError::install(kNotOneApplication);
    status(PlayerText::english(PlayerText::installing));
    // A write the disk refused would leave the new game damaged after a
    // power cut with the old one gone: the installed game stays instead.
    if (!build.m_state->flusher->finish())
        throw FileSystemError(EIO, QStringLiteral("write"), build.folder());
    swapIntoPlace(m_installDirectory, build.m_state->bundle, gameBundlePath());
}

QCoro::Task<> GameInstaller::launch() const
{
    Workspace::openApplication(gameBundlePath());
    co_return;
}
