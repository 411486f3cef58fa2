/*
 * Derives the resource folder from the running executable's location and looks up values in the
 * Info.plist there. A string lookup passes through the general one, which recomputes the path and
 * reads the dictionary, so an override applies from the next call. That override is shared by all
 * instances.
 */
#include "Platform/Bundle/MainBundle.h"

#include "Platform/FileSystem/FileSystem.h"
#include "Platform/PropertyList/PropertyList.h"

#include <QFile>
#include <QMutex>

#include <filesystem>
#include <system_error>
#include <utility>

namespace {

QMutex overrideMutex;
QString overridePath; // guarded by overrideMutex

QString executableDirectory()
{
    // /proc/self/exe is the resolved executable, so the lexical ".." below
    // is the real parent even when the launcher was started through a symlink.
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    // With no readable link the root stands in, so the resource path becomes /share/<folder>.
    if (error)
        return QStringLiteral("/");
    return QFile::decodeName(QByteArray::fromStdString(executable.parent_path().string()));
}

} // namespace

MainBundle::MainBundle(QString resourceFolder) : m_resourceFolder(std::move(resourceFolder)) {}

QString MainBundle::resourceDirectory() const
{
    {
        // The lock covers only the check and the copy, not the path work below.
        QMutexLocker lock(&overrideMutex);
        if (!overridePath.isEmpty())
            return overridePath;
    }
    QString directory = executableDirectory();
    const qsizetype slash = directory.lastIndexOf(QLatin1Char('/'));
    // "/opt/app/bin" gives "/opt/app"; "/bin" gives an empty string, so the joined path starts
    // with one slash, not two.
    directory = slash <= 0 ? QString() : directory.left(slash);
    return FileSystem::absolutePath(directory + QStringLiteral("/share/") + m_resourceFolder);
}

QString MainBundle::infoPlistPath() const
{
    return resourceDirectory() + QStringLiteral("/Info.plist");
}

std::optional<QVariant> MainBundle::objectForInfoDictionaryKey(const QString &key) const
{
    const std::optional<QVariantMap> info = PropertyList::readDictionary(infoPlistPath());
    if (!info)
        return std::nullopt;
    const auto it = info->constFind(key);
    if (it == info->constEnd())
        return std::nullopt;
    return *it;
}

std::optional<QString> MainBundle::stringForInfoDictionaryKey(const QString &key) const
{
    const std::optional<QVariant> value = objectForInfoDictionaryKey(key);
    // Checked before toString(), which would turn a number or a Boolean into text.
    if (!value || value->typeId() != QMetaType::QString)
        return std::nullopt;
    return value->toString();
}

void MainBundle::setResourceDirectoryForTesting(const QString &path)
{
    QMutexLocker lock(&overrideMutex);
    // Empty must stay empty: resourceDirectory() reads it as no override.
    overridePath = path.isEmpty() ? QString() : FileSystem::absolutePath(path);
}
