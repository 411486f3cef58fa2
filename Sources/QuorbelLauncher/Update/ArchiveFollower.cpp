/*
 * Unpacks an archive on a worker thread while it is still growing, then decides whether the result
 * may be kept. The download reports progress through written(), which raises m_available; the
 * worker, inside follow(), pulls its bytes through read(), which sleeps on m_changed until the
 * wanted offset is covered. finish() sets m_size so that the worker can see the end, joins it, and
 * holds the unpacked entries against the central directory. State passed between the threads is
 * guarded by m_mutex.
 */
#include "QuorbelLauncher/Update/ArchiveFollower.h"

#include "Platform/Archive/ZipUnpacker.h"
#include "QuorbelLauncher/Update/ZipDirectory.h"

#include <QFile>
#include <QScopeGuard>

#include <openssl/crypto.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <cerrno>
#include <variant>

namespace {

// Thrown into the unpacker's read to end it when following stops.
struct Stopped {};

// `size` bytes of `fd` at `offset`, or nothing when it holds fewer.
std::optional<QByteArray> readAt(int fd, int64_t offset, int64_t size)
{
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    int64_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, bytes.data() + done, size_t(size - done), offset + done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return std::nullopt;
        done += got;
    }
    return bytes;
}

template<typename T>
std::optional<T> valueOr(ZipDirectory::Result<T> result, QString *why)
{
    if (QString *failure = std::get_if<QString>(&result)) {
        *why = std::move(*failure);
        return std::nullopt;
    }
    return std::move(std::get<T>(result));
}

// The followers alive. A launcher that quits while it downloads leaves the
// download's coroutine, and the follower with it, suspended for good; its
// thread must not be hashing or inflating while the process ends, after
// OpenSSL has cleaned up. Never destroyed, so that it outlives every exit
// handler.
struct Live {
    std::mutex mutex;
    std::set<ArchiveFollower *> followers;
};

Live &live()
{
    static Live *const instance = new Live;
    return *instance;
}

void stopEveryFollower()
{
    // The set's mutex stays held during the waits, so a destructor on another thread blocks at its
    // erase and the follower cannot vanish while it is being stopped. follow() and read() never
    // take this mutex, so they can still finish.
    Live &all = live();
    std::lock_guard lock(all.mutex);
    for (ArchiveFollower *follower : all.followers)
        follower->stopAndWait();
}

// Exit handlers run last registered first: registered once OpenSSL is set
// up, this one runs before OpenSSL's own cleanup.
void stopAtExit()
{
    static const bool registered = [] {
        OPENSSL_init_crypto(0, nullptr);
        return std::atexit(stopEveryFollower) == 0;
    }();
    (void)registered;
}

} // namespace

ArchiveFollower::ArchiveFollower(const QString &staging) : m_unpack(std::make_unique<ZipUnpacker::SequentialUnpack>(staging))
{
    stopAtExit();
    {
        Live &all = live();
        std::lock_guard lock(all.mutex);
        all.followers.insert(this);
    }
    try {
        m_thread = std::thread([this] { follow(); });
    } catch (...) {
        // No destructor runs for an object whose constructor threw, so the entry made above is
        // taken back here; otherwise the set would keep a dangling pointer.
        Live &all = live();
        std::lock_guard lock(all.mutex);
        all.followers.erase(this);
        throw;
    }
}

ArchiveFollower::~ArchiveFollower()
{
    {
        // Leaving the set comes first: from here on the exit handler cannot reach this object.
        // stop() then wakes a worker asleep in read(), and the join is skipped when finish() has
        // already done it.
        Live &all = live();
        std::lock_guard lock(all.mutex);
        all.followers.erase(this);
    }
    stop();
    if (m_thread.joinable())
        m_thread.join();
}

void ArchiveFollower::stopAndWait()
{
    stop();
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_ended; });
}

void ArchiveFollower::written(const QString &path, int64_t from, int64_t total)
{
    std::lock_guard lock(m_mutex);
    if (m_stopped)
        return;
    // An empty m_path marks the first report, which may start anywhere; later ones must begin
    // exactly at m_available. After a first report with total 5000, the next has to come with from
    // 5000 and a total of at least 5000.
    if (m_path.isEmpty()) {
        // Opened now, on the download's thread: the finished file is renamed
        // right after its last report, and a descriptor keeps following it.
        m_file = FileDescriptor(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!m_file.valid()) {
            m_stopped = true;
            m_stopReason = QStringLiteral("the download's file could not be opened");
        }
        m_path = path;
    } else if (path != m_path || from != m_available || total < from) {
        m_stopped = true;
        m_stopReason = QStringLiteral("the download started its file over");
    }
    if (!m_stopped)
        m_available = total;
    m_changed.notify_all();
}

