#pragma once

#include <QString>
#include <QStringList>

// Every name the launcher gives an entry of the install folder, and which of
// them the next check sweeps. Code that creates an entry and the sweep that
// removes it ask this one type, so a new kind of entry cannot be created
// under a name the sweep does not know (or sweeps by mistake).
//
//   Quorbel!.app                   the installed game
//   .download-<version>.zip        a whole archive being fetched or unpacked
//   .download-<version>.zip.part-* its body while it streams
//   .staging-<UUID>                a build being unpacked and checked
//   .old-<UUID>                    the previous build, set aside by the swap
//   .resume-record                 what a download or patch kept across runs
//   .resume-<version>.part-*       a whole download's partial archive
//   .resume-<version>.patch-*      a patch's sparse local copy of the archive
//
// The first three prefixes are leftovers of an interrupted run; entries
// beginning with ".resume-" belong to the resume store, which judges them by
// its record. A plain value; any thread.
class InstallLayout
{
public:
    explicit InstallLayout(QString installDirectory);

    // Absolute, without a trailing slash.
    const QString &directory() const { return m_directory; }
    QString gameBundle() const;
    QString downloadArchive(const QString &version) const;
    // A fresh, unused name each call.
    QString newStagingFolder() const;
    QString newAsideFolder() const;
    QString entry(const QString &name) const;

    // Names of entries inside the install folder.
    static QString downloadPartialPrefix(const QString &version);
    static QString resumePartialPrefix(const QString &version);
    static QString resumePatchPrefix(const QString &version);
    static const char resumePrefix[];
    static const char resumeRecord[];
    static const char resumeRecordScratch[];

    // Prefixes of the entries an interrupted run leaves behind.
    static const QStringList &leftoverPrefixes();
    static bool isLeftover(const QString &name);

private:
    QString m_directory;
};
