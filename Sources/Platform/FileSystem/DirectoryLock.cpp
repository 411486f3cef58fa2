#include "Platform/FileSystem/DirectoryLock.h"

#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

DirectoryLock::DirectoryLock(QString directory) : m_directory(std::move(directory)) {}

DirectoryLock::~DirectoryLock()
{
    unlock();
}

DirectoryLock::Outcome DirectoryLock::tryLock()
{
    if (m_fd.valid())
        return Outcome::held;
    const QByteArray path = QFile::encodeName(m_directory);
    // Close-on-exec: a tool or game started while the lock is held must not
    // inherit the descriptor and keep the folder locked after we let go.
    FileDescriptor fd;
    do {
        fd.reset(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    } while (!fd.valid() && errno == EINTR);
    if (!fd.valid())
        return Outcome::unavailable;
    int result;
    do {
        result = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    } while (result < 0 && errno == EINTR);
    if (result == 0) {
        m_fd = std::move(fd);
        return Outcome::held;
    }
    return errno == EWOULDBLOCK ? Outcome::busy : Outcome::unavailable;
}

void DirectoryLock::unlock()
{
    // Closing the only descriptor of this open file description releases the lock.
    m_fd.reset();
}
