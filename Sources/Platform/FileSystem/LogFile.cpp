#include "Platform/FileSystem/LogFile.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Opens `path` as a folder that only this user may change, creating it and its
// missing parents mode 0700 (the XDG base-directory rule for the state home).
FileDescriptor openPrivateDirectory(const QByteArray &path)
{
    if (!path.startsWith('/'))
        return FileDescriptor();
    for (qsizetype slash = path.indexOf('/', 1); slash != -1; slash = path.indexOf('/', slash + 1))
        ::mkdir(path.left(slash).constData(), 0700);
    ::mkdir(path.constData(), 0700);
    FileDescriptor fd(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid())
        return fd;
    struct stat info {};
    // Anyone else who could write here could swap the file under us.
    if (::fstat(fd.get(), &info) != 0 || info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        fd.reset();
    return fd;
}

} // namespace

LogFile::LogFile(const QString &directory, const QString &name, qint64 limit)
    : m_name(QFile::encodeName(name)), m_olderName(m_name + ".1"), m_limit(limit)
{
    std::lock_guard lock(m_mutex);
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return;
    m_directoryFd = openPrivateDirectory(QFile::encodeName(directory));
    if (m_directoryFd.valid() && !openFile())
        giveUp();
}

LogFile::~LogFile()
{
    std::lock_guard lock(m_mutex);
    giveUp();
}

bool LogFile::isOpen() const
{
    std::lock_guard lock(m_mutex);
    return m_fd.valid();
}

bool LogFile::openFile()
{
    // O_NOFOLLOW: a symlink planted at the name is refused, not followed.
    // O_NONBLOCK: a FIFO planted there fails at once instead of waiting for
    // a reader; it is then refused as not a regular file.
    m_fd.reset(::openat(m_directoryFd.get(), m_name.constData(),
                        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
    if (!m_fd.valid())
        return false;
    struct stat info {};
    // A second hard link would let whoever made it read or grow another file.
    if (::fstat(m_fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || info.st_nlink != 1
        || ((info.st_mode & 07777) != 0600 && ::fchmod(m_fd.get(), 0600) != 0)) {
        m_fd.reset();
        return false;
    }
    return true;
}

void LogFile::giveUp()
{
    m_fd.reset();
    m_directoryFd.reset();
}

void LogFile::append(const QByteArray &bytes)
{
    std::lock_guard lock(m_mutex);
    if (!m_fd.valid())
        return;
    struct stat info {};
    if (::fstat(m_fd.get(), &info) != 0) {
        giveUp();
        return;
    }
    if (info.st_size > 0 && info.st_size + bytes.size() > m_limit) {
        // Another launcher writing the same file may have moved it aside
        // already: then the name holds its new file, which is kept.
        struct stat named {};
        const bool stillOurs = ::fstatat(m_directoryFd.get(), m_name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0
                               && named.st_dev == info.st_dev && named.st_ino == info.st_ino;
        if (stillOurs && ::renameat(m_directoryFd.get(), m_name.constData(), m_directoryFd.get(), m_olderName.constData()) != 0) {
            giveUp();
            return;
        }
        m_fd.reset();
        if (!openFile()) {
            giveUp();
            return;
        }
    }
    ssize_t written;
    do {
        written = ::write(m_fd.get(), bytes.constData(), size_t(bytes.size()));
    } while (written < 0 && errno == EINTR);
    // A full disk or a failing device: the file is not worth trying again.
    if (written != bytes.size())
        giveUp();
}
