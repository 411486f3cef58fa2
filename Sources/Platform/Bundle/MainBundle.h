#pragma once

#include <QString>
#include <QVariant>

#include <optional>

// The running program's own bundle: its resource directory
// <executable's dir>/../share/<resource folder>/ (the build tree mirrors the
// installed tree) holding Info.plist and whatever else the program ships.
// The caller names the folder.
class MainBundle
{
public:
    explicit MainBundle(QString resourceFolder);

    // Absolute, without a trailing slash; whether or not it exists.
    QString resourceDirectory() const;
    QString infoPlistPath() const;

    // The value stored under `key` in Info.plist, of any property-list kind, or
    // nothing (missing key, missing or unreadable Info.plist). Read fresh each call.
    std::optional<QVariant> objectForInfoDictionaryKey(const QString &key) const;
    // The same, but a value of another kind (a number, a Boolean, an array)
    // counts as absent.
    std::optional<QString> stringForInfoDictionaryKey(const QString &key) const;

    // Points every bundle's resourceDirectory() somewhere else; an empty path
    // restores the real one. Tests only: nothing in the launcher calls it.
    static void setResourceDirectoryForTesting(const QString &path);

private:
    QString m_resourceFolder;
};
