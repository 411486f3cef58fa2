#include "Platform/Defaults/UserDefaults.h"

#include "BuildConfig.h"
#include "Platform/FileSystem/FileSystem.h"

#include <QSettings>

QString UserDefaults::filePath()
{
    return FileSystem::configDirectory() + QLatin1Char('/') + QLatin1String(Build::launcherBundleIdentifier)
        + QStringLiteral("/defaults.ini");
}

std::optional<QString> UserDefaults::stringForKey(const QString &key)
{
    // A QSettings object re-reads the file when it changed on disk, so a fresh
    // one per call sees what the user wrote since the last read.
    const QSettings settings(filePath(), QSettings::IniFormat);
    const QVariant value = settings.value(key);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

void UserDefaults::setString(const QString &key, const QString &value)
{
    QSettings settings(filePath(), QSettings::IniFormat);
    settings.setValue(key, value);
    settings.sync();
}

void UserDefaults::removeKey(const QString &key)
{
    QSettings settings(filePath(), QSettings::IniFormat);
    settings.remove(key);
    settings.sync();
}
