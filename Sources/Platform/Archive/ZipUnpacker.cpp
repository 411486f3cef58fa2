#include "Platform/Archive/ZipUnpacker.h"

#include "Platform/Archive/ZipFormat.h"
#include "Platform/FileSystem/FileDescriptor.h"
#include "Platform/FileSystem/FileSystem.h"

#include <QFile>
#include <QHash>
#include <QScopeGuard>
#include <QStringDecoder>

#include <archive.h>
#include <archive_entry.h>
#include <endian.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

UnpackError::UnpackError(Code code, QString reason, QByteArray entry)
    : PlatformError(QStringLiteral("UnpackError"), code, std::move(reason)), m_entry(std::move(entry))
{}

QString UnpackError::text() const
{
    QString line = PlatformError::text();
    if (!m_entry.isEmpty())
        line += QStringLiteral(", entry \"") + QString::fromUtf8(m_entry) + QLatin1Char('"');
    // The entry's name is the archive author's choice: it must not pass for
    // lines of our own in the log.
    return singleLine(line);
}

namespace {

// Large reads: a stored entry's bytes then come straight from this buffer.
constexpr size_t kReadBlock = size_t(1) << 20;

struct ArchiveDeleter {
    void operator()(archive *reader) const { archive_read_free(reader); }
};

QString errnoReason(const char *what, int error)
{
    return QString::fromLatin1(what) + QStringLiteral(": ") + errnoText(error);
}

// The name's folders and leaf, when it is a relative name that stays below
// the folder it is unpacked to. The rules are those the patch's directory
// reader applies, so both agree on which names an archive may hold.
std::optional<std::vector<QByteArray>> partsOf(const QByteArray &name)
{
    if (name.isEmpty() || name.startsWith('/'))
        return std::nullopt;
    for (const char c : name) {
        if ((unsigned char)c < 0x20 || c == 0x7f || c == '\\')
            return std::nullopt;
    }
    const QByteArray path = name.endsWith('/') ? name.chopped(1) : name;
    std::vector<QByteArray> parts;
    for (const QByteArray &part : path.split('/')) {
        if (part.isEmpty() || part == "." || part == "..")
            return std::nullopt;
        parts.push_back(part);
    }
    return parts;
}

QByteArray joined(const std::vector<QByteArray> &parts, size_t count)
{
    QByteArray path;
    for (size_t index = 0; index < count; ++index) {
        if (index)
            path += '/';
        path += parts[index];
    }
    return path;
}

class Writer
{
public:
    Writer(int root, bool replaceExisting) : m_root(root), m_replace(replaceExisting) {}

