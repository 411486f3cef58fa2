#pragma once

#include <QString>
#include <QVariant>

#include <optional>

// The launcher's own bundle: its resource directory
// <executable's dir>/../share/quorbel-launcher/ (the build tree mirrors the
// installed tree) holding Info.plist, Images/ and Fonts/.
namespace MainBundle {

// Absolute, without a trailing slash.
QString resourceDirectory();
QString infoPlistPath();

// The value stored under `key` in Info.plist, of any property-list kind, or
// nothing (missing key, missing or unreadable Info.plist). Read fresh each call.
std::optional<QVariant> objectForInfoDictionaryKey(const QString &key);
// The same, but a value of another kind (a number, a Boolean, an array)
// counts as absent.
std::optional<QString> stringForInfoDictionaryKey(const QString &key);

// Points resourceDirectory() somewhere else; an empty path restores the real
// one. Tests only: nothing in the launcher calls it.
void setResourceDirectoryForTesting(const QString &path);

} // namespace MainBundle
