#include "Platform/Defaults/UserDefaults.h"

#include "BuildConfig.h"
#include "Platform/Defaults/DefaultsFile.h"
#include "Platform/FileSystem/FileSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

QByteArray contents()
{
    // Read whole on every call, so each read sees what the user wrote since
    // the last one. A file that cannot be read holds nothing.
    QFile file(UserDefaults::filePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void store(const QString &key, const std::optional<QString> &value)
{
    const QString path = UserDefaults::filePath();
    QDir().mkpath(QFileInfo(path).path());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(DefaultsFile::withString(contents(), key, value));
    file.commit();
}

} // namespace

QString UserDefaults::filePath()
{
    return FileSystem::configDirectory() + QLatin1Char('/') + QLatin1String(Build::launcherBundleIdentifier)
        + QStringLiteral("/defaults.ini");
}

std::optional<QString> UserDefaults::stringForKey(const QString &key)
{
    return DefaultsFile::stringForKey(contents(), key);
}

void UserDefaults::setString(const QString &key, const QString &value)
{
    store(key, value);
}

void UserDefaults::removeKey(const QString &key)
{
    store(key, std::nullopt);
}
