#include "QuorbelLauncher/Install/GameInstaller.h"

#include "BuildConfig.h"
#include "Platform/FileSystem/FileDescriptor.h"
#include "Platform/FileSystem/FileSystem.h"
#include "Platform/PropertyList/PropertyList.h"
#include "Platform/Workspace/RunningApplications.h"
#include "QuorbelLauncher/Core/InstallLayout.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

GameInstaller::GameInstaller(QString installDirectory) : m_installDirectory(FileSystem::absolutePath(installDirectory)) {}

QString GameInstaller::gameBundlePath() const
{
    return InstallLayout(m_installDirectory).gameBundle();
}

const QStringList &GameInstaller::leftoverPrefixes()
{
    return InstallLayout::leftoverPrefixes();
}

std::optional<QString> GameInstaller::installedVersion() const
{
    // The bundle's identifier is not examined: the name alone makes it the game.
    const std::optional<QVariantMap> info = PropertyList::readDictionary(gameBundlePath()
                                                                         + QStringLiteral("/Contents/Info.plist"));
    if (!info)
        return std::nullopt;
    return PropertyList::stringValue(*info, QStringLiteral("CFBundleShortVersionString"));
}

bool GameInstaller::isGameRunning() const
{
    return RunningApplications::anyRunningInside(gameBundlePath());
}

std::optional<int64_t> GameInstaller::availableDiskSpace() const
{
    // The install directory need not exist yet: measure the volume of its
    // nearest existing ancestor, "/" at the latest.
    QString path = m_installDirectory;
    while (!FileSystem::exists(path) && path != QLatin1String("/")) {
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        path = slash <= 0 ? QStringLiteral("/") : path.left(slash);
    }
    return FileSystem::availableBytes(path);
}

void GameInstaller::removeLeftovers() const
{
    // The install directory itself may be a symlink the user chose; the
    // entries inside it are never followed.
    const FileDescriptor folder(::open(QFile::encodeName(m_installDirectory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid())
        return;
    for (const std::string &name : FileSystem::entryNames(folder.get()).value_or(std::vector<std::string>{})) {
        if (InstallLayout::isLeftover(QFile::decodeName(QByteArray::fromStdString(name))))
            FileSystem::removeItemAt(folder.get(), name.c_str()); // a failure is ignored
    }
}
