/*
 * Builds the paths and name prefixes used inside one install folder. The instance methods join a
 * name to m_directory through entry(), while the static ones return bare names that carry no
 * folder. Nothing here touches the disk; the names alone tell the kinds of entry apart.
 */
#include "QuorbelLauncher/Core/InstallLayout.h"

#include "BuildConfig.h"

#include <QUuid>

namespace {

// A random UUID makes each name new without looking at the folder.
QString freshUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

// The two record names below begin with this prefix too, so a match on it also finds the record
// and its scratch file.
const char InstallLayout::resumePrefix[] = ".resume-";
const char InstallLayout::resumeRecord[] = ".resume-record";
const char InstallLayout::resumeRecordScratch[] = ".resume-record.new";

InstallLayout::InstallLayout(QString installDirectory) : m_directory(std::move(installDirectory))
{
    // "/srv/game//" becomes "/srv/game"; the size test keeps a lone "/" as the root.
    while (m_directory.size() > 1 && m_directory.endsWith(QLatin1Char('/')))
        m_directory.chop(1);
}

QString InstallLayout::entry(const QString &name) const
{
    // The root folder already ends with the separator.
    return m_directory.endsWith(QLatin1Char('/')) ? m_directory + name : m_directory + QLatin1Char('/') + name;
}

QString InstallLayout::gameBundle() const
{
    return entry(QLatin1String(Build::gameAppName));
}

QString InstallLayout::downloadArchive(const QString &version) const
{
    // A version that passed GameVersion's check holds no path separator, so
    // the archive stays inside the install folder.
    return entry(QStringLiteral(".download-") + version + QStringLiteral(".zip"));
}

QString InstallLayout::newStagingFolder() const
{
    return entry(QStringLiteral(".staging-") + freshUuid());
}

QString InstallLayout::newAsideFolder() const
{
    return entry(QStringLiteral(".old-") + freshUuid());
}

QString InstallLayout::downloadPartialPrefix(const QString &version)
{
    return QStringLiteral(".download-") + version + QStringLiteral(".zip.part-");
}

QString InstallLayout::resumePartialPrefix(const QString &version)
{
    return QLatin1String(resumePrefix) + version + QStringLiteral(".part-");
}

QString InstallLayout::resumePatchPrefix(const QString &version)
{
    return QLatin1String(resumePrefix) + version + QStringLiteral(".patch-");
}

const QStringList &InstallLayout::leftoverPrefixes()
{
    // Matching is by the start of the name, so ".download-" covers both the archive and its
    // ".zip.part-" files.
    static const QStringList prefixes{QStringLiteral(".staging-"), QStringLiteral(".old-"), QStringLiteral(".download-")};
    return prefixes;
}

bool InstallLayout::isLeftover(const QString &name)
{
    for (const QString &prefix : leftoverPrefixes()) {
        if (name.startsWith(prefix))
            return true;
    }
    return false;
}