    // The folder `count` parts deep along `parts`, made where missing;
    // never reached through a symlink.
    int folder(const std::vector<QByteArray> &parts, size_t count, const QByteArray &entry)
    {
        const QByteArray path = joined(parts, count);
        if (m_last.valid() && path == m_lastPath)
            return m_last.get();
        // Archives list a folder's entries together and go one level deeper
        // at a time: most walks go on from the folder reached last.
        size_t start = 0;
        if (m_last.valid() && (m_lastPath.isEmpty() || path.startsWith(m_lastPath + '/')))
            start = m_lastPath.isEmpty() ? 0 : size_t(m_lastPath.count('/') + 1);
        else
            m_last = FileDescriptor(::fcntl(m_root, F_DUPFD_CLOEXEC, 0));
        m_lastPath.clear();
        for (size_t index = start; index < count; ++index) {
            const QByteArray &part = parts[index];
            // Writable for us while it is filled, whatever the archive says:
            // the entry's own mode comes at the end.
            if (::mkdirat(m_last.get(), part.constData(), 0700) != 0 && errno != EEXIST)
                throw UnpackError(UnpackError::cannotWrite, errnoReason("A folder could not be made", errno), entry);
            FileDescriptor next(::openat(m_last.get(), part.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!next.valid()) {
                if (errno == ELOOP || errno == ENOTDIR)
                    throw UnpackError(UnpackError::beneathSymlink,
                                      QStringLiteral("The archive names an entry beneath a symlink or a file."), entry);
                throw UnpackError(UnpackError::cannotWrite, errnoReason("A folder could not be opened", errno), entry);
            }
            m_last = std::move(next);
            const QByteArray prefix = joined(parts, index + 1);
            // A folder the archive does not list gets what a folder made
            // without a mode gets; a listed one's mode, once read, stays.
            m_folderModes.try_emplace(prefix, 0777);
        }
        m_lastPath = path;
        return m_last.get();
    }

    void listFolder(const QByteArray &path, mode_t mode) { m_folderModes.insert_or_assign(path, mode); }

    // Makes room for a new file or symlink: the one there is removed, never
    // written through, when replacing is allowed.
    void clear(int parent, const QByteArray &leaf, const QByteArray &entry)
    {
        if (m_replace && ::unlinkat(parent, leaf.constData(), 0) != 0 && errno != ENOENT)
            throw UnpackError(UnpackError::cannotWrite, errnoReason("An existing file could not be replaced", errno), entry);
    }

    // The folders' own modes under the umask, deepest first, so that each
    // folder is still open to us when its children are set.
    void applyFolderModes(mode_t umask)
    {
        std::vector<std::pair<QByteArray, mode_t>> folders(m_folderModes.begin(), m_folderModes.end());
        const auto depth = [](const QByteArray &path) { return path.count('/'); };
        std::sort(folders.begin(), folders.end(), [&](const auto &a, const auto &b) { return depth(a.first) > depth(b.first); });
        m_last = FileDescriptor();
        for (const auto &[path, mode] : folders) {
            const FileDescriptor fd = openBeneath(path);
            if (!fd.valid() || ::fchmod(fd.get(), mode & ~umask & 0777) != 0)
                throw UnpackError(UnpackError::cannotWrite, errnoReason("A folder's mode could not be set", errno), path);
        }
    }

private:
    // A folder beneath the root, never through a symlink. A path longer than
    // the kernel takes at once (a very deep chain of folders) is walked a few
    // thousand bytes at a time.
    FileDescriptor openBeneath(const QByteArray &path) const
    {
        constexpr qsizetype kStep = 2048;
        FileDescriptor current(::fcntl(m_root, F_DUPFD_CLOEXEC, 0));
        qsizetype from = 0;
        while (current.valid() && from < path.size()) {
            qsizetype to = path.size();
            if (to - from > kStep) {
                to = path.lastIndexOf('/', from + kStep);
                if (to <= from)
                    return FileDescriptor();
            }
            const QByteArray step = path.mid(from, to - from);
            open_how how{};
            how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
            how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
            current = FileDescriptor(int(::syscall(SYS_openat2, current.get(), step.constData(), &how, sizeof how)));
            from = to + 1;
        }
        return current;
    }

    struct Hash {
        size_t operator()(const QByteArray &bytes) const { return qHash(bytes); }
    };

    int m_root;
    bool m_replace;
    QByteArray m_lastPath;
    FileDescriptor m_last;
    std::unordered_map<QByteArray, mode_t, Hash> m_folderModes;
};

void writeContents(archive *reader, int fd, const QByteArray &entry)
{
    for (;;) {
        const void *block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int result = archive_read_data_block(reader, &block, &size, &offset);
        if (result == ARCHIVE_EOF)
            return;
        // A warning is a bad CRC or a short entry: the file is not the one
        // the archive meant.
        if (result != ARCHIVE_OK)
            throw UnpackError(UnpackError::unreadable, QString::fromUtf8(archive_error_string(reader)), entry);
        const char *data = static_cast<const char *>(block);
        while (size > 0) {
            const ssize_t written = ::pwrite(fd, data, size, offset);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                throw UnpackError(UnpackError::cannotWrite,
                                  errnoReason("A file could not be written", written < 0 ? errno : ENOSPC), entry);
            data += written;
            size -= size_t(written);
            offset += written;
        }
    }
}

// Writes one entry, after checking it; returns whether it was one of the
// names asked for (always false when every entry is wanted).
bool writeEntry(archive *reader, archive_entry *entry, Writer &writer, const ZipUnpacker::Options &options)
{
    const char *utf8 = archive_entry_pathname_utf8(entry);
    const QByteArray name = utf8 ? QByteArray(utf8) : QByteArray();
    const std::optional<std::vector<QByteArray>> parts = partsOf(name);
    if (!parts)
        throw UnpackError(UnpackError::unsafeName, QStringLiteral("The archive names an entry outside its folder."), name);
    if (archive_entry_is_encrypted(entry))
        throw UnpackError(UnpackError::encrypted, QStringLiteral("The archive holds an encrypted entry."), name);
    const mode_t type = archive_entry_filetype(entry);
    if (archive_entry_hardlink(entry) || (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK))
        throw UnpackError(UnpackError::unsupportedType,
                          QStringLiteral("The archive holds an entry that is neither a file, a folder nor a symlink."), name);
    const mode_t permissions = archive_entry_perm(entry) & 0777;

    if (type == AE_IFDIR) {
        writer.folder(*parts, parts->size(), name);
        writer.listFolder(joined(*parts, parts->size()), permissions);
        return false;
    }
    const int parent = writer.folder(*parts, parts->size() - 1, name);
    if (options.only && !options.only->contains(name))
        return false;
    const QByteArray &leaf = parts->back();
    writer.clear(parent, leaf, name);
    if (type == AE_IFLNK) {
        const char *target = archive_entry_symlink_utf8(entry);
        if (!target || !*target)
            throw UnpackError(UnpackError::unreadable, QStringLiteral("A symlink's target cannot be read."), name);
        if (::symlinkat(target, parent, leaf.constData()) != 0)
            throw UnpackError(UnpackError::cannotWrite, errnoReason("A symlink could not be made", errno), name);
        return options.only.has_value();
    }
    // O_EXCL: an entry never lands in or through anything already there.
    const FileDescriptor out(::openat(parent, leaf.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                      permissions & ZipUnpacker::fileBits));
    if (!out.valid())
        throw UnpackError(UnpackError::cannotWrite, errnoReason("A file could not be made", errno), name);
    writeContents(reader, out.get(), name);
    return options.only.has_value();
}

} // namespace

void ZipUnpacker::unpack(const QString &archivePath, const QString &destination, const Options &options)
{
    const FileDescriptor root(
        ::open(QFile::encodeName(destination).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root.valid())
        throw UnpackError(UnpackError::cannotWrite, errnoReason("The destination could not be opened", errno));
    const FileDescriptor file(::open(QFile::encodeName(archivePath).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file.valid())
        throw UnpackError(UnpackError::unreadable, errnoReason("The archive could not be opened", errno));
    // An archive that begins with its end record holds nothing, which the
    // seekable reader takes for damage; the installer's own check then says
    // what is wrong with it.
    uint32_t head = 0;
    if (::pread(file.get(), &head, sizeof head, 0) == ssize_t(sizeof head) && le32toh(head) == ZipFormat::kEndSignature
        && !options.only)
        return;

    // Only the ZIP reader: no other format, no compression filter. The
    // seekable reader goes by the central directory, the list a ZIP reader
    // is meant to trust and the one a patch compares and fetches by; a patch's
    // sparse copy of the archive holds it and a local header for every entry.
    const std::unique_ptr<archive, ArchiveDeleter> reader(archive_read_new());
    if (!reader || archive_read_support_format_zip_seekable(reader.get()) != ARCHIVE_OK
        || archive_read_open_fd(reader.get(), file.get(), kReadBlock) != ARCHIVE_OK)
        throw UnpackError(UnpackError::unreadable,
                          reader ? QString::fromUtf8(archive_error_string(reader.get())) : QStringLiteral("Out of memory."));

    const mode_t umask = FileSystem::currentUmask().value_or(022);
    Writer writer(root.get(), options.replaceExisting);
    qsizetype chosen = 0;
    for (;;) {
        archive_entry *entry = nullptr;
        const int result = archive_read_next_header(reader.get(), &entry);
        if (result == ARCHIVE_EOF)
            break;
        if (result != ARCHIVE_OK && result != ARCHIVE_WARN)
            throw UnpackError(UnpackError::unreadable, QString::fromUtf8(archive_error_string(reader.get())));
        if (writeEntry(reader.get(), entry, writer, options))
            ++chosen;
    }
    // A name asked for and never met (or met as a folder) would leave a hole
    // in the game that only the signature check would notice.
    if (options.only && chosen != options.only->size())
        throw UnpackError(UnpackError::unreadable, QStringLiteral("A file to unpack is not in the archive."));
    writer.applyFolderModes(umask);
}

namespace {

uint16_t u16(const unsigned char *p)
{
    return uint16_t(p[0] | (p[1] << 8));
}

uint32_t u32(const unsigned char *p)
{
    return uint32_t(u16(p)) | (uint32_t(u16(p + 2)) << 16);
}

uint64_t u64(const unsigned char *p)
{
    return uint64_t(u32(p)) | (uint64_t(u32(p + 4)) << 32);
}

[[noreturn]] void notSequential(const char *why, const QByteArray &entry = {})
{
    throw UnpackError(UnpackError::unreadable, QString::fromLatin1(why), entry);
}

// Reads the archive front to back through the caller's blocking reader, a
// large block at a time.
class Input
{
public:
    explicit Input(const ZipUnpacker::SequentialUnpack::Read &read) : m_read(read), m_buffer(kReadBlock) {}

    int64_t position() const { return m_position; }

    // The next `size` bytes, or nothing when the archive ends before them.
    const unsigned char *peek(size_t size)
    {
        if (m_end - m_begin < size && !fill(size))
            return nullptr;
        return reinterpret_cast<const unsigned char *>(m_buffer.data() + m_begin);
    }

    // Up to `size` bytes, at least one: the caller consumes them.
    std::pair<const char *, size_t> some(size_t size)
    {
        if (m_begin == m_end && !fill(1))
            return {nullptr, 0};
        const size_t count = std::min(size, m_end - m_begin);
        return {m_buffer.data() + m_begin, count};
    }

    void skip(size_t size)
    {
        m_begin += size;
        m_position += int64_t(size);
    }

private:
    bool fill(size_t wanted)
    {
        if (m_begin > 0) {
            std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
            m_end -= m_begin;
            m_begin = 0;
        }
        if (wanted > m_buffer.size())
            m_buffer.resize(wanted);
        while (m_end < wanted) {
            const size_t got = m_read(m_buffer.data() + m_end, m_buffer.size() - m_end, m_position + int64_t(m_end));
            if (got == 0)
                return false;
            m_end += got;
        }
        return true;
    }

    const ZipUnpacker::SequentialUnpack::Read &m_read;
    std::vector<char> m_buffer;
    size_t m_begin = 0;
    size_t m_end = 0;
    int64_t m_position = 0;
};

bool isUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)decoder.decode(bytes);
    return !decoder.hasError();
}

bool isAscii(const QByteArray &bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return uint8_t(c) < 0x80; });
}

