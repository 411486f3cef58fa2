/*
 * Unpacks a ZIP archive in one forward pass, judging each entry by its local header alone, and
 * leaves the modes for a second step. The run loop parses a header through the buffered input,
 * streams the data into a new file while checking its size and CRC-32 and taking its SHA-256, and
 * records the entry. Finishing then needs one mode per recorded entry, in the same order, and sets
 * file modes, turns symlink entries from plain files into links, and applies folder modes last.
 * Whatever the local headers cannot settle ends in an UnpackError.
 */
#include "Platform/Archive/ZipUnpacker.h"

#include "Platform/Archive/UnpackWriter.h"
#include "Platform/Archive/ZipFormat.h"
#include "Platform/FileSystem/FileDescriptor.h"
#include "Platform/FileSystem/FileSystem.h"

#include <QFile>
#include <QScopeGuard>
#include <QStringDecoder>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace {

// Assembled byte by byte, little-endian, because header fields lie at arbitrary offsets where a
// direct load could be misaligned. Bytes 0x50 0x4b give 0x4b50.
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

// Every refusal of an archive's form goes through here as `unreadable`, while failures to create
// files or set modes are thrown as `cannotWrite`. It does not return, so callers may use the
// checked value straight after.
[[noreturn]] void notSequential(const char *why, const QByteArray &entry = {})
{
    throw UnpackError(UnpackError::unreadable, QString::fromLatin1(why), entry);
}

// Reads the archive front to back through the caller's blocking reader, a
// large block at a time.
class Input
{
public:
    // Keeps only a reference to the reader, so the caller's function must outlive this object.
    explicit Input(const ZipUnpacker::SequentialUnpack::Read &read) : m_read(read), m_buffer(Unpack::kReadBlock) {}

    int64_t position() const { return m_position; }

    // The next `size` bytes, or nothing when the archive ends before them.
    const unsigned char *peek(size_t size)
    {
        // The pointer leads into the buffer and holds only until the next refill, which may move
        // the bytes or reallocate. Nothing is consumed, so asking again for a larger size starts
        // at the same byte.
        if (m_end - m_begin < size && !fill(size))
            return nullptr;
        return reinterpret_cast<const unsigned char *>(m_buffer.data() + m_begin);
    }

    // Up to `size` bytes, at least one: the caller consumes them.
    std::pair<const char *, size_t> some(size_t size)
    {
        // Refills only when the buffer is empty, so a caller may get less than it asked for and
        // has to loop. A null pointer means the archive has ended.
        if (m_begin == m_end && !fill(1))
            return {nullptr, 0};
        const size_t count = std::min(size, m_end - m_begin);
        return {m_buffer.data() + m_begin, count};
    }

    void skip(size_t size)
    {
        // Moves only the indices and leaves the bytes in place, so pointers already handed out
        // stay good until a refill. The size must not exceed what is buffered, as nothing checks
        // it here.
        m_begin += size;
        m_position += int64_t(size);
    }

private:
    bool fill(size_t wanted)
    {
        // Moves the unread bytes to the front, so the whole buffer is free behind them and offset
        // 0 matches m_position.
        if (m_begin > 0) {
            std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
            m_end -= m_begin;
            m_begin = 0;
        }
        if (wanted > m_buffer.size())
            m_buffer.resize(wanted);
        while (m_end < wanted) {
            // Asks for as much as fits, not just what is wanted, which keeps the reads large. With
            // m_position at 1000 and 200 bytes still unread, the read starts at archive offset
            // 1200.
            const size_t got = m_read(m_buffer.data() + m_end, m_buffer.size() - m_end, m_position + int64_t(m_end));
            if (got == 0)
                return false;
            m_end += got;
        }
        return true;
    }

    const ZipUnpacker::SequentialUnpack::Read &m_read;
    std::vector<char> m_buffer;
    // The unread bytes are those from m_begin up to m_end, and m_position is the archive offset of
    // the byte at m_begin.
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
    // The cast matters where char is signed: there a byte such as 0xe9 is negative and would pass
    // the comparison. An empty name passes.
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return uint8_t(c) < 0x80; });
}

