/*
 * Reads the launcher's settings from the user defaults and the bundle, and keeps no state of its
 * own: each call constructs the stores anew. The two URL settings share setting() for their order
 * of sources. The others read the stores themselves, because their rules for empty values, types
 * and permitted sources differ.
 */
#include "QuorbelLauncher/Core/LauncherConfig.h"

#include "BuildConfig.h"
#include "Platform/FileSystem/FileSystem.h"

namespace {

// The user's setting first; the Info.plist only when the user set nothing at
// all. An empty text, from either source, is no value; it does not fall
// through to the next source.
std::optional<QString> setting(const QString &key, const QString &plistKey)
{
    std::optional<QString> value = LauncherConfig::userDefaults().stringForKey(key);
    if (!value)
        value = LauncherConfig::mainBundle().stringForInfoDictionaryKey(plistKey);
    if (!value || value->isEmpty())
        return std::nullopt;
    return value;
}

} // namespace

QString LauncherConfig::installDirectory()
{
    // The Info.plist is not asked for this one; an unset or empty value gives the folder under the
    // data directory. The tilde is expanded before the path is made absolute, so "~/Games" is not
    // taken for a relative name.
    const std::optional<QString> stored = userDefaults().stringForKey(QStringLiteral("InstallDirectory"));
    if (stored && !stored->isEmpty())
        return FileSystem::absolutePath(FileSystem::expandingTildeInPath(*stored));
    return FileSystem::absolutePath(FileSystem::dataDirectory() + QLatin1Char('/')
                                    + QLatin1String(Build::launcherBundleIdentifier));
}

QString LauncherConfig::versionURL()
{
    // A user setting of "" gives the built-in URL, even when the Info.plist holds another.
    return setting(QStringLiteral("VersionURL"), QStringLiteral("QBVersionURL"))
        .value_or(QString::fromUtf8(Build::defaultVersionURL));
}

std::optional<QString> LauncherConfig::downloadURLTemplate()
{
    const std::optional<QString> value = setting(QStringLiteral("DownloadURLTemplate"), QStringLiteral("QBDownloadURLTemplate"));
    // A user's template without the placeholder is dropped without trying the Info.plist.
    if (!value || !value->contains(QLatin1String("{version}")))
        return std::nullopt;
    return value;
}

UserDefaults LauncherConfig::userDefaults()
{
    return UserDefaults(QString::fromUtf8(Build::launcherBundleIdentifier));
}

MainBundle LauncherConfig::mainBundle()
{
    return MainBundle(QString::fromUtf8(Build::resourceFolder));
}

bool LauncherConfig::patchUpdates()
{
    // " Off " counts as off; an unlisted word such as "never" leaves patching on.
    const auto isOff = [](const QString &text) {
        const QString word = text.trimmed().toLower();
        return word == QLatin1String("false") || word == QLatin1String("no") || word == QLatin1String("off")
               || word == QLatin1String("0");
    };
    const std::optional<QString> stored = userDefaults().stringForKey(QStringLiteral("PatchUpdates"));
    // Unlike in setting(), an empty text here does fall through to the Info.plist.
    if (stored && !stored->isEmpty())
        return !isOff(*stored);
    const std::optional<QVariant> listed = mainBundle().objectForInfoDictionaryKey(QStringLiteral("QBPatchUpdates"));
    if (!listed)
        return true;
    if (listed->typeId() == QMetaType::Bool)
        return listed->toBool();
    if (listed->typeId() == QMetaType::QString)
        return !isOff(listed->toString());
    // A value of another type counts as on, so a numeric 0 does not turn patching off.
    return true;
}

bool LauncherConfig::requireSignedReleases()
{
    const std::optional<QVariant> listed = mainBundle().objectForInfoDictionaryKey(QStringLiteral("QBRequireSignedReleases"));
    // The type test comes first because toBool() would also convert texts and numbers; a missing
    // key gives false.
    return listed && listed->typeId() == QMetaType::Bool && listed->toBool();
}

QString LauncherConfig::acceptedReleasePath()
{
    return FileSystem::configDirectory() + QLatin1Char('/') + QLatin1String(Build::launcherBundleIdentifier)
           + QStringLiteral("/accepted-release");
}