// Reads the local header's extra fields into `entry`: ZIP64 sizes where the
// header says so. A field a reader of the directory might act on (another
// name, other attributes, encryption) makes the entry one for that reader.
void readLocalExtra(const unsigned char *extra, size_t size, ZipUnpacker::SequentialUnpack::Entry &entry)
{
    const bool bigUncompressed = entry.uncompressedSize == 0xFFFFFFFF;
    const bool bigCompressed = entry.compressedSize == 0xFFFFFFFF;
    bool sawZip64 = false;
    for (size_t at = 0; at < size;) {
        if (size - at < 4)
            notSequential("An extra field is cut short.", entry.name);
        const uint16_t id = u16(extra + at);
        const size_t length = u16(extra + at + 2);
        if (size - at - 4 < length)
            notSequential("An extra field is cut short.", entry.name);
        const unsigned char *field = extra + at + 4;
        switch (id) {
        case ZipFormat::kZip64ExtraId: {
            if (sawZip64)
                notSequential("Two ZIP64 fields.", entry.name);
            sawZip64 = true;
            size_t cursor = 0;
            const auto take = [&](int64_t &value) {
                if (length - cursor < 8)
                    notSequential("A ZIP64 field is cut short.", entry.name);
                value = int64_t(u64(field + cursor));
                cursor += 8;
            };
            // Only the sizes the header leaves to the field, in this order.
            if (bigUncompressed)
                take(entry.uncompressedSize);
            if (bigCompressed)
                take(entry.compressedSize);
            break;
        }
        case ZipFormat::kNtfsTimesExtraId:
        case ZipFormat::kTimesExtraId:
        case ZipFormat::kUnixOwnersExtraId: break; // nothing the unpacker restores
        default: notSequential("An extra field that only the directory's reader may interpret.", entry.name);
        }
        at += 4 + length;
    }
    if ((bigUncompressed || bigCompressed) && !sawZip64)
        notSequential("A ZIP64 size without its field.", entry.name);
    if (entry.uncompressedSize < 0 || entry.compressedSize < 0)
        notSequential("An entry's size is out of range.", entry.name);
}