// Reads the local header's extra fields into `entry`: ZIP64 sizes where the
// header says so. A field a reader of the directory might act on (another
// name, other attributes, encryption) makes the entry one for that reader.
void readLocalExtra(const unsigned char *extra, size_t size, ZipUnpacker::SequentialUnpack::Entry &entry)
{
    // Noted before the loop, because reading the ZIP64 field overwrites the very sizes that carry
    // the 0xFFFFFFFF marker.
    const bool bigUncompressed = entry.uncompressedSize == 0xFFFFFFFF;
    const bool bigCompressed = entry.compressedSize == 0xFFFFFFFF;
    bool sawZip64 = false;
    for (size_t at = 0; at < size;) {
        if (size - at < 4)
            notSequential("An extra field is cut short.", entry.name);
        const uint16_t id = u16(extra + at);
        const size_t length = u16(extra + at + 2);
        // At least 4 bytes are left at this point, so the subtraction cannot wrap. With 10 bytes
        // left, a length of 6 fits exactly and 7 is refused.
        if (size - at - 4 < length)
            notSequential("An extra field is cut short.", entry.name);
        const unsigned char *field = extra + at + 4;
        switch (id) {
        case ZipFormat::kZip64ExtraId: {
            if (sawZip64)
                notSequential("Two ZIP64 fields.", entry.name);
            sawZip64 = true;
            size_t cursor = 0;
            // The field holds no tags for its values, so each one is known only by its order. If
            // only the compressed size is marked, it is the first 8 bytes.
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
    // The ZIP64 values are unsigned 64-bit, so one of 2^63 or more turns negative here and would
    // upset the signed counting later on.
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
    // Takes each piece of output in order, for both methods. `produced` is the file offset as well
    // as the running total, and the size check comes before the write, so the file cannot outgrow
    // the size in its header.
    const auto put = [&](const char *data, size_t size) {
        crc = uint32_t(::crc32(crc, reinterpret_cast<const Bytef *>(data), uInt(size)));
        if (EVP_DigestUpdate(digest.get(), data, size) != 1)
            throw UnpackError(UnpackError::unreadable, QStringLiteral("A digest failed."), entry.name);
        if (produced + int64_t(size) > entry.uncompressedSize)
            notSequential("An entry holds more than its header says.", entry.name);
        Unpack::writeAt(fd, data, size, produced, entry.name);
        produced += int64_t(size);
    };

    int64_t remaining = entry.compressedSize;
    if (entry.method == 0) {
        while (remaining > 0) {
            // Capped at what is left of this entry, so the bytes of the next header are not taken
            // for data.
            const auto [data, size] = input.some(size_t(std::min<int64_t>(remaining, int64_t(Unpack::kReadBlock))));
            if (!data)
                notSequential("The archive ends inside an entry.", entry.name);
            put(data, size);
            input.skip(size);
            remaining -= int64_t(size);
        }
    } else {
        // Zeroed, so zlib uses its own allocator and avail_in of 0 makes the loop fetch input
        // first. Negative window bits select raw deflate, since a ZIP entry has no zlib header or
        // trailer.
        z_stream stream{};
        if (::inflateInit2(&stream, -MAX_WBITS) != Z_OK)
            throw UnpackError(UnpackError::unreadable, QStringLiteral("Out of memory."), entry.name);
        // Set only once the inflater is initialised, and needed because the checks below leave by
        // throwing.
        const auto end = qScopeGuard([&] { ::inflateEnd(&stream); });
        std::vector<char> out(256 * 1024);
        int status = Z_OK;
        while (status != Z_STREAM_END) {
            if (stream.avail_in == 0) {
                if (remaining == 0)
                    notSequential("A deflated entry ends before its stream does.", entry.name);
                const auto [data, size] = input.some(size_t(std::min<int64_t>(remaining, int64_t(Unpack::kReadBlock))));
                if (!data)
                    notSequential("The archive ends inside an entry.", entry.name);
                stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
                stream.avail_in = uInt(size);
            }
            // Remembered because inflate may take only part of the input when the output buffer
            // fills up. The difference afterwards is what may be skipped.
            const uInt before = stream.avail_in;
            stream.next_out = reinterpret_cast<Bytef *>(out.data());
            stream.avail_out = uInt(out.size());
            status = ::inflate(&stream, Z_NO_FLUSH);
            // Z_BUF_ERROR only says that no progress was possible this time, so the loop goes on.
            // Other codes, a preset dictionary request among them, end the unpacking.
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
                notSequential("A deflated entry is damaged.", entry.name);
            put(out.data(), out.size() - stream.avail_out);
            // What the inflater took is gone from the input; the rest stays
            // where next_in points, as nothing refills the buffer meanwhile.
            const size_t used = before - stream.avail_in;
            input.skip(used);
            remaining -= int64_t(used);
        }
        // The stream marks its own end, so it can stop short of the compressed size. Going on
        // would leave the input in the middle of the entry instead of at the next header.
        if (remaining != 0)
            notSequential("A deflated entry's stream ends before its data does.", entry.name);
    }
    // Output beyond the header's size was stopped while writing, so what the size test finds here
    // is an entry that came out too short.
    if (produced != entry.uncompressedSize || crc != entry.crc32)
        notSequential("An entry's contents do not match its header.", entry.name);
    unsigned char sha256[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(digest.get(), sha256, &length) != 1)
        throw UnpackError(UnpackError::unreadable, QStringLiteral("A digest failed."), entry.name);
    entry.sha256 = QByteArray(reinterpret_cast<const char *>(sha256), qsizetype(length));
}

} // namespace

// Order matters: the writer is built from the root's descriptor, so the root is declared first and
// thereby also destroyed last. The umask is read once, with 022 when it cannot be had.
struct ZipUnpacker::SequentialUnpack::State {
    FileDescriptor root;
    Unpack::Writer writer;
    mode_t umask;

    explicit State(FileDescriptor folder)
        : root(std::move(folder)), writer(root.get(), false), umask(FileSystem::currentUmask().value_or(022))
    {}
};

ZipUnpacker::SequentialUnpack::SequentialUnpack(const QString &destination)
{
    // The destination must already exist as a folder, and O_NOFOLLOW refuses it when its last
    // component is a symlink.
    FileDescriptor root(::open(QFile::encodeName(destination).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root.valid())
        throw UnpackError(UnpackError::cannotWrite, Unpack::errnoReason("The destination could not be opened", errno));
    m_state = std::make_unique<State>(std::move(root));
}

// Defined here because destroying m_state needs the complete State type.
ZipUnpacker::SequentialUnpack::~SequentialUnpack() = default;

int64_t ZipUnpacker::SequentialUnpack::run(const Read &read)
{
    Input input(read);
    for (;;) {
        // Anything but another local header ends the pass without an error, and so does an archive
        // with too few bytes left for one. The caller gets the offset where the entries stopped.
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
        // Peeks again from the header's start, because this may refill the buffer and leave the
        // earlier pointer stale. The fixed fields were already copied out.
        header = input.peek(ZipFormat::kLocalHeaderSize + nameLength + extraLength);
        if (!header)
            notSequential("The archive ends inside a local header.");
        entry.name = QByteArray(reinterpret_cast<const char *>(header + ZipFormat::kLocalHeaderSize), qsizetype(nameLength));
        // With its sizes after the data, an entry's end is not known when its data begins, which a
        // forward pass needs.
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
        const std::optional<std::vector<QByteArray>> parts = Unpack::partsOf(entry.name);
        if (!parts)
            notSequential("An entry's name leaves its folder.", entry.name);
        // Only now is the header consumed: the name was copied and the extra fields read from the
        // buffer, and the input has to stand at the entry's first data byte.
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
            // O_EXCL makes a second entry of the same name fail instead of overwriting the first.
            // Mode 0600 lasts until finish, and symlink entries too are plain files until then.
            const FileDescriptor out(
                ::openat(parent, parts->back().constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!out.valid())
                throw UnpackError(UnpackError::cannotWrite, Unpack::errnoReason("A file could not be made", errno), entry.name);
            writeSequential(input, out.get(), entry);
        }
        // Recorded only after its data checked out, so the position in this list is the archive
        // order that finish relies on.
        m_entries.push_back(std::move(entry));
    }
}

void ZipUnpacker::SequentialUnpack::finish(const std::vector<uint32_t> &modes)
{
    // Modes are matched to entries by index alone, so a different count would give files the wrong
    // modes.
    if (modes.size() != m_entries.size())
        notSequential("The directory names other entries.");
    Unpack::Writer &writer = m_state->writer;
    for (size_t index = 0; index < m_entries.size(); ++index) {
        const Entry &entry = m_entries[index];
        const uint32_t mode = modes[index];
        // The top bits of a Unix mode give the type: 0100755 is a regular file, 0040755 a folder
        // and 0120777 a symlink. A mode without type bits is refused below.
        const uint32_t type = mode & 0170000;
        // Dereferenced unchecked, as run recorded only entries whose names split into parts.
        const std::vector<QByteArray> parts = *Unpack::partsOf(entry.name);
        const bool folder = entry.name.endsWith('/');
        if (folder != (type == 0040000) || (type != 0040000 && type != 0100000 && type != 0120000))
            notSequential("An entry's type disagrees with its name.", entry.name);
        if (folder) {
            writer.listFolder(Unpack::joined(parts, parts.size()), mode & 0777);
            continue;
        }
        const int parent = writer.folder(parts, parts.size() - 1, entry.name);
        const QByteArray &leaf = parts.back();
        if (type == 0100000) {
            // The umask is taken off by hand because fchmodat, unlike open, does not apply it.
            if (::fchmodat(parent, leaf.constData(), mode & ZipUnpacker::fileBits & ~m_state->umask, 0) != 0)
                throw UnpackError(UnpackError::cannotWrite, Unpack::errnoReason("A file's mode could not be set", errno),
                                  entry.name);
            continue;
        }
        // A symlink: its target is what the file holds.
        const std::optional<QByteArray> target = FileSystem::readRegularFile(parent, leaf.constData(), 4096,
                                                                             FileSystem::Links::refuse);
        if (!target || target->isEmpty() || target->contains('\0')
            || ((entry.flags & ZipFormat::kUtf8NamesFlag) ? !isUtf8(*target) : !isAscii(*target)))
            notSequential("A symlink's target cannot be read.", entry.name);
        // symlinkat does not replace an existing name, so the file holding the target goes first.
        // The target was read into memory before that.
        if (::unlinkat(parent, leaf.constData(), 0) != 0 || ::symlinkat(target->constData(), parent, leaf.constData()) != 0)
            throw UnpackError(UnpackError::cannotWrite, Unpack::errnoReason("A symlink could not be made", errno), entry.name);
    }
    // Last, because a folder's final mode may deny the writing or searching that the changes above
    // need.
    writer.applyFolderModes(m_state->umask);
}
