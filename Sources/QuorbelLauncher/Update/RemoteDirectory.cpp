/*
 * Reads an archive's directory in up to three steps, each of which needs the location found by the
 * one before: the end record, the ZIP64 record if the end record points to one, then the entries.
 * Parsing is left to ZipDirectory, whose error texts become PatchRefused exceptions, and bytes
 * already in the tail are reused.
 */
#include "QuorbelLauncher/Update/RemoteDirectory.h"

#include "QuorbelLauncher/Update/PatchRefused.h"
#include "QuorbelLauncher/Update/RangeFetcher.h"

namespace RemoteDirectory {

namespace {

// Lets read use each parser's result directly; the error text becomes the exception's.
template<typename T>
T valueOrRefuse(ZipDirectory::Result<T> result)
{
    if (auto *why = std::get_if<QString>(&result))
        throw PatchRefused(*why);
    return std::get<T>(std::move(result));
}

// Bytes the tail holds, else fetched.
QCoro::Task<QByteArray> partOf(RangeFetcher &fetcher, const Directory &directory, int64_t first, int64_t count)
{
    if (std::optional<QByteArray> bytes = directory.known(first, count))
        co_return *bytes;
    co_return co_await fetcher.fetch(first, count);
}

} // namespace

std::optional<QByteArray> Directory::known(int64_t first, int64_t count) const
{
    // With a tail of 200 bytes at offset 1000, 100 bytes at 1100 are known, but 100 bytes at 1150
    // would end at 1250 and are not.
    if (first < tailOffset || count < 0 || first + count > tailOffset + tail.size())
        return std::nullopt;
    return tail.mid(qsizetype(first - tailOffset), qsizetype(count));
}

QCoro::Task<Directory> read(RangeFetcher &fetcher, ZipDirectory::Limits limits)
{
    const int64_t archiveSize = fetcher.archiveSize();
    if (archiveSize <= 0)
        throw PatchRefused(QStringLiteral("the archive's size is not known"));
    Directory directory;
    // An archive smaller than the tail size is fetched whole, with the tail at offset 0.
    const int64_t tailSize = std::min(archiveSize, ZipDirectory::kTailSize);
    directory.tailOffset = archiveSize - tailSize;
    directory.tail = co_await fetcher.fetch(directory.tailOffset, tailSize);
    ZipDirectory::Location location = valueOrRefuse(ZipDirectory::findEnd(directory.tail, archiveSize, limits));
    if (location.zip64End) {
        directory.zip64End = co_await partOf(fetcher, directory, *location.zip64End, ZipDirectory::kZip64EndSize);
        directory.zip64EndOffset = *location.zip64End;
        // This replaces the end record's location, so size and offset may be used only after it.
        location = valueOrRefuse(ZipDirectory::readZip64End(directory.zip64End, location, archiveSize, limits));
    }
    if (location.size == 0)
        throw PatchRefused(QStringLiteral("the archive is empty"));
    directory.directoryBytes = co_await partOf(fetcher, directory, location.offset, location.size);
    directory.entries = valueOrRefuse(ZipDirectory::readEntries(directory.directoryBytes, location, archiveSize, limits));
    directory.location = location;
    co_return directory;
}

} // namespace RemoteDirectory