// Copies or inflates the entry's data from `input` into `fd`, checking its
// sizes and CRC-32 against the local header's.
void writeSequential(Input &input, int fd, ZipUnpacker::SequentialUnpack::Entry &entry)
{
    uint32_t crc = uint32_t(::crc32(0, nullptr, 0));
    // Hashed as written: the signature check then need not read it again.
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1)
        throw UnpackError(UnpackError::unreadable, QStringLiteral("Out of memory."), entry.name);
    int64_t produced = 0;
    const auto put = [&](const char *data, size_t size) {
        crc = uint32_t(::crc32(crc, reinterpret_cast<const Bytef *>(data), uInt(size)));
        if (EVP_DigestUpdate(digest.get(), data, size) != 1)
            throw UnpackError(UnpackError::unreadable, QStringLiteral("A digest failed."), entry.name);
        if (produced + int64_t(size) > entry.uncompressedSize)
            notSequential("An entry holds more than its header says.", entry.name);
        while (size > 0) {
            const ssize_t written = ::pwrite(fd, data, size, produced);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                throw UnpackError(UnpackError::cannotWrite,
                                  errnoReason("A file could not be written", written < 0 ? errno : ENOSPC), entry.name);
            data += written;
            size -= size_t(written);
            produced += written;
        }
    };

    int64_t remaining = entry.compressedSize;
    if (entry.method == 0) {
        while (remaining > 0) {
            const auto [data, size] = input.some(size_t(std::min<int64_t>(remaining, int64_t(kReadBlock))));
            if (!data)
                notSequential("The archive ends inside an entry.", entry.name);
            put(data, size);
            input.skip(size);
            remaining -= int64_t(size);
        }
    } else {
        z_stream stream{};
        if (::inflateInit2(&stream, -MAX_WBITS) != Z_OK)
            throw UnpackError(UnpackError::unreadable, QStringLiteral("Out of memory."), entry.name);
        const auto end = qScopeGuard([&] { ::inflateEnd(&stream); });
        std::vector<char> out(256 * 1024);
        int status = Z_OK;
        while (status != Z_STREAM_END) {
            if (stream.avail_in == 0) {
                if (remaining == 0)
                    notSequential("A deflated entry ends before its stream does.", entry.name);
                const auto [data, size] = input.some(size_t(std::min<int64_t>(remaining, int64_t(kReadBlock))));
                if (!data)
                    notSequential("The archive ends inside an entry.", entry.name);
                stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
                stream.avail_in = uInt(size);
            }
            const uInt before = stream.avail_in;
            stream.next_out = reinterpret_cast<Bytef *>(out.data());
            stream.avail_out = uInt(out.size());
            status = ::inflate(&stream, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
                notSequential("A deflated entry is damaged.", entry.name);
            put(out.data(), out.size() - stream.avail_out);
            // What the inflater took is gone from the input; the rest stays
            // where next_in points, as nothing refills the buffer meanwhile.
            const size_t used = before - stream.avail_in;
            input.skip(used);
            remaining -= int64_t(used);
        }
        if (remaining != 0)
            notSequential("A deflated entry's stream ends before its data does.", entry.name);
    }
    if (produced != entry.uncompressedSize || crc != entry.crc32)
        notSequential("An entry's contents do not match its header.", entry.name);
    unsigned char sha256[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(digest.get(), sha256, &length) != 1)
        throw UnpackError(UnpackError::unreadable, QStringLiteral("A digest failed."), entry.name);
    entry.sha256 = QByteArray(reinterpret_cast<const char *>(sha256), qsizetype(length));
}

} // namespace

