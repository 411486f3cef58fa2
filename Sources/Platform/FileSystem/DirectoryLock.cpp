#include "Platform/FileSystem/DirectoryLock.h"

#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

DirectoryLock::DirectoryLock(QString directory) : m_directory(std::move(directory)) {}

DirectoryLock::~DirectoryLock()
{
    unlock();
}

DirectoryLock::Outcome DirectoryLock::tryLock()
{
    if (m_fd >= 0)
        return Outcome::held;
    const QByteArray path = QFile::encodeName(m_directory);
    // Close-on-exec: a tool or game started while the lock is held must not
    // inherit the descriptor and keep the folder locked after we let go.
    int fd;
    do {
        fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return Outcome::unavailable;
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result < 0 && errno == EINTR);
    if (result == 0) {
        m_fd = fd;
        return Outcome::held;
    }
    const int error = errno;
    ::close(fd);
    return error == EWOULDBLOCK ? Outcome::busy : Outcome::unavailable;
}

void DirectoryLock::unlock()
{
    if (m_fd < 0)
        return;
    // Closing the only descriptor of this open file description releases the lock.
    ::close(m_fd);
    m_fd = -1;
}
