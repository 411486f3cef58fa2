#include "Platform/Archive/ZipUnpacker.h"

#include "Platform/Archive/UnpackWriter.h"
#include "Platform/Archive/ZipFormat.h"
#include "Platform/FileSystem/FileDescriptor.h"
#include "Platform/FileSystem/FileSystem.h"

#include <QFile>

#include <archive.h>
#include <archive_entry.h>
#include <endian.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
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

struct ArchiveDeleter {
    void operator()(archive *reader) const { archive_read_free(reader); }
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
        Unpack::writeAt(fd, static_cast<const char *>(block), size, offset, entry);
    }
}

// Writes one entry, after checking it; returns whether it was one of the
// names asked for (always false when every entry is wanted).
bool writeEntry(archive *reader, archive_entry *entry, Unpack::Writer &writer, const ZipUnpacker::Options &options)
{
    const char *utf8 = archive_entry_pathname_utf8(entry);
    const QByteArray name = utf8 ? QByteArray(utf8) : QByteArray();
    const std::optional<std::vector<QByteArray>> parts = Unpack::partsOf(name);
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
        writer.listFolder(Unpack::joined(*parts, parts->size()), permissions);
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
            throw UnpackError(UnpackError::cannotWrite, Unpack::errnoReason("A symlink could not be made", errno), name);
        return options.only.has_value();
    }
    // O_EXCL: an entry never lands in or through anything already there.
    const FileDescriptor out(::openat(parent, leaf.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                      permissions & ZipUnpacker::fileBits));
    if (!out.valid())
        throw UnpackError(UnpackError::cannotWrite, Unpack::errnoReason("A file could not be made", errno), name);
    writeContents(reader, out.get(), name);
    return options.only.has_value();
}

} // namespace

void ZipUnpacker::unpack(const QString &archivePath, const QString &destination, const Options &options)
{
    const FileDescriptor root(
        ::open(QFile::encodeName(destination).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root.valid())
        throw UnpackError(UnpackError::cannotWrite, Unpack::errnoReason("The destination could not be opened", errno));
    const FileDescriptor file(::open(QFile::encodeName(archivePath).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file.valid())
        throw UnpackError(UnpackError::unreadable, Unpack::errnoReason("The archive could not be opened", errno));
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
        || archive_read_open_fd(reader.get(), file.get(), Unpack::kReadBlock) != ARCHIVE_OK)
        throw UnpackError(UnpackError::unreadable,
                          reader ? QString::fromUtf8(archive_error_string(reader.get())) : QStringLiteral("Out of memory."));

    const mode_t umask = FileSystem::currentUmask().value_or(022);
    Unpack::Writer writer(root.get(), options.replaceExisting);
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
