// The central-directory reader on arbitrary archive bytes: the first bytes
// stand for the whole archive the server holds, read the way the launcher
// reads it (tail, ZIP64 end record, directory), with small limits so that
// every path is reached quickly. Each entry that passes is then read and
// inflated the way the new build's seal is.
#include "FuzzSupport.h"

#include "QuorbelLauncher/Update/ZipDirectory.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray archive = Fuzz::bytes(data, size);
    const ZipDirectory::Limits limits{1000, 1 << 20, 256};
    const QByteArray tail = archive.right(qsizetype(std::min<int64_t>(archive.size(), ZipDirectory::kTailSize)));
    auto found = ZipDirectory::findEnd(tail, archive.size(), limits);
    auto *location = std::get_if<ZipDirectory::Location>(&found);
    if (!location)
        return 0;
    ZipDirectory::Location where = *location;
    if (where.zip64End) {
        auto real = ZipDirectory::readZip64End(archive.mid(qsizetype(*where.zip64End), ZipDirectory::kZip64EndSize), where,
                                               archive.size(), limits);
        auto *next = std::get_if<ZipDirectory::Location>(&real);
        if (!next)
            return 0;
        where = *next;
    }
    const auto entries = ZipDirectory::readEntries(archive.mid(qsizetype(where.offset), qsizetype(where.size)), where,
                                                   archive.size(), limits);
    if (const auto *list = std::get_if<std::vector<ZipDirectory::Entry>>(&entries)) {
        // Whatever passes must be safe to create and lie inside the archive.
        for (const ZipDirectory::Entry &entry : *list) {
            FUZZ_REQUIRE(ZipDirectory::isSafeName(entry.name));
            FUZZ_REQUIRE(entry.localHeaderOffset >= 0 && entry.compressedSize >= 0);
            FUZZ_REQUIRE(entry.localHeaderOffset + entry.compressedSize <= where.offset);
            // An entry's contents come back whole and as announced, or not at all.
            const auto contents = ZipDirectory::entryContents(archive, 0, entry, 1 << 16);
            if (const QByteArray *bytes = std::get_if<QByteArray>(&contents))
                FUZZ_REQUIRE(bytes->size() == entry.uncompressedSize);
        }
    }
    return 0;
}
