#include "Platform/Defaults/UserDefaults.h"

#include "Platform/FileSystem/FileSystem.h"

#include <QSettings>

#include <utility>

UserDefaults::UserDefaults(QString domain)
    : m_domain(std::move(domain))
{
}

QString UserDefaults::filePath() const
{
    return FileSystem::configDirectory() + QLatin1Char('/') + m_domain + QStringLiteral("/defaults.ini");
}

std::optional<QString> UserDefaults::stringForKey(const QString &key) const
{
    // A QSettings object re-reads the file when it changed on disk, so a fresh
    // one per call sees what the user wrote since the last read.
    const QSettings settings(filePath(), QSettings::IniFormat);
    const QVariant value = settings.value(key);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

void UserDefaults::setString(const QString &key, const QString &value) const
{
    QSettings settings(filePath(), QSettings::IniFormat);
    settings.setValue(key, value);
    settings.sync();
}

void UserDefaults::removeKey(const QString &key) const
{
    QSettings settings(filePath(), QSettings::IniFormat);
    settings.remove(key);
    settings.sync();
}
