/*
 * Rebuilds changed files from chunks the installed game already holds and chunks fetched from the
 * new archive. plan() sends an entry without a usable chunk table, or sharing no chunk with its
 * installed file, to `whole`; for the others it records where chunks are installed and which byte
 * ranges of the archive are missing. build() later walks the same File, so by then those ranges
 * must be readable from `archive` at their original offsets. Where plan() falls back to the whole
 * entry, build() throws PatchRefused.
 */
#include "QuorbelLauncher/Update/ChunkPatch.h"

#include "Platform/FileSystem/FileDescriptor.h"
#include "Platform/FileSystem/FileSystem.h"
#include "QuorbelLauncher/Update/PatchRefused.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <thread>
#include <unordered_map>

namespace ChunkPatch {

namespace {

// Installed files are chunked several at once: hashing is the cost, and the
// files are independent.
constexpr unsigned kMaxThreads = 4;

struct DigestHash {
    size_t operator()(const ChunkTable::Digest &digest) const
    {
        size_t value = 0;
        std::memcpy(&value, digest.data(), sizeof value);
        return value;
    }
};

// The installed file an entry names, opened without following a symlink on
// the way; invalid when it is not a regular file.
FileDescriptor openInstalled(int root, const QString &name)
{
    QByteArray path = QFile::encodeName(name);
    const qsizetype slash = path.lastIndexOf('/');
    const FileDescriptor parent = FileSystem::openFolderBeneath(root, slash < 0 ? QByteArray() : path.left(slash));
    if (!parent.valid())
        return FileDescriptor();
    // O_NONBLOCK keeps the open from hanging on a FIFO. The type is then checked on the descriptor
    // itself, so the file checked is the file read.
    FileDescriptor file(::openat(parent.get(), path.mid(slash + 1).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat info;
    if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return FileDescriptor();
    return file;
}

// Where the installed file holds each of the table's chunks; empty when it
// holds none or cannot be read.
std::vector<int64_t> findInstalled(int root, const QString &installedName, const ChunkTable::Table &table)
{
    const FileDescriptor file = openInstalled(root, installedName);
    if (!file.valid())
        return {};
    std::unordered_map<ChunkTable::Digest, std::pair<int64_t, int64_t>, DigestHash> held;
    try {
        // Cut with the table's own parameters, as other cut points would give other digests.
        // emplace keeps the first offset when a chunk occurs twice; either copy would do.
        ChunkTable::Reader reader(file.get(), table.parameters);
        int64_t offset = 0;
        while (const std::optional<QByteArrayView> chunk = reader.next()) {
            held.emplace(ChunkTable::sha256(*chunk), std::make_pair(offset, int64_t(chunk->size())));
            offset += chunk->size();
        }
    } catch (const std::exception &) {
        return {};
    }
    std::vector<int64_t> at;
    at.reserve(table.chunks.size());
    bool any = false;
    for (const ChunkTable::Chunk &chunk : table.chunks) {
        const auto found = held.find(chunk.hash);
        const bool same = found != held.end() && found->second.second == chunk.size;
        // -1 marks a chunk to fetch. A file with no match at all returns an empty vector instead,
        // which plan() takes as the sign to fetch the entry whole.
        at.push_back(same ? found->second.first : -1);
        any = any || same;
    }
    return any ? at : std::vector<int64_t>();
}

void writeAll(int fd, int64_t offset, const char *data, int64_t size)
{
    if (!FileSystem::writeAllAt(fd, offset, data, size))
        throw PatchRefused(QStringLiteral("a file could not be written from its chunks"));
}

// In the kernel where it can, through a buffer where it cannot.
void copyRange(int from, int64_t fromOffset, int to, int64_t toOffset, int64_t size)
{
    while (size > 0) {
        // The call advances `in` and `out` itself, so it gets copies, and the real offsets move by
        // what was copied. An error other than EINTR, or 0, leaves the rest to the loop below,
        // which goes on where this one stopped.
        loff_t in = fromOffset;
        loff_t out = toOffset;
        const ssize_t count = ::copy_file_range(from, &in, to, &out, size_t(size), 0);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        fromOffset += count;
        toOffset += count;
        size -= count;
    }
    QByteArray buffer(qsizetype(std::min<int64_t>(size, 1 << 20)), Qt::Uninitialized);
    while (size > 0) {
        const int64_t piece = std::min<int64_t>(size, buffer.size());
        const ssize_t count = ::pread(from, buffer.data(), size_t(piece), fromOffset);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            throw PatchRefused(QStringLiteral("the installed game changed during the update"));
        writeAll(to, toOffset, buffer.constData(), count);
        fromOffset += count;
        toOffset += count;
        size -= count;
    }
}

// A deflate segment that starts afresh, inflated on its own to exactly
// `size` bytes; nothing when it holds anything else.
std::optional<QByteArray> inflateSegment(const QByteArray &stored, int64_t size)
{
    z_stream stream{};
    // Negative window bits select raw deflate, without a zlib header, which is how ZIP entries
    // hold it.
    if (::inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return std::nullopt;
    // One byte of room more than the chunk: a segment that would give more
    // shows itself by filling it.
    QByteArray out(qsizetype(size + 1), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(stored.constData()));
    stream.avail_in = uInt(stored.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    int status = Z_OK;
    while (status == Z_OK && stream.avail_in > 0 && stream.avail_out > 0)
        status = ::inflate(&stream, Z_SYNC_FLUSH);
    // For a chunk of 1000 bytes, 1001 produced bytes fail here, as does input left over. Z_OK is
    // accepted because a segment from the middle of a stream has no final block; one that holds it
    // ends with Z_STREAM_END.
    const bool whole = (status == Z_OK || status == Z_STREAM_END) && stream.avail_in == 0 && int64_t(stream.total_out) == size;
    ::inflateEnd(&stream);
    if (!whole)
        return std::nullopt;
    out.truncate(qsizetype(size));
    return out;
}

} // namespace

Plan plan(const QString &installDirectory, const PatchUpdate::BundleNames &bundle,
          const std::vector<ZipDirectory::Entry> &entries, const ZipDirectory::Location &location,
          const std::vector<size_t> &changed)
{
    std::vector<int64_t> starts;
    starts.reserve(entries.size());
    for (const ZipDirectory::Entry &entry : entries)
        starts.push_back(entry.localHeaderOffset);
    std::sort(starts.begin(), starts.end());

    Plan result;
    // The slash keeps a sibling such as "Game.app2/x" from counting as inside "Game.app".
    const QString inBundle = bundle.archive + QLatin1Char('/');
    std::vector<File> candidates;
    for (const size_t index : changed) {
        const ZipDirectory::Entry &entry = entries.at(index);
        if (!entry.chunkTable || entry.isSymlink() || !entry.name.startsWith(inBundle)) {
            result.whole.push_back(index);
            continue;
        }
        // The next local header, or the directory for the last entry, bounds an entry's space.
        // With headers at 0, 500 and 900 and the directory at 1200, the entry at 500 spans 400
        // bytes and the one at 900 spans 300.
        const auto next = std::upper_bound(starts.begin(), starts.end(), entry.localHeaderOffset);
        const ChunkTable::EntryFacts facts{entry.method, entry.compressedSize, entry.uncompressedSize,
                                           int(entry.name.toUtf8().size()),
                                           (next == starts.end() ? location.offset : *next) - entry.localHeaderOffset};
        ChunkTable::Result<ChunkTable::Table> table = ChunkTable::read(*entry.chunkTable, facts);
        if (const QString *why = std::get_if<QString>(&table)) {
            if (result.refused++ == 0)
                result.firstRefusal = *why + QStringLiteral(" (") + entry.name + QLatin1Char(')');
            result.whole.push_back(index);
            continue;
        }
        File file;
        file.index = index;
        file.table = std::move(std::get<ChunkTable::Table>(table));
        file.dataStart = entry.localHeaderOffset + file.table.dataOffset;
        candidates.push_back(std::move(file));
    }

    // If the install folder cannot be opened, the candidates keep an empty installedAt and end up
    // in `whole`.
    const FileDescriptor root(
        ::open(QFile::encodeName(installDirectory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (root.valid() && !candidates.empty()) {
        std::atomic<size_t> nextFile{0};
        const auto work = [&] {
            // The atomic counter gives each index to one thread, which writes to that candidate
            // alone, so no lock is needed; `candidates` must not be resized before the joins.
            for (size_t at = nextFile++; at < candidates.size(); at = nextFile++) {
                File &file = candidates[at];
                file.installedAt = findInstalled(root.get(), bundle.installedName(entries[file.index].name), file.table);
            }
        };
        // hardware_concurrency() may return 0, hence the floor of 1. Two candidates on eight cores
        // give min(4, 8, 2) = 2: one helper and the calling thread.
        const unsigned threads = std::min<unsigned>(
            {kMaxThreads, std::max(1u, std::thread::hardware_concurrency()), unsigned(candidates.size())});
        std::vector<std::thread> helpers;
        for (unsigned count = 1; count < threads; ++count)
            helpers.emplace_back(work);
        work();
        for (std::thread &helper : helpers)
            helper.join();
    }

    for (File &file : candidates) {
        if (file.installedAt.empty()) {
            result.whole.push_back(file.index);
            continue;
        }
        // `stored` counts held chunks too, as they still take up room in the archive. With
        // dataStart 1000, stored sizes 100, 50 and 70 and the middle chunk held, the ranges are
        // 1000-1100 and 1150-1220, ends excluded; with the first held instead, the touching ranges
        // merge into 1100-1220.
        int64_t stored = 0;
        for (size_t chunk = 0; chunk < file.table.chunks.size(); ++chunk) {
            const int64_t first = file.dataStart + stored;
            stored += file.table.chunks[chunk].storedSize;
            if (file.installedAt[chunk] >= 0)
                continue;
            if (!result.ranges.empty() && result.ranges.back().end == first)
                result.ranges.back().end = file.dataStart + stored;
            else
                result.ranges.push_back({first, file.dataStart + stored});
        }
        result.files.push_back(std::move(file));
    }
    // Indices were added in two passes and ranges in the order of `changed`, so neither list is
    // sure to be sorted yet.
    std::sort(result.whole.begin(), result.whole.end());
    std::sort(result.ranges.begin(), result.ranges.end(),
              [](const RangePlan::Range &a, const RangePlan::Range &b) { return a.first < b.first; });
    return result;
}

void build(const File &file, uint16_t method, int installed, int archive, int destination)
{
    // `stored` follows a chunk's place in the archive's data, `written` its place in the unpacked
    // file; both advance whatever the chunk's source. After a chunk of 300 bytes stored in 100,
    // the next is read at dataStart + 100 and written at 300.
    int64_t stored = 0;
    int64_t written = 0;
    for (size_t index = 0; index < file.table.chunks.size(); ++index) {
        const ChunkTable::Chunk &chunk = file.table.chunks[index];
        if (file.installedAt[index] >= 0) {
            copyRange(installed, file.installedAt[index], destination, written, chunk.size);
        } else {
            QByteArray bytes(qsizetype(chunk.storedSize), Qt::Uninitialized);
            if (!FileSystem::readAllAt(archive, file.dataStart + stored, bytes.data(), bytes.size()))
                throw PatchRefused(QStringLiteral("a fetched chunk could not be read back"));
            if (method == 8) {
                std::optional<QByteArray> inflated = inflateSegment(bytes, chunk.size);
                if (!inflated)
                    throw PatchRefused(QStringLiteral("a fetched chunk does not read as its table says"));
                bytes = std::move(*inflated);
            }
            // The table's size and hash describe the unpacked bytes, so they are checked after
            // inflating, and before the write so that a chunk failing the check does not reach the
            // destination.
            if (bytes.size() != chunk.size || ChunkTable::sha256(bytes) != chunk.hash)
                throw PatchRefused(QStringLiteral("a fetched chunk does not hash as its table says"));
            writeAll(destination, written, bytes.constData(), bytes.size());
        }
        stored += chunk.storedSize;
        written += chunk.size;
    }
}

} // namespace ChunkPatch
