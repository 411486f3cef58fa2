// The record the quick check of the installed game reads lies in the player's
// state folder, where other programs can write: any bytes reach its reader.
// The input is the record after its first line; the harness writes the digest
// line of a fixed seal itself when the input starts with "@<count>\n", so
// that inputs get past it and into the entries. An accepted record lists
// exactly that many entries, each a plain relative path, a file with a size,
// or a symlink with a target.
#include "FuzzSupport.h"

#include "Platform/CodeSigning/OpenSsl.h"
#include "QuorbelLauncher/Install/InstallCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QByteArray seal = QByteArrayLiteral("quorbel-seal 1\nidentifier com.quorbel.game\n");
    QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    QByteArray record = QByteArrayLiteral("quorbel-installed-files 1\n");
    if (input.startsWith('@') && input.indexOf('\n') > 0) {
        const qsizetype end = input.indexOf('\n');
        record += "seal " + CodeSigning::Ssl::sha256(seal).toHex() + ' ' + input.mid(1, end - 1) + '\n';
        input.remove(0, end + 1);
    }
    record += input;
    const auto entries = InstallCheck::parseRecord(record, seal);
    if (!entries)
        return 0;
    FUZZ_REQUIRE(record.endsWith('\n'));
    for (const InstallCheck::RecordedEntry &entry : *entries) {
        FUZZ_REQUIRE(!entry.path.isEmpty() && !entry.path.startsWith('/') && !entry.path.contains('\0'));
        for (const QByteArray &part : entry.path.split('/'))
            FUZZ_REQUIRE(!part.isEmpty() && part != "." && part != "..");
        if (entry.symlink)
            FUZZ_REQUIRE(entry.size == -1 && !entry.target.isEmpty() && !entry.target.contains('\0'));
        else
            FUZZ_REQUIRE(entry.size >= 0 && entry.target.isEmpty());
    }
    return 0;
}