void ArchiveFollower::stop()
{
    std::lock_guard lock(m_mutex);
    if (!m_stopped) {
        m_stopped = true;
        m_stopReason = QStringLiteral("the download stopped");
    }
    m_changed.notify_all();
}

size_t ArchiveFollower::read(char *into, size_t size, int64_t offset)
{
    int fd = -1;
    int64_t end = 0;
    {
        std::unique_lock lock(m_mutex);
        // Sleeps until following stops, a byte at `offset` exists, or the end is known to lie at
        // or before `offset`. With 1000 bytes written and offset 1000 it waits; once finish() sets
        // m_size to 1000 it wakes and returns 0.
        m_changed.wait(lock, [&] { return m_stopped || m_available > offset || (m_size && offset >= *m_size); });
        if (m_stopped)
            throw Stopped{};
        if (m_available <= offset)
            return 0; // the archive ends here
        fd = m_file.get();
        end = m_available;
    }
    // The descriptor lives as long as this object; bytes below `end` are
    // written and stay as they are while following goes on.
    const size_t wanted = size_t(std::min<int64_t>(int64_t(size), end - offset));
    // No more than the reported bytes are asked for: size 4096 at offset 600 with `end` 1000 reads
    // up to 400. Getting none there is a failure, not the archive's end, so 0 is not returned for
    // it.
    for (;;) {
        const ssize_t got = ::pread(fd, into, wanted, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            throw Stopped{};
        return size_t(got);
    }
}

void ArchiveFollower::follow()
{
    // Declared outside the try, so it runs after the locks taken inside are released; m_mutex is
    // not recursive. Without m_ended set on failure too, stopAndWait() would wait for good.
    const auto ended = qScopeGuard([this] {
        std::lock_guard lock(m_mutex);
        m_ended = true;
        m_changed.notify_all();
    });
    try {
        // An exception leaving a thread function would end the process, hence the handlers below.
        // m_directoryStart is filled when run() returns normally, so its absence tells finish()
        // that the entries were not read to their end.
        const int64_t start = m_unpack->run([this](char *into, size_t size, int64_t offset) { return read(into, size, offset); });
        std::lock_guard lock(m_mutex);
        m_directoryStart = start;
    } catch (const Stopped &) {
    } catch (const UnpackError &error) {
        std::lock_guard lock(m_mutex);
        m_failure = error.text();
    } catch (const std::exception &error) {
        std::lock_guard lock(m_mutex);
        m_failure = QString::fromLocal8Bit(error.what());
    }
}

std::optional<ArchiveFollower::Digests> ArchiveFollower::finish(const QString &archive, QString *why)
{
    {
        std::lock_guard lock(m_mutex);
        struct stat followed {};
        struct stat finished {};
        // A rename keeps device and inode, so equal numbers show that `archive` is the very file
        // read through m_file. This comes before m_size is set, so that a worker waiting for the
        // end of a different file is stopped, not told that the file is complete.
        if (!m_stopped
            && (!m_file.valid() || ::fstat(m_file.get(), &followed) != 0
                || ::stat(QFile::encodeName(archive).constData(), &finished) != 0 || followed.st_dev != finished.st_dev
                || followed.st_ino != finished.st_ino || followed.st_size != m_available)) {
            m_stopped = true;
            m_stopReason = QStringLiteral("the archive is not the file that was followed");
        }
        m_size = m_available;
        m_changed.notify_all();
    }
    // Joined with m_mutex released, since the worker needs it to leave read() and to set m_ended.
    // A second call to finish() would throw here, as the thread is no longer joinable.
    m_thread.join();
    std::lock_guard lock(m_mutex);
    if (!m_failure.isEmpty()) {
        *why = m_failure;
        return std::nullopt;
    }
    if (m_stopped || !m_directoryStart) {
        *why = m_stopReason;
        return std::nullopt;
    }
    try {
        return compareWithDirectory(why);
    } catch (const UnpackError &error) {
        *why = error.text();
        return std::nullopt;
    }
}

std::optional<ArchiveFollower::Digests> ArchiveFollower::compareWithDirectory(QString *why)
{
    const int fd = m_file.get();
    const int64_t size = *m_size;
    // An archive shorter than kTailSize is read whole, from offset 0, so the offset cannot go
    // negative.
    const int64_t tailSize = std::min(ZipDirectory::kTailSize, size);
    const std::optional<QByteArray> tail = readAt(fd, size - tailSize, tailSize);
    if (!tail) {
        *why = QStringLiteral("the archive's end could not be read");
        return std::nullopt;
    }
    const std::optional<ZipDirectory::Location> location = valueOr(ZipDirectory::findEnd(*tail, size), why);
    if (!location)
        return std::nullopt;
    ZipDirectory::Location whole = *location;
    if (location->zip64End) {
        const std::optional<QByteArray> record = readAt(fd, *location->zip64End, ZipDirectory::kZip64EndSize);
        if (!record) {
            *why = QStringLiteral("the archive's end could not be read");
            return std::nullopt;
        }
        const std::optional<ZipDirectory::Location> zip64 = valueOr(ZipDirectory::readZip64End(*record, *location, size), why);
        if (!zip64)
            return std::nullopt;
        whole = *zip64;
    }
    if (whole.offset != *m_directoryStart) {
        *why = QStringLiteral("the directory does not begin where the entries end");
        return std::nullopt;
    }
    const std::optional<QByteArray> bytes = readAt(fd, whole.offset, whole.size);
    if (!bytes) {
        *why = QStringLiteral("the archive's directory could not be read");
        return std::nullopt;
    }
    const std::optional<std::vector<ZipDirectory::Entry>> listed = valueOr(ZipDirectory::readEntries(*bytes, whole, size), why);
    if (!listed)
        return std::nullopt;

    // The directory may list its entries in any order, while the worker met them front to back.
    // Sorting by local header offset lines the two lists up, so that one index serves both once
    // their counts agree.
    std::vector<const ZipDirectory::Entry *> byOffset;
    for (const ZipDirectory::Entry &entry : *listed)
        byOffset.push_back(&entry);
    std::sort(byOffset.begin(), byOffset.end(),
              [](const auto *a, const auto *b) { return a->localHeaderOffset < b->localHeaderOffset; });
    const std::vector<ZipUnpacker::SequentialUnpack::Entry> &unpacked = m_unpack->entries();
    if (byOffset.size() != unpacked.size()) {
        *why = QStringLiteral("the directory lists other entries than the archive holds");
        return std::nullopt;
    }
    std::vector<uint32_t> modes;
    modes.reserve(unpacked.size());
    Digests digests;
    for (size_t index = 0; index < unpacked.size(); ++index) {
        const ZipDirectory::Entry &listedEntry = *byOffset[index];
        const ZipUnpacker::SequentialUnpack::Entry &local = unpacked[index];
        const bool same = listedEntry.localHeaderOffset == local.offset && listedEntry.name.toUtf8() == local.name
                          && listedEntry.method == local.method && listedEntry.crc32 == local.crc32
                          && listedEntry.compressedSize == local.compressedSize
                          && listedEntry.uncompressedSize == local.uncompressedSize
                          && (listedEntry.flags & ZipDirectory::kUtf8NamesFlag) == (local.flags & ZipDirectory::kUtf8NamesFlag);
        if (!same) {
            *why = QStringLiteral("the directory and a local header disagree");
            return std::nullopt;
        }
        if (!listedEntry.onlyPlainExtras || listedEntry.mode == 0) {
            *why = QStringLiteral("an entry's attributes are for the directory's reader to interpret");
            return std::nullopt;
        }
        modes.push_back(listedEntry.mode);
        // The mask keeps the file type: 0100755 gives 0100000, a regular file, whose digest is
        // returned; a symlink such as 0120777 gives 0120000 and is left out.
        if ((listedEntry.mode & 0170000) == 0100000)
            digests.insert(local.name, local.sha256);
    }
    // Comes after the loop, so a mismatch in any entry returns before the modes are handed over.
    // The vector holds one mode per unpacked entry, in the order of entries().
    m_unpack->finish(modes);
    return digests;
}
