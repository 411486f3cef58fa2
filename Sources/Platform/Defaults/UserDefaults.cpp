#include "Platform/Defaults/UserDefaults.h"

#include "Platform/Defaults/DefaultsFile.h"
#include "Platform/FileSystem/FileSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <utility>

namespace {

QByteArray contents(const QString &path)
{
    // Read whole on every call, so each read sees what the user wrote since
    // the last one. A file that cannot be read holds nothing.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void store(const QString &path, const QString &key, const std::optional<QString> &value)
{
    QDir().mkpath(QFileInfo(path).path());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(DefaultsFile::withString(contents(path), key, value));
    file.commit();
}

} // namespace

UserDefaults::UserDefaults(QString domain) : m_domain(std::move(domain)) {}

QString UserDefaults::filePath() const
{
    return FileSystem::configDirectory() + QLatin1Char('/') + m_domain + QStringLiteral("/defaults.ini");
}

std::optional<QString> UserDefaults::stringForKey(const QString &key) const
{
    return DefaultsFile::stringForKey(contents(filePath()), key);
}

void UserDefaults::setString(const QString &key, const QString &value) const
{
    store(filePath(), key, value);
}

void UserDefaults::removeKey(const QString &key) const
{
    store(filePath(), key, std::nullopt);
}