struct ZipUnpacker::SequentialUnpack::State {
    FileDescriptor root;
    Writer writer;
    mode_t umask;

    explicit State(FileDescriptor folder)
        : root(std::move(folder)), writer(root.get(), false), umask(FileSystem::currentUmask().value_or(022))
    {}
};

ZipUnpacker::SequentialUnpack::SequentialUnpack(const QString &destination)
{
    FileDescriptor root(::open(QFile::encodeName(destination).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root.valid())
        throw UnpackError(UnpackError::cannotWrite, errnoReason("The destination could not be opened", errno));
    m_state = std::make_unique<State>(std::move(root));
}

ZipUnpacker::SequentialUnpack::~SequentialUnpack() = default;

int64_t ZipUnpacker::SequentialUnpack::run(const Read &read)
{
    Input input(read);
    for (;;) {
        const unsigned char *header = input.peek(ZipFormat::kLocalHeaderSize);
        if (!header || u32(header) != ZipFormat::kLocalHeaderSignature)
            return input.position();
        Entry entry;
        entry.offset = input.position();
        entry.flags = u16(header + 6);
        entry.method = u16(header + 8);
        entry.crc32 = u32(header + 14);
        entry.compressedSize = u32(header + 18);
        entry.uncompressedSize = u32(header + 22);
        const size_t nameLength = u16(header + 26);
        const size_t extraLength = u16(header + 28);
        header = input.peek(ZipFormat::kLocalHeaderSize + nameLength + extraLength);
        if (!header)
            notSequential("The archive ends inside a local header.");
        entry.name = QByteArray(reinterpret_cast<const char *>(header + ZipFormat::kLocalHeaderSize), qsizetype(nameLength));
        if (entry.flags & (ZipFormat::kEncryptedFlag | ZipFormat::kLengthAtEndFlag))
            notSequential("An entry is encrypted or has its sizes after its data.", entry.name);
        if (entry.method != 0 && entry.method != 8)
            notSequential("An entry is neither stored nor deflated.", entry.name);
        // The directory's reader takes a name without the UTF-8 flag for code
        // page 437: only its ASCII half reads the same both ways.
        if ((entry.flags & ZipFormat::kUtf8NamesFlag) ? !isUtf8(entry.name) : !isAscii(entry.name))
            notSequential("An entry's name may read otherwise through the directory.", entry.name);
        readLocalExtra(header + ZipFormat::kLocalHeaderSize + nameLength, extraLength, entry);
        if (entry.method == 0 && entry.compressedSize != entry.uncompressedSize)
            notSequential("A stored entry's sizes differ.", entry.name);
        const std::optional<std::vector<QByteArray>> parts = partsOf(entry.name);
        if (!parts)
            notSequential("An entry's name leaves its folder.", entry.name);
        input.skip(ZipFormat::kLocalHeaderSize + nameLength + extraLength);

        if (entry.name.endsWith('/')) {
            if (entry.uncompressedSize != 0)
                notSequential("A folder has contents.", entry.name);
            m_state->writer.folder(*parts, parts->size(), entry.name);
            if (entry.compressedSize != 0) {
                // An empty deflate stream: read it as a file of no bytes would be.
                const FileDescriptor none(::open("/dev/null", O_WRONLY | O_CLOEXEC));
                writeSequential(input, none.get(), entry);
            }
        } else {
            const int parent = m_state->writer.folder(*parts, parts->size() - 1, entry.name);
            const FileDescriptor out(
                ::openat(parent, parts->back().constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!out.valid())
                throw UnpackError(UnpackError::cannotWrite, errnoReason("A file could not be made", errno), entry.name);
            writeSequential(input, out.get(), entry);
        }
        m_entries.push_back(std::move(entry));
    }
}

void ZipUnpacker::SequentialUnpack::finish(const std::vector<uint32_t> &modes)
{
    if (modes.size() != m_entries.size())
        notSequential("The directory names other entries.");
    Writer &writer = m_state->writer;
    for (size_t index = 0; index < m_entries.size(); ++index) {
        const Entry &entry = m_entries[index];
        const uint32_t mode = modes[index];
        const uint32_t type = mode & 0170000;
        const std::vector<QByteArray> parts = *partsOf(entry.name);
        const bool folder = entry.name.endsWith('/');
        if (folder != (type == 0040000) || (type != 0040000 && type != 0100000 && type != 0120000))
            notSequential("An entry's type disagrees with its name.", entry.name);
        if (folder) {
            writer.listFolder(joined(parts, parts.size()), mode & 0777);
            continue;
        }
        const int parent = writer.folder(parts, parts.size() - 1, entry.name);
        const QByteArray &leaf = parts.back();
        if (type == 0100000) {
            if (::fchmodat(parent, leaf.constData(), mode & ZipUnpacker::fileBits & ~m_state->umask, 0) != 0)
                throw UnpackError(UnpackError::cannotWrite, errnoReason("A file's mode could not be set", errno), entry.name);
            continue;
        }
        // A symlink: its target is what the file holds.
        const std::optional<QByteArray> target = FileSystem::readRegularFile(parent, leaf.constData(), 4096,
                                                                             FileSystem::Links::refuse);
        if (!target || target->isEmpty() || target->contains('\0')
            || ((entry.flags & ZipFormat::kUtf8NamesFlag) ? !isUtf8(*target) : !isAscii(*target)))
            notSequential("A symlink's target cannot be read.", entry.name);
        if (::unlinkat(parent, leaf.constData(), 0) != 0 || ::symlinkat(target->constData(), parent, leaf.constData()) != 0)
            throw UnpackError(UnpackError::cannotWrite, errnoReason("A symlink could not be made", errno), entry.name);
    }
    writer.applyFolderModes(m_state->umask);
}
