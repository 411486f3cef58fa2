#pragma once

#include "Platform/FileSystem/FileDescriptor.h"

#include <QByteArray>
#include <QString>

#include <mutex>

// An append-only file of the user's own that a log also goes to, kept to about
// `limit` bytes: when a line would take it past that, the file is renamed to
// `<name>.1` (replacing the older one) and a new one is started.
//
// A log file is a convenience, so nothing about it may stop or slow what is
// being logged: a folder that cannot be made, a file that cannot be opened, a
// symlink or a hard link planted where the file should be, a full disk: the
// file is given up for good (never retried line by line) and append() returns
// at once from then on.
class LogFile
{
public:
    // Creates `directory` (and missing parents) mode 0700 when it is missing,
    // and opens or creates `directory/name` mode 0600. A folder that is not
    // this user's, or that others may write to, is not used, and neither the
    // folder's own last component nor the file is followed when a symlink.
    LogFile(const QString &directory, const QString &name, qint64 limit);
    ~LogFile();
    LogFile(const LogFile &) = delete;
    LogFile &operator=(const LogFile &) = delete;

    bool isOpen() const;
    // Appends bytes in one write; safe from any thread.
    void append(const QByteArray &bytes);

private:
    bool openFile(); // with m_mutex held
    void giveUp();   // with m_mutex held

    mutable std::mutex m_mutex;
    QByteArray m_name;
    QByteArray m_olderName;
    qint64 m_limit;
    FileDescriptor m_directoryFd;
    FileDescriptor m_fd;
};
